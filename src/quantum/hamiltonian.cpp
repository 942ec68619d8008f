// XY Hamiltonian builders; see hamiltonian.hpp.
#include "quantum/hamiltonian.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/interleaved_sums.hpp"
#include "core/sizes.hpp"
#include "core/traversals.hpp"

namespace oqe::hamiltonian {

namespace {

// Couplings whose magnitude is below this are dropped by xy_couplings; a magnitude of exactly
// 1e-15 is kept, because the test there is >=.
constexpr double coupling_floor = 1e-15;

/// out[m] = H[m][m] = −Σ_q z_q(m)·ω_q for m < out.size(), each summed from
/// +0.0 over q ascending; the sums of neighbouring m advance together.
void diagonals(std::span<const double> omega, std::span<double> out) noexcept {
    for (double& d : out) d = 0.0;
    interleaved_sums<8>(out.size(), 0, omega.size(), out.data(),
                        [&](double d, std::size_t m, std::size_t q) {
                            // s is the Z sign of qubit q in basis state m: +1 when bit q is clear
                            // and −1 when it is set. For example, m = 2 and q = 1 give s = −1, so
                            // this step adds ω_1.
                            double s = 1.0 - 2.0 * static_cast<double>((m >> q) & 1);
                            return d - s * omega[q];
                        });
}

// Only rows whose bits i and j differ have a flip-flop element for that coupling; the other rows
// get nothing from it.
inline bool bits_differ(std::size_t m, const Coupling& c) noexcept {
    return (((m >> c.i) ^ (m >> c.j)) & 1) != 0;
}

/// Calls f(m) for every basis index m in [0, 2^n) whose bits i < j differ,
/// in ascending order, walking the runs of such indices directly.
template <class F>
void for_each_flip_row(std::size_t dim, unsigned i, unsigned j, F&& f) {
    // Example with dim = 8, i = 0, j = 1: bi = 1 and bj = 2, and the rows visited are 1, 2, 5 and
    // 6. Each coupling gives dim/2 rows, which is the count sparse_xy_entry_count assumes.
    const std::size_t bi = std::size_t{1} << i, bj = std::size_t{1} << j;
    for (std::size_t high = 0; high < dim; high += 2 * bj)
        for (std::size_t set_j = 0; set_j <= bj; set_j += bj) {
            const std::size_t set_i = set_j != 0 ? 0 : bi;  // bit i is the opposite of bit j
            // mid runs over the bits strictly between i and j and keeps bit i clear; low fills the
            // bits below i.
            for (std::size_t mid = 0; mid < bj; mid += 2 * bi) {
                const std::size_t base = high | set_j | mid | set_i;
                for (std::size_t low = 0; low < bi; ++low) f(base | low);
            }
        }
}

}  // namespace

std::vector<Coupling> xy_couplings(std::span<const double> k_flat, unsigned n) {
    std::vector<Coupling> kept;
    for_each_pair(n, [&](std::size_t i, std::size_t j) {
        // Element (i, j) is read once per pair, so the sizing and the filling both come from this
        // single snapshot of K.
        double k = k_flat[i * n + j];
        if (std::fabs(k) >= coupling_floor)
            kept.push_back({(std::size_t{1} << i) | (std::size_t{1} << j),
                            static_cast<unsigned>(i), static_cast<unsigned>(j), k});
    });
    return kept;
}

bool sparse_xy_entry_count(std::size_t couplings, unsigned n, std::size_t& entries) noexcept {
    const std::size_t dim = std::size_t{1} << n;
    std::size_t flips = 0;
    // One diagonal entry per index plus dim/2 flip rows per coupling. For n = 3 and two couplings
    // this is 8 + 2·4 = 16. It returns false if either step overflows.
    return checked_mul(couplings, dim / 2, flips) && checked_add(dim, flips, entries);
}

void build_xy_hamiltonian_dense(std::span<const Coupling> couplings,
                                std::span<const double> omega, unsigned n, std::span<double> h) {
    const std::size_t dim = std::size_t{1} << n;
    // The diagonal is built in a contiguous scratch vector because diagonals writes contiguously,
    // while the matrix diagonal has a stride of dim + 1.
    std::vector<double> diagonal(dim);
    diagonals(omega, diagonal);
    for (std::size_t m = 0; m < dim; ++m) {
        double* row = h.data() + m * dim;
        row[m] = diagonal[m];
        for (const Coupling& c : couplings)
            if (bits_differ(m, c)) row[m ^ c.mask] = row[m ^ c.mask] - (c.k + c.k);
    }
}

void build_sparse_xy_hamiltonian(std::span<const Coupling> couplings,
                                 std::span<const double> omega, unsigned n,
                                 std::span<std::int64_t> rows, std::span<std::int64_t> cols,
                                 std::span<double> vals) {
    std::size_t entries = 0;
    // The buffer sizes are checked here, before any write.
    if (!sparse_xy_entry_count(couplings.size(), n, entries) || rows.size() != entries ||
        cols.size() != entries || vals.size() != entries)
        panic("sparse XY buffers do not match the couplings they are built from");
    const std::size_t dim = std::size_t{1} << n;
    std::size_t e = 0;
    // The first dim entries are the diagonal in basis order, so after this loop e == dim.
    for (std::size_t m = 0; m < dim; ++m, ++e) {
        rows[e] = static_cast<std::int64_t>(m);
        cols[e] = static_cast<std::int64_t>(m);
    }
    diagonals(omega, vals.first(dim));
    for (const Coupling& c : couplings) {
        // Held in registers: the int64 stores below may alias a size_t field.
        const std::size_t mask = c.mask;
        const double v = c.k * -2.0;
        std::int64_t* r = rows.data() + e;
        std::int64_t* col = cols.data() + e;
        double* val = vals.data() + e;
        std::size_t t = 0;
        // t counts the entries written for this coupling, which is dim/2. Adding t to e keeps the
        // couplings' blocks contiguous.
        for_each_flip_row(dim, c.i, c.j, [&r, &col, &val, &t, mask, v](std::size_t m) {
            r[t] = static_cast<std::int64_t>(m);
            col[t] = static_cast<std::int64_t>(m ^ mask);
            val[t] = v;
            ++t;
        });
        e += t;
    }
}

}  // namespace oqe::hamiltonian

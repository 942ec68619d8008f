// The XY Hamiltonian of n qubits,
//     H = −Σ_q ω_q Z_q − Σ_{i<j} K_ij (X_i X_j + Y_i Y_j),
// in the computational basis (where it is real), as a dense row-major
// matrix or as COO triplets. Elements come from index arithmetic on basis
// indices: the diagonal from the Z signs of m's bits, and −2·K_ij at
// (m, m XOR (2^i + 2^j)) whenever bits i and j of m differ. Only the strict
// upper triangle of K is read, and a coupling below 1e-15 in magnitude
// contributes nothing.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <tuple>
#include <vector>

#include "frame/binding.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"

namespace oqe::hamiltonian {

namespace {

constexpr double coupling_floor = 1e-15;

struct Coupling {
    std::size_t mask;  // 2^i + 2^j
    unsigned i, j;
    double k;
};

/// The kept pairs i < j in pair order (i ascending, then j).
std::vector<Coupling> kept_couplings(std::span<const double> k_flat, unsigned n) {
    std::vector<Coupling> kept;
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = i + 1; j < n; ++j) {
            double k = k_flat[std::size_t{i} * n + j];
            if (std::fabs(k) >= coupling_floor)
                kept.push_back({(std::size_t{1} << i) | (std::size_t{1} << j), i, j, k});
        }
    return kept;
}

/// H[m][m] = −Σ_q z_q(m)·ω_q, summed from +0.0 over q ascending.
double diagonal(std::size_t m, std::span<const double> omega) noexcept {
    double d = 0.0;
    for (std::size_t q = 0; q < omega.size(); ++q) {
        double s = 1.0 - 2.0 * static_cast<double>((m >> q) & 1);
        d = d - s * omega[q];
    }
    return d;
}

inline bool bits_differ(std::size_t m, const Coupling& c) noexcept {
    return (((m >> c.i) ^ (m >> c.j)) & 1) != 0;
}

}  // namespace

/// Writes the 2^n × 2^n matrix into h, row-major, element (r, c) at
/// r·2^n + c. h holds 4^n values, all +0.0 on entry (n < 30, checked by
/// the caller).
void build_xy_hamiltonian_dense(std::span<const double> k_flat, std::span<const double> omega,
                                unsigned n, std::span<double> h) {
    const std::size_t dim = std::size_t{1} << n;
    const std::vector<Coupling> kept = kept_couplings(k_flat, n);
    for (std::size_t m = 0; m < dim; ++m) {
        double* row = h.data() + m * dim;
        row[m] = diagonal(m, omega);
        for (const Coupling& c : kept)
            if (bits_differ(m, c)) row[m ^ c.mask] = row[m ^ c.mask] - (c.k + c.k);
    }
}

/// Calls f(m) for every basis index m in [0, 2^n) whose bits i < j differ,
/// in ascending order, walking the runs of such indices directly.
template <class F>
void for_each_flip_row(std::size_t dim, unsigned i, unsigned j, F&& f) {
    const std::size_t bi = std::size_t{1} << i, bj = std::size_t{1} << j;
    for (std::size_t high = 0; high < dim; high += 2 * bj)
        for (std::size_t set_j = 0; set_j <= bj; set_j += bj) {
            const std::size_t set_i = set_j != 0 ? 0 : bi;  // bit i is the opposite of bit j
            for (std::size_t mid = 0; mid < bj; mid += 2 * bi) {
                const std::size_t base = high | set_j | mid | set_i;
                for (std::size_t low = 0; low < bi; ++low) f(base | low);
            }
        }
}

/// Fills rows, cols and vals (2^n + P·2^(n−1) entries each, P the kept
/// pairs): all 2^n diagonal entries in basis order, then the flip-flop
/// entries by pair and within a pair by row.
void build_sparse_xy_hamiltonian(std::span<const double> k_flat, std::span<const double> omega,
                                 unsigned n, std::span<std::int64_t> rows,
                                 std::span<std::int64_t> cols, std::span<double> vals) {
    const std::size_t dim = std::size_t{1} << n;
    const std::vector<Coupling> kept = kept_couplings(k_flat, n);
    std::size_t e = 0;
    for (std::size_t m = 0; m < dim; ++m, ++e) {
        rows[e] = static_cast<std::int64_t>(m);
        cols[e] = static_cast<std::int64_t>(m);
        vals[e] = diagonal(m, omega);
    }
    for (const Coupling& c : kept) {
        const double v = c.k * -2.0;
        std::int64_t* r = rows.data() + e;
        std::int64_t* col = cols.data() + e;
        double* val = vals.data() + e;
        std::size_t t = 0;
        for_each_flip_row(dim, c.i, c.j, [&](std::size_t m) {
            r[t] = static_cast<std::int64_t>(m);
            col[t] = static_cast<std::int64_t>(m ^ c.mask);
            val[t] = v;
            ++t;
        });
        e += t;
    }
}

namespace {

/// The checks shared by both builders, in their fixed order.
void validate_inputs(std::span<const double> k_flat, std::span<const double> omega,
                     std::uint64_t n) {
    validation::validate_flat_square(k_flat.size(), n, "k_flat");
    validation::validate_finite(k_flat, "k_flat");
    if (omega.size() != n) fail("omega length {} != n {}", omega.size(), n);
    validation::validate_finite(omega, "omega");
}

/// Largest element count of a float64 or int64 result buffer.
constexpr std::size_t max_elements = static_cast<std::size_t>(
    std::numeric_limits<std::ptrdiff_t>::max() / sizeof(double));

[[noreturn]] void refuse_size(std::uint64_t n, const char* form) {
    fail("n={} too large (the {} Hamiltonian cannot be addressed on this platform)", n, form);
}

/// Asks for transparent huge pages over a large buffer: its first touches
/// then fault in 2 MiB at a time instead of 4 KiB.
void advise_huge_pages(void* p, std::size_t bytes) noexcept {
    constexpr std::size_t threshold = std::size_t{4} << 20;
    if (bytes < threshold) return;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    const auto align = static_cast<std::uintptr_t>(page);
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + align - 1) / align * align;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / align * align;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

RawBuffer<double> py_build_xy_hamiltonian_dense(const ArrayF64& k_flat_arr, const ArrayF64& omega_arr,
                                  std::uint64_t n) {
    validation::validate_n(n, "n");
    auto k_flat = validation::validate_contiguous_slice(k_flat_arr, "k_flat");
    auto omega = validation::validate_contiguous_slice(omega_arr, "omega");
    validate_inputs(k_flat, omega, n);
    // 4^n elements: refuse before shifting by 64 or more or overflowing.
    std::size_t elements = 0;
    if (n >= 32 || !checked_mul(std::size_t{1} << n, std::size_t{1} << n, elements) ||
        elements > max_elements)
        refuse_size(n, "dense");
    // Zero pages from calloc: most of the matrix stays +0.0 and is never
    // touched here, which a value-initialised buffer would write in full.
    auto buffer = RawBuffer<double>::zeros(elements);
    advise_huge_pages(buffer.data(), elements * sizeof(double));
    build_xy_hamiltonian_dense(k_flat, omega, static_cast<unsigned>(n), buffer.span());
    return buffer;
}

std::tuple<RawBuffer<std::int64_t>, RawBuffer<std::int64_t>, RawBuffer<double>>
py_build_sparse_xy_hamiltonian(const ArrayF64& k_flat_arr, const ArrayF64& omega_arr,
                               std::uint64_t n) {
    validation::validate_n(n, "n");
    auto k_flat = validation::validate_contiguous_slice(k_flat_arr, "k_flat");
    auto omega = validation::validate_contiguous_slice(omega_arr, "omega");
    validate_inputs(k_flat, omega, n);
    // 2^n + P·2^(n−1) entries, P the number of kept pairs.
    if (n >= 64) refuse_size(n, "sparse");
    const auto nq = static_cast<unsigned>(n);
    std::size_t pairs = 0;
    for (unsigned i = 0; i < nq; ++i)
        for (unsigned j = i + 1; j < nq; ++j)
            if (std::fabs(k_flat[std::size_t{i} * nq + j]) >= coupling_floor) ++pairs;
    const std::size_t dim = std::size_t{1} << nq;
    std::size_t flips = 0, entries = 0;
    if (!checked_mul(pairs, dim / 2, flips) || !checked_add(dim, flips, entries) ||
        entries > max_elements)
        refuse_size(n, "sparse");
    auto rows = RawBuffer<std::int64_t>::uninitialised(entries);
    auto cols = RawBuffer<std::int64_t>::uninitialised(entries);
    auto vals = RawBuffer<double>::uninitialised(entries);
    build_sparse_xy_hamiltonian(k_flat, omega, nq, rows.span(), cols.span(), vals.span());
    return {std::move(rows), std::move(cols), std::move(vals)};
}

}  // namespace

OQE_FUNCTION(build_xy_hamiltonian_dense, "(k_flat, omega, n)", py_build_xy_hamiltonian_dense,
             "Build dense XY Hamiltonian directly from K coupling and ω frequencies.\n"
             "\n"
             "Returns flat real array (XY Hamiltonian is real in computational basis).\n"
             "Eliminates Qiskit SparsePauliOp construction + to_matrix() overhead.");

OQE_FUNCTION(build_sparse_xy_hamiltonian, "(k_flat, omega, n)", py_build_sparse_xy_hamiltonian,
             "Build sparse XY Hamiltonian as COO triplets (rows, cols, vals).\n"
             "\n"
             "Same bitwise flip-flop as dense version but outputs sparse format\n"
             "for scipy.sparse.csc_matrix construction.");

}  // namespace oqe::hamiltonian

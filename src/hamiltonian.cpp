// The XY Hamiltonian of n qubits,
//     H = −Σ_q ω_q Z_q − Σ_{i<j} K_ij (X_i X_j + Y_i Y_j),
// in the computational basis (where it is real), as a dense row-major
// matrix or as COO triplets. Elements come from index arithmetic on basis
// indices: the diagonal from the Z signs of m's bits, and −2·K_ij at
// (m, m XOR (2^i + 2^j)) whenever bits i and j of m differ. Only the strict
// upper triangle of K is read, and a coupling below 1e-15 in magnitude
// contributes nothing.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <tuple>
#include <vector>

#include "binding.hpp"
#include "validation.hpp"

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

/// The 2^n × 2^n matrix, row-major, element (r, c) at r·2^n + c.
/// n < 30 (checked by the caller).
std::vector<double> build_xy_hamiltonian_dense(std::span<const double> k_flat,
                                               std::span<const double> omega, unsigned n) {
    const std::size_t dim = std::size_t{1} << n;
    const std::vector<Coupling> kept = kept_couplings(k_flat, n);
    std::vector<double> h(dim * dim, 0.0);
    for (std::size_t m = 0; m < dim; ++m) {
        double* row = h.data() + m * dim;
        row[m] = diagonal(m, omega);
        for (const Coupling& c : kept)
            if (bits_differ(m, c)) row[m ^ c.mask] = row[m ^ c.mask] - (c.k + c.k);
    }
    return h;
}

struct Triplets {
    std::vector<std::int64_t> rows, cols;
    std::vector<double> vals;
};

/// All 2^n diagonal entries in basis order, then the flip-flop entries by
/// pair and within a pair by row. `entries` is their number, checked by the
/// caller to be addressable.
Triplets build_sparse_xy_hamiltonian(std::span<const double> k_flat, std::span<const double> omega,
                                     unsigned n, std::size_t entries) {
    const std::size_t dim = std::size_t{1} << n;
    const std::vector<Coupling> kept = kept_couplings(k_flat, n);
    Triplets t;
    t.rows.reserve(entries);
    t.cols.reserve(entries);
    t.vals.reserve(entries);
    auto append = [&](std::size_t r, std::size_t c, double v) {
        t.rows.push_back(static_cast<std::int64_t>(r));
        t.cols.push_back(static_cast<std::int64_t>(c));
        t.vals.push_back(v);
    };
    for (std::size_t m = 0; m < dim; ++m) append(m, m, diagonal(m, omega));
    for (const Coupling& c : kept) {
        const double v = c.k * -2.0;
        for (std::size_t m = 0; m < dim; ++m)
            if (bits_differ(m, c)) append(m, m ^ c.mask, v);
    }
    return t;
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

NdArray<double> py_build_xy_hamiltonian_dense(const ArrayF64& k_flat_arr, const ArrayF64& omega_arr,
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
    return array1<double>(build_xy_hamiltonian_dense(k_flat, omega, static_cast<unsigned>(n)));
}

std::tuple<NdArray<std::int64_t>, NdArray<std::int64_t>, NdArray<double>>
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
    Triplets t = build_sparse_xy_hamiltonian(k_flat, omega, nq, entries);
    return {array1<std::int64_t>(std::move(t.rows)), array1<std::int64_t>(std::move(t.cols)),
            array1<double>(std::move(t.vals))};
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

// Python bindings of the XY Hamiltonian builders (hamiltonian.hpp).
#include <cstdint>
#include <limits>
#include <span>
#include <tuple>
#include <vector>

#include "core/huge_pages.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "quantum/hamiltonian.hpp"

namespace oqe::hamiltonian {

namespace {

/// The checks shared by both builders, in their fixed order.
struct Inputs {
    std::span<const double> k_flat, omega;
};

Inputs checked_inputs(const ArrayF64& k_flat_arr, const ArrayF64& omega_arr, std::uint64_t n) {
    validation::validate_n(n, "n");
    auto k_flat = validation::validate_contiguous_slice(k_flat_arr, "k_flat");
    auto omega = validation::validate_contiguous_slice(omega_arr, "omega");
    validation::validate_flat_square(k_flat.size(), n, "k_flat");
    validation::validate_finite(k_flat, "k_flat");
    if (omega.size() != n) fail("omega length {} != n {}", omega.size(), n);
    validation::validate_finite(omega, "omega");
    return {k_flat, omega};
}

/// Largest element count of a float64 or int64 result buffer.
constexpr std::size_t max_elements = static_cast<std::size_t>(
    std::numeric_limits<std::ptrdiff_t>::max() / sizeof(double));

[[noreturn]] void refuse_size(std::uint64_t n, const char* form) {
    fail("n={} too large (the {} Hamiltonian cannot be addressed on this platform)", n, form);
}

RawBuffer<double> py_build_xy_hamiltonian_dense(const ArrayF64& k_flat_arr,
                                                const ArrayF64& omega_arr, std::uint64_t n) {
    Inputs in = checked_inputs(k_flat_arr, omega_arr, n);
    // 4^n elements: refuse before shifting by 64 or more or overflowing.
    std::size_t elements = 0;
    if (n >= 32 || !checked_mul(std::size_t{1} << n, std::size_t{1} << n, elements) ||
        elements > max_elements)
        refuse_size(n, "dense");
    // Zero pages from calloc: most of the matrix stays +0.0 and is never
    // touched here, which a value-initialised buffer would write in full.
    auto buffer = RawBuffer<double>::zeros(elements);
    advise_huge_pages(buffer.data(), elements * sizeof(double));
    const auto nq = static_cast<unsigned>(n);
    build_xy_hamiltonian_dense(xy_couplings(in.k_flat, nq), in.omega, nq, buffer.span());
    return buffer;
}

std::tuple<RawBuffer<std::int64_t>, RawBuffer<std::int64_t>, RawBuffer<double>>
py_build_sparse_xy_hamiltonian(const ArrayF64& k_flat_arr, const ArrayF64& omega_arr,
                               std::uint64_t n) {
    Inputs in = checked_inputs(k_flat_arr, omega_arr, n);
    if (n >= 64) refuse_size(n, "sparse");
    const auto nq = static_cast<unsigned>(n);
    // One read of K sizes the buffers and fills them.
    const std::vector<Coupling> couplings = xy_couplings(in.k_flat, nq);
    std::size_t entries = 0;
    if (!sparse_xy_entry_count(couplings.size(), nq, entries) || entries > max_elements)
        refuse_size(n, "sparse");
    auto rows = RawBuffer<std::int64_t>::uninitialised(entries);
    auto cols = RawBuffer<std::int64_t>::uninitialised(entries);
    auto vals = RawBuffer<double>::uninitialised(entries);
    build_sparse_xy_hamiltonian(couplings, in.omega, nq, rows.span(), cols.span(), vals.span());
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

// Python bindings of the sector and correlation kernels (sectors.hpp).
#include <cstdint>
#include <string_view>

#include "core/parallel.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "quantum/sectors.hpp"
#include "quantum/statevector.hpp"

namespace oqe::sectors {

namespace {

// Both statevector entry points share this check; count_name is the name of the qubit-count
// argument that the messages use.
quantum::Statevector checked_state(const ArrayF64& psi_re, const ArrayF64& psi_im,
                                   std::uint64_t n, std::string_view count_name) {
    return quantum::checked_statevector(psi_re, psi_im, n, count_name, quantum::sector_checks,
                                        validation::validate_contiguous_slice<double, 1>);
}

NdArray<bool> py_parity_filter_mask(const ArrayU64& bitstrings, std::uint8_t expected_parity) {
    // Any other value would never equal a 64-bit parity of 0 or 1, so the mask would be all false;
    // it is refused here instead.
    if (expected_parity > 1)
        fail("expected_parity must be 0 or 1, got {}", static_cast<unsigned>(expected_parity));
    auto values = validation::validate_contiguous_slice(bitstrings, "bitstrings");
    // Runs on the thread pool in pieces of at least 2^16 bitstrings. Both policies give
    // bit-identical results, so the pool changes only speed.
    return array1<bool>(parity_filter_mask(parallel::on_pool, values, expected_parity));
}

NdArray<std::int32_t> py_magnetisation_labels(std::uint64_t n) {
    validation::validate_n(n, "n");
    // The cap of 30 bounds the result at 2^30 int32 labels. Labels run from n at k = 0 down to −n;
    // for example, n = 3 and k = 5 give 3 − 2·2 = −1.
    if (n > 30) fail("n={} too large (max 30, would allocate 2^{0} entries)", n);
    return array1<std::int32_t>(magnetisation_labels(static_cast<unsigned>(n)));
}

NdArray<double> py_correlation_matrix_xy(const ArrayF64& psi_re, const ArrayF64& psi_im,
                                         std::uint64_t n_osc) {
    auto s = checked_state(psi_re, psi_im, n_osc, "n_osc");
    auto n = static_cast<unsigned>(n_osc);
    // The result is n_osc × n_osc, row-major, with a zero diagonal. Each pair i < j is computed
    // once and written to both (i, j) and (j, i). The pool gets max(1, 2^16 >> n_osc) pairs per
    // piece; for example, n_osc = 10 gives 64.
    return array2<double>(correlation_matrix_xy(parallel::on_pool, s.re, s.im, n), n, n);
}

double py_order_param_from_statevector(const ArrayF64& psi_re, const ArrayF64& psi_im,
                                       std::uint64_t n) {
    auto s = checked_state(psi_re, psi_im, n, "n");
    // The kernel holds sums for fewer than 64 qubits and reads 2^n entries of each part without
    // checking either, so both rest on checked_state.
    return order_param_from_statevector(s.re, s.im, static_cast<unsigned>(n));
}

}  // namespace

}  // namespace oqe::sectors

OQE_FUNCTION(magnetisation_labels, "(n)", oqe::sectors::py_magnetisation_labels,
             "Magnetisation labels: result[k] = M of basis state |k⟩.\n"
             "M = n − 2 × popcount(k). Uses hardware popcount instruction.");

OQE_FUNCTION(order_param_from_statevector, "(psi_re, psi_im, n)",
             oqe::sectors::py_order_param_from_statevector,
             "Order parameter R from complex statevector.\n"
             "R = (1/N)|Σ_i (⟨X_i⟩ + i⟨Y_i⟩)| computed via bitwise Pauli.\n"
             "\n"
             "Same logic as state_order_param_sparse but for complex statevectors\n"
             "used in tensor_jump MCWF trajectories.");

OQE_FUNCTION(correlation_matrix_xy, "(psi_re, psi_im, n_osc)",
             oqe::sectors::py_correlation_matrix_xy,
             "XY correlation matrix C[i,j] = ⟨XX_ij + YY_ij⟩ from statevector.\n"
             "Used by the Hebbian learning class of the host package.\n"
             "Parallelised over qubit pairs on the thread pool.");

OQE_FUNCTION(parity_filter_mask, "(bitstrings, expected_parity)",
             oqe::sectors::py_parity_filter_mask,
             "Z₂ parity filter for measurement counts (compound mitigation).\n"
             "\n"
             "Takes a flat array of bitstring values and returns a boolean mask\n"
             "indicating which bitstrings match the expected parity.");

// Python bindings of the Pauli expectations (kernels in pauli.hpp).
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "quantum/pauli.hpp"
#include "quantum/statevector.hpp"

namespace oqe::pauli {

namespace {

quantum::Statevector checked_state(const ArrayF64& psi_re, const ArrayF64& psi_im,
                                   std::uint64_t n, std::string_view count_name,
                                   bool finite = true) {
    return quantum::checked_statevector(psi_re, psi_im, n, count_name, quantum::pauli_checks,
                                        validation::validate_contiguous_slice<double, 1>, finite);
}

std::tuple<NdArray<double>, NdArray<double>> py_all_xy_expectations(const ArrayF64& psi_re,
                                                                    const ArrayF64& psi_im,
                                                                    std::uint64_t n_osc) {
    // Scan only when a result is not finite; see expectation_pauli_fast.
    auto s = checked_state(psi_re, psi_im, n_osc, "n_osc", false);
    auto [ex, ey] = all_xy_expectations(s.re, s.im, static_cast<unsigned>(n_osc));
    if (!validation::all_finite(ex) || !validation::all_finite(ey))
        quantum::validate_statevector_finite(s.re, s.im);
    return {array1<double>(std::move(ex)), array1<double>(std::move(ey))};
}

double py_expectation_pauli_fast(const ArrayF64& psi_re, const ArrayF64& psi_im, std::uint64_t n,
                                 std::uint64_t qubit, std::uint64_t pauli) {
    // The finiteness scan would be a second pass over the state as long as
    // the sum itself. Every amplitude enters the sum, and a non-finite one
    // makes it non-finite, so a finite sum proves the state finite; only
    // otherwise (or before another refusal) is the scan run, so the same
    // failure is reported first.
    auto s = checked_state(psi_re, psi_im, n, "n", false);
    if (qubit >= n || pauli > 2) {
        quantum::validate_statevector_finite(s.re, s.im);
        if (qubit >= n) fail("qubit {} exceeds n={}", qubit, n);
        fail("pauli must be 0 (X), 1 (Y), or 2 (Z), got {}", pauli);
    }
    const double value = expectation_pauli_fast(s.re, s.im, static_cast<unsigned>(qubit),
                                                static_cast<unsigned>(pauli));
    if (!validation::is_finite_bits(value)) quantum::validate_statevector_finite(s.re, s.im);
    return value;
}

double py_state_order_param_sparse(const ArrayF64& psi_re, const ArrayF64& psi_im,
                                   std::uint64_t n_osc) {
    // Scan only when R is not finite; see expectation_pauli_fast.
    auto s = checked_state(psi_re, psi_im, n_osc, "n_osc", false);
    const double r = state_order_param_sparse(s.re, s.im, static_cast<unsigned>(n_osc));
    if (!validation::is_finite_bits(r)) quantum::validate_statevector_finite(s.re, s.im);
    return r;
}

}  // namespace

OQE_FUNCTION(state_order_param_sparse, "(psi_re, psi_im, n_osc)", py_state_order_param_sparse,
             "Compute quantum order parameter R from a complex statevector using\n"
             "sparse bitwise Pauli application.\n"
             "\n"
             "For each qubit q, computes ⟨ψ|X_q|ψ⟩ and ⟨ψ|Y_q|ψ⟩ via index\n"
             "bit-flips (ψ[k ⊕ (1<<q)]) instead of building dense 2^n Pauli matrices.\n"
             "O(n_osc × 2^n) time, O(2^n) memory.");

OQE_FUNCTION(expectation_pauli_fast, "(psi_re, psi_im, n, qubit, pauli)",
             py_expectation_pauli_fast,
             "Compute single-qubit Pauli expectation ⟨ψ|P_qubit|ψ⟩ using bitwise ops.\n"
             "\n"
             "pauli: 0=X, 1=Y, 2=Z");

OQE_FUNCTION(all_xy_expectations, "(psi_re, psi_im, n_osc)", py_all_xy_expectations,
             "Batch compute per-qubit X and Y expectations for all n qubits in one call.\n"
             "\n"
             "Returns (exp_x[n], exp_y[n]). Avoids 2n FFI roundtrips vs calling\n"
             "expectation_pauli_fast individually per qubit per Pauli.");

}  // namespace oqe::pauli

// Single-qubit Pauli expectations of a pure n-qubit state given as real and
// imaginary parts, and the quantum order parameter
// R = |Σ_q (<X_q> + i<Y_q>)| / n built from them.
//
// Basis index k: bit q (least significant first) is qubit q, a clear bit the
// +1 eigenstate of Z. X and Y pair k (bit q clear) with p = k | 2^q and
// count the pair once, doubled; no operator is built and the state is not
// normalised. Sums start at +0.0 in ascending k, each product is rounded on
// its own and a doubled term 2t is formed as t + t.
#pragma once

#include <span>
#include <utility>
#include <vector>

namespace oqe::pauli {

/// <X_q> and <Y_q> for q = 0 … n_osc-1, as two arrays of n_osc entries.
/// re and im hold 2^n_osc finite entries each (checked by the caller).
std::pair<std::vector<double>, std::vector<double>> all_xy_expectations(
    std::span<const double> re, std::span<const double> im, unsigned n_osc);

/// <P_qubit> for pauli 0 = X, 1 = Y, 2 = Z; re and im hold 2^n entries,
/// qubit < n and pauli ≤ 2 (checked by the caller). Z sums ±|ψ_k|² in
/// ascending k.
double expectation_pauli_fast(std::span<const double> re, std::span<const double> im,
                              unsigned qubit, unsigned pauli) noexcept;

/// R = sqrt(my² + mx²) with mx, my the qubit means of <X_q>, <Y_q>; each
/// qubit's sums are completed before they join the totals, q ascending.
/// re and im hold 2^n_osc entries, n_osc > 0.
double state_order_param_sparse(std::span<const double> re, std::span<const double> im,
                                unsigned n_osc) noexcept;

}  // namespace oqe::pauli

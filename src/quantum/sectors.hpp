// Symmetry sectors and XY correlations of an n-qubit statevector: the Z2
// parity filter over measured bitstrings, magnetisation labels of the basis
// states, the XY correlation matrix C_ij = <X_iX_j + Y_iY_j> and the
// order parameter R = |Σ_q (<X_q> + i<Y_q>)| / n.
//
// Basis index k: bit q (least significant first) is qubit q, a clear bit the
// +1 eigenstate of Z. Everything works by index arithmetic on basis indices
// (partner k XOR mask); no operator is built. Sums start at +0.0, visit k in
// ascending order, round each product on its own and form 2t as t + t.
//
// The kernels that split their work take a parallel policy
// (core/parallel.hpp); both policies give bit-identical results.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/parallel.hpp"

namespace oqe::sectors {

/// Entry i is 1 exactly when the parity of the 64 bits of bitstrings[i]
/// equals expected_parity (0 or 1).
template <class Policy>
std::vector<std::uint8_t> parity_filter_mask(Policy policy,
                                             std::span<const std::uint64_t> bitstrings,
                                             unsigned expected_parity);

/// Entry k is n - 2·popcount(k), for k in [0, 2^n), n ≤ 30 (checked by the
/// caller).
std::vector<std::int32_t> magnetisation_labels(unsigned n);

/// C_ij = Σ over the k whose bits i and j differ of 2·(re_k·re_p + im_k·im_p),
/// p = k XOR (2^i | 2^j), k ascending; each pair {k, p} is reached from
/// both ends.
double xy_pair_correlation(std::span<const double> re, std::span<const double> im, unsigned i,
                           unsigned j) noexcept;

/// The n_osc × n_osc XY correlation matrix, row-major, zero diagonal, from
/// a state of 2^n_osc entries: each pair i < j is one xy_pair_correlation,
/// written to (i, j) and (j, i).
template <class Policy>
std::vector<double> correlation_matrix_xy(Policy policy, std::span<const double> re,
                                          std::span<const double> im, unsigned n_osc);

/// R from per-qubit sums, q ascending: the X sum adds the undoubled term
/// from both ends of each bit-flip pair, the Y sum the doubled term from
/// the clear-bit end only. re and im hold 2^n entries, n > 0.
double order_param_from_statevector(std::span<const double> re, std::span<const double> im,
                                    unsigned n) noexcept;

extern template std::vector<std::uint8_t> parity_filter_mask(parallel::Sequential,
                                                             std::span<const std::uint64_t>,
                                                             unsigned);
extern template std::vector<std::uint8_t> parity_filter_mask(parallel::OnPool,
                                                             std::span<const std::uint64_t>,
                                                             unsigned);
extern template std::vector<double> correlation_matrix_xy(parallel::Sequential,
                                                          std::span<const double>,
                                                          std::span<const double>, unsigned);
extern template std::vector<double> correlation_matrix_xy(parallel::OnPool,
                                                          std::span<const double>,
                                                          std::span<const double>, unsigned);

}  // namespace oqe::sectors

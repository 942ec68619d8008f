// Quality scores of candidate regions of a processor from its two-qubit
// gate-error matrix E (n x n, row-major): the share of a region's qubit
// pairs with a usable gate (0 < E < 1), one minus their mean error, and the
// product of the two.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/parallel.hpp"

namespace oqe::community {

/// Refuses, in this order: n·n beyond 64 bits, a length other than n·n, and
/// the first entry outside [0, 1]. Finiteness is the caller's check.
void check_gate_errors(std::span<const double> gate_errors, std::uint64_t n_qubits);

/// Refuses an odd number of offsets, then the first bad pair (negative,
/// start > end, end past region_qubits, tested in that order per pair), then
/// the first qubit index outside [0, n), covered by a region or not.
void check_regions(std::span<const std::int64_t> region_offsets,
                   std::span<const std::int64_t> region_qubits, std::uint64_t n_qubits);

struct RegionScore {
    double connectivity = 0.0;
    double fidelity = 0.0;
    double composite = 0.0;
};

/// One score per offset pair, each region an independent item: over the
/// pairs (j, k), j < k, of the region's list in ascending j then k, the
/// entries x = E[Q[j]][Q[k]] with 0 < x < 1 are counted and summed from
/// +0.0; connectivity = count / (m(m-1)/2), fidelity = 1 - sum / count
/// (0 without a usable pair), composite = connectivity·fidelity, and all
/// three 0 for a region of fewer than 2 qubits. Inputs checked by
/// check_gate_errors and check_regions.
template <class Policy>
std::vector<RegionScore> score_regions(Policy policy, std::span<const double> gate_errors,
                                       std::uint64_t n_qubits,
                                       std::span<const std::int64_t> region_offsets,
                                       std::span<const std::int64_t> region_qubits);

extern template std::vector<RegionScore> score_regions(parallel::Sequential,
                                                       std::span<const double>, std::uint64_t,
                                                       std::span<const std::int64_t>,
                                                       std::span<const std::int64_t>);
extern template std::vector<RegionScore> score_regions(parallel::OnPool, std::span<const double>,
                                                       std::uint64_t,
                                                       std::span<const std::int64_t>,
                                                       std::span<const std::int64_t>);

}  // namespace oqe::community

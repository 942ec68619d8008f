// Logical error rates of a concatenated code, level by level, and the mean
// coupling between two index ranges of a coupling matrix.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/strided.hpp"

namespace oqe::concat_qec {

/// Refuses, in this order: p_physical outside [0, 1], p_threshold and then
/// prefactor not positive and finite.
void check_rate_parameters(double p_physical, double p_threshold, double prefactor);

/// With p the incoming rate (p_physical at level 0): r = p / p_th; 1.0 when
/// r >= 1, else A·pow(r, (d + 1.0)·0.5). Refuses the first distance below 1
/// before computing: "distances[{}] must be at least 1, got {}".
std::vector<double> logical_rates(double p_physical, std::span<const std::int64_t> distances,
                                  double p_threshold, double prefactor);

/// Inclusive index ranges [start, end] of two domains.
struct Domain {
    std::uint64_t start, end;
};

/// Mean of K[i][j] over i in a, j in b, i != j, summed from +0.0 with i
/// then j ascending; 0.0 when no pair remains. Refuses either range outside
/// the row count (domain a first), and b reaching past the last column.
double domain_coupling(const Strided2<double>& k, Domain a, Domain b);

}  // namespace oqe::concat_qec

// Exhaustive binary model-predictive control: every sequence of H on/off
// actions (action k = bit k of the sequence index s) costs
// C(s) = Σ_k (a_k(s)·β - u)², with β = ‖B‖, u = ‖target‖ / H, and the
// cheapest sequence wins.
#pragma once

#include <cstdint>
#include <span>

#include "core/parallel.hpp"

namespace oqe::mpc {

/// The largest horizon: 2^25 costs (256 MiB).
inline constexpr std::uint64_t max_horizon = 25;

/// Refuses, in this order: dim = 0, horizon = 0 ("{} must be > 0") and
/// horizon > max_horizon.
void check_problem(std::uint64_t dim, std::uint64_t horizon);

/// Refuses, in this order: an empty b_flat, an empty target, a b_flat that
/// is not dim x dim, and a target of another length than dim.
void check_lengths(std::size_t b_len, std::size_t target_len, std::uint64_t dim);

/// √(Σ v_i²), the squares added in index order from -0.0.
double euclidean_norm(std::span<const double> v) noexcept;

/// Writes C(s) for every s in [0, 2^horizon) to costs[s] (costs.size() =
/// 2^horizon, 1 <= horizon <= max_horizon) and returns the first index of
/// the smallest cost, as a scan in index order that replaces its best only
/// on a strictly smaller cost (so a NaN C(0) keeps 0).
///
/// Each C(s) is the sum from +0.0, in ascending k, of (0.0·β - u)² or
/// (1.0·β - u)². The fold over the low bits of s is shared by all sequences
/// with those bits, so every cost is built by adding one term to the partial
/// sum of its prefix: the same roundings as the term-by-term sum, about two
/// additions per cost instead of H. The sequences are split into 2^6 groups
/// of equal low-order high bits for the policy; each group writes its own
/// entries and reports its own minimum.
template <class Policy>
std::uint64_t brute_mpc_costs(Policy policy, double beta, double u, unsigned horizon,
                              std::span<double> costs);

extern template std::uint64_t brute_mpc_costs(parallel::Sequential, double, double, unsigned,
                                              std::span<double>);
extern template std::uint64_t brute_mpc_costs(parallel::OnPool, double, double, unsigned,
                                              std::span<double>);

}  // namespace oqe::mpc

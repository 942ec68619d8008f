// Adaptive integration of the networked Kuramoto flow dθ/dt = ω + F(θ)
// with the Dormand–Prince 5(4) pair (first same as last): the fifth-order
// solution is propagated, the difference to the embedded fourth-order one
// gives the local error, and a root-mean-square error norm sets the step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace oqe::kuramoto_dopri {

/// The integration interval and the step-size controller. The caller
/// refuses what cannot be integrated: t_end below 0 or +inf (a NaN t_end
/// integrates nothing), tolerances ≥ 0 and not both 0, safety and both
/// factors positive and finite, min_factor ≤ max_factor, max_steps ≥ 1.
struct DopriSettings {
    double t_end;
    double rtol;
    double atol;
    double safety;
    double min_factor;
    double max_factor;
    std::uint64_t max_steps;
};

/// Accepted times (M + 1, times[0] = 0, accumulated t ← t + h), phases
/// ((M + 1) · n, row-major, row 0 = theta0) and accepted step sizes (M).
struct DopriResult {
    std::vector<double> times;
    std::vector<double> phases;
    std::vector<double> steps;
};

/// Integrates from 0 to t_end, at most max_steps accepted steps (reaching
/// the limit first is not an error). n = 0, t_end = 0 or a NaN t_end
/// returns the one-row result. The first proposed step is t_end / 100; a
/// step tried is the proposal or, when shorter, the rest of the interval.
/// Stage points are y + Σ_j (a_sj · h) · k_j in stage order, each stage
/// k_s = ω + F(Y_s) (kuramoto_common::networked_force_into). Per component
/// the fifth-order weights and the error weights (b − b̂ in double
/// precision) are summed in stage order from +0.0, zero weights included;
/// y_new = B · h + y, the scale max(|y|, |y_new|) · rtol + atol (a lone NaN
/// ignored), and err the square root of the mean of ((E · h) / scale)²
/// summed from +0.0. err ≤ 1 accepts (k1 takes k7). The next proposal is
/// the step tried times max_factor when the mean square is 0, else
/// safety · err^(−0.2), raised to min_factor and lowered to max_factor.
/// Refuses with ValueError a run that cannot end: an error norm that is
/// NaN, a step too small to advance t, a rejected step whose successor
/// would be the same step (factors clamped to 1, or a grown proposal cut
/// back to the rest of the interval), or `max_rejections` consecutive
/// rejections. A length mismatch is an internal failure.
DopriResult kuramoto_dopri_trajectory_inner(std::span<const double> theta0,
                                            std::span<const double> omega,
                                            std::span<const double> k_flat, std::size_t n,
                                            const DopriSettings& settings);

/// Consecutive rejected attempts after which a run is refused. Ordinary runs
/// reject a few in a row; a controller that shrinks the step by a factor
/// barely below 1 while the error stays above 1 would take ages to end.
inline constexpr std::uint64_t max_rejections = 10000;

}  // namespace oqe::kuramoto_dopri

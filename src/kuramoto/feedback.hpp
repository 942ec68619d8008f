// A deadband controller that keeps the synchrony of a Kuramoto network
// near a target: the policy that turns a measured order parameter into an
// action code and a coupling gain, applied to a batch of measurements or
// run in closed loop with Euler steps of the network.
//
// Arguments arrive checked (ranges, finiteness, shapes); a length mismatch
// a kernel sees is an internal failure. Every product and sum is grouped as
// the contracts write them, never contracted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace oqe::feedback {

/// Action codes: release coupling, hold, increase coupling.
inline constexpr std::int32_t action_release = -1;
inline constexpr std::int32_t action_hold = 0;
inline constexpr std::int32_t action_increase = 1;

struct Decision {
    double gain;
    std::int32_t action;
    double error;
};

/// error = target_r − r. Hold (gain 1.0) when deadband ≥ |error| (a closed
/// band); else with g = base_gain · error + 1.0: increase with
/// gain = min(g, max_gain) when error > 0, otherwise release with g clamped
/// to [1.0 / max_gain, 1.0]. A NaN error takes the release branch and keeps
/// the NaN gain. max_gain ≥ 1.0 is the caller's check.
Decision feedback_policy_inner(double r, double target_r, double deadband, double base_gain,
                               double max_gain) noexcept;

struct PolicyBatch {
    std::vector<std::int32_t> actions;
    std::vector<double> gains;
    std::vector<double> errors;
};

/// The policy of each measurement, in order.
PolicyBatch feedback_policy_batch(std::span<const double> r_values, double target_r,
                                  double deadband, double base_gain, double max_gain);

/// The seven per-step series of the loop, each of n_steps entries.
struct LoopSeries {
    std::vector<double> times;     // s · dt
    std::vector<double> r;         // R after the step
    std::vector<double> scale;     // coupling scale the step used
    std::vector<double> gain;      // the policy's gain: the next step's scale
    std::vector<std::int32_t> actions;
    std::vector<double> errors;    // target_r − R
    std::vector<double> latency_ms;  // monotonic wall time of the step
};

/// n_steps closed-loop steps from θ = theta0 and scale 1.0: forces
/// f_i = ω_i + Σ_j sin(θ_j − θ_i) · (K_ij · scale) summed from ω_i in
/// ascending j, the update θ_i ← dt · f_i + θ_i, R of the new state
/// (sqrt(C·C + S·S) / N, NaN for N = 0), the policy, then scale ← gain.
/// The latency of step s covers its forces through its recording, read on
/// the monotonic clock; every other series is a function of the arguments.
/// k_flat holds the n² couplings row-major.
LoopSeries run_realtime_feedback_loop(std::span<const double> theta0,
                                      std::span<const double> omega,
                                      std::span<const double> k_flat, double target_r,
                                      double deadband, double base_gain, double max_gain,
                                      double dt, std::uint64_t n_steps);

}  // namespace oqe::feedback

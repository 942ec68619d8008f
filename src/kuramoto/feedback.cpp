// The deadband feedback policy and the realtime closed loop (contracts in
// the header).
#include "kuramoto/feedback.hpp"

#include <chrono>
#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "kuramoto/kuramoto.hpp"
#include "kuramoto/kuramoto_observables.hpp"

namespace oqe::feedback {

// Example with target 0.8, deadband 0.05, base_gain 2 and max_gain 3. r = 0.6 gives error 0.2 and
// g = 1.4, so increase with gain 1.4. r = 0.95 gives error −0.15 and g = 0.7, inside [1/3, 1], so
// release with gain 0.7. With base_gain 10, the same r gives g = −0.5, which is raised to 1/3.
Decision feedback_policy_inner(double r, double target_r, double deadband, double base_gain,
                               double max_gain) noexcept {
    const double error = target_r - r;
    // A NaN error makes this comparison false, so NaN never holds.
    if (deadband >= std::abs(error)) return {1.0, action_hold, error};
    const double g = base_gain * error + 1.0;
    // With base_gain ≥ 0 and error > 0, g is at least 1.0, so the increase branch only caps from
    // above.
    if (error > 0.0) return {g < max_gain ? g : max_gain, action_increase, error};
    // max_gain ≥ 1.0 keeps lower ≤ 1.0, so the clamp range below is never empty.
    const double lower = 1.0 / max_gain;
    // NaN passes both tests and stays NaN.
    const double gain = g < lower ? lower : (g > 1.0 ? 1.0 : g);
    return {gain, action_release, error};
}

// Each measurement is decided independently, and its action, gain and error share index i across
// the three outputs.
PolicyBatch feedback_policy_batch(std::span<const double> r_values, double target_r,
                                  double deadband, double base_gain, double max_gain) {
    const std::size_t m = r_values.size();
    PolicyBatch out{result_buffer<std::int32_t>(m), result_buffer<double>(m),
                    result_buffer<double>(m)};
    for (std::size_t i = 0; i < m; ++i) {
        Decision d = feedback_policy_inner(r_values[i], target_r, deadband, base_gain, max_gain);
        out.actions[i] = d.action;
        out.gains[i] = d.gain;
        out.errors[i] = d.error;
    }
    return out;
}

namespace {

/// Milliseconds since t0 on the monotonic clock, from whole seconds and
/// nanoseconds.
double elapsed_ms(std::chrono::steady_clock::time_point t0) {
    // The count is split into whole seconds and leftover nanoseconds before conversion. For
    // example, 1,500,000,000 ns gives 1 s and 500,000,000 ns, so (0.5 + 1) · 1000 = 1500 ms.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - t0)
                        .count();
    const auto seconds = ns / 1'000'000'000;
    const auto nanos = ns % 1'000'000'000;
    return (static_cast<double>(nanos) / 1e9 + static_cast<double>(seconds)) * 1000.0;
}

}  // namespace

LoopSeries run_realtime_feedback_loop(std::span<const double> theta0,
                                      std::span<const double> omega,
                                      std::span<const double> k_flat, double target_r,
                                      double deadband, double base_gain, double max_gain,
                                      double dt, std::uint64_t n_steps) {
    const std::size_t n = theta0.size();
    std::size_t nn;
    // checked_mul refuses an n whose square overflows before k_flat's size is compared with it.
    if (omega.size() != n || !checked_mul(n, n, nn) || k_flat.size() != nn)
        panic("run_realtime_feedback_loop: buffer lengths do not match n");
    // All seven series are in place before the first step.
    const std::size_t steps = result_count(sizeof(double), n_steps);
    LoopSeries out{std::vector<double>(steps), std::vector<double>(steps),
                   std::vector<double>(steps), std::vector<double>(steps),
                   std::vector<std::int32_t>(steps), std::vector<double>(steps),
                   std::vector<double>(steps)};
    // The loop works on a copy, so theta0 itself is never changed.
    std::vector<double> theta(theta0.begin(), theta0.end());
    // The weights K_ij · scale of the current scale, rounded before the sine
    // multiplies them: the pairwise derivative over them is this loop's force.
    std::vector<double> scaled(nn);
    // A single derivative object serves every step, and force.d is read after each derivative
    // call.
    kuramoto::PairwiseDerivative force(n);
    double scale = 1.0;
    for (std::size_t s = 0; s < steps; ++s) {
        const auto t0 = std::chrono::steady_clock::now();
        // The weights are rebuilt each step because scale changes after every decision. The first
        // step uses K unchanged, since scale starts at 1.0.
        for (std::size_t e = 0; e < nn; ++e) scaled[e] = k_flat[e] * scale;
        force.derivative(theta, omega, scaled);
        // Every derivative is computed before any phase moves, so the in-place update is still
        // synchronous.
        for (std::size_t i = 0; i < n; ++i) theta[i] = dt * force.d[i] + theta[i];
        const double r = kuramoto_observables::order_parameter(theta);
        const Decision d = feedback_policy_inner(r, target_r, deadband, base_gain, max_gain);
        // The time is the step's start, s · dt, while r is measured after the step.
        out.times[s] = static_cast<double>(s) * dt;
        out.r[s] = r;
        // scale is recorded before it is replaced, so scale[s + 1] equals gain[s].
        out.scale[s] = scale;
        out.gain[s] = d.gain;
        out.actions[s] = d.action;
        out.errors[s] = d.error;
        // The time measured runs from t0, taken before the weights are scaled, through the
        // recording of every series of the step.
        out.latency_ms[s] = elapsed_ms(t0);
        scale = d.gain;  // set, not multiplied
    }
    return out;
}

}  // namespace oqe::feedback

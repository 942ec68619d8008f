// Python bindings of the feedback policy and the realtime feedback loop:
// the policy's four scalars are checked first, then the loop's step size
// and count, then the arrays.
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>

#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "kuramoto/feedback.hpp"

namespace oqe::feedback {

namespace {

using validation::validate_contiguous_slice;
using validation::validate_finite;

/// target_r and deadband in [0, 1], base_gain finite and non-negative,
/// max_gain finite and at least 1.0 (NaN failing each).
void check_policy(double target_r, double deadband, double base_gain, double max_gain) {
    validation::validate_range("target_r", target_r, 1.0);
    validation::validate_range("deadband", deadband, 1.0);
    // A base_gain of 0 makes g equal 1.0 outside the deadband. Increase then gives gain 1.0, and
    // release gives 1.0 as well.
    if (!validation::is_finite_bits(base_gain) || base_gain < 0.0)
        fail("base_gain must be finite and non-negative, got {}", base_gain);
    // With max_gain exactly 1.0, increase is capped at 1.0 and release is clamped to [1.0, 1.0],
    // so every gain is 1.0.
    if (!validation::is_finite_bits(max_gain) || max_gain < 1.0)
        fail("max_gain must be finite and at least 1.0, got {}", max_gain);
}

/// Contiguity, then the indexed finiteness check.
std::span<const double> checked_vector(const ArrayF64& a, std::string_view name) {
    // Contiguity is checked before finiteness, so a strided array fails with a layout error even
    // if it holds NaN.
    auto v = validate_contiguous_slice(a, name);
    validate_finite(v, name);
    return v;
}

// The policy scalars are checked before the array. The r_values themselves are only required to be
// finite, not to lie in [0, 1], and an empty array passes.
std::tuple<NdArray<std::int32_t>, NdArray<double>, NdArray<double>> py_feedback_policy_batch(
    const ArrayF64& r_values, double target_r, double deadband, double base_gain,
    double max_gain) {
    check_policy(target_r, deadband, base_gain, max_gain);
    auto r = checked_vector(r_values, "r_values");
    // The three result vectors are moved into the arrays, not copied.
    auto b = feedback_policy_batch(r, target_r, deadband, base_gain, max_gain);
    return {array1<std::int32_t>(std::move(b.actions)), array1<double>(std::move(b.gains)),
            array1<double>(std::move(b.errors))};
}

using LoopTuple = std::tuple<NdArray<double>, NdArray<double>, NdArray<double>, NdArray<double>,
                             NdArray<std::int32_t>, NdArray<double>, NdArray<double>>;

// Checks run as policy scalars, dt, n_steps, the two vectors, k's shape, then k's layout and
// finiteness. The first failure is the one reported.
LoopTuple py_run_realtime_feedback_loop(const ArrayF64& theta0, const ArrayF64& omega,
                                        const ArrayF64_2& k, double target_r, double deadband,
                                        double base_gain, double max_gain, double dt,
                                        std::uint64_t n_steps) {
    check_policy(target_r, deadband, base_gain, max_gain);
    // The negated comparison also rejects NaN, since NaN > 0.0 is false. Infinity is then caught
    // by the finiteness test.
    if (!(dt > 0.0) || !validation::is_finite_bits(dt))
        fail("dt must be finite and positive, got {}", dt);
    // Only zero is refused here; no upper bound on n_steps is set by this function.
    if (n_steps == 0) fail("n_steps must be a positive integer");
    auto th = checked_vector(theta0, "theta0");
    auto om = checked_vector(omega, "omega");
    const std::size_t n = th.size();
    // theta0 fixes n, and omega and k are both measured against it.
    if (om.size() != n) fail("omega must have length {}, got {}", n, om.size());
    // The shape is tested before contiguity, so a wrong shape is reported even for a strided k.
    if (k.dim(0) != n || k.dim(1) != n)
        fail("k must have shape ({}, {0}), got {}", n, format("[{}, {}]", k.dim(0), k.dim(1)));
    // Unlike the co-simulation binding, k must be contiguous here, because the kernel reads it as
    // n² row-major values through a flat span.
    auto kv = validate_contiguous_slice(k, "k");
    validate_finite(kv, "k");
    // The lengths already match, so the kernel's own length panic cannot fire from this path.
    auto s = run_realtime_feedback_loop(th, om, kv, target_r, deadband, base_gain, max_gain, dt,
                                        n_steps);
    // The tuple follows the field order of LoopSeries: times, r, scale, gain, actions, errors,
    // latency_ms.
    return {array1<double>(std::move(s.times)),   array1<double>(std::move(s.r)),
            array1<double>(std::move(s.scale)),   array1<double>(std::move(s.gain)),
            array1<std::int32_t>(std::move(s.actions)), array1<double>(std::move(s.errors)),
            array1<double>(std::move(s.latency_ms))};
}

}  // namespace

// The codes −1, 0 and 1 are action_release, action_hold and action_increase from the header.
OQE_FUNCTION(feedback_policy_batch, "(r_values, target_r, deadband, base_gain, max_gain)",
             py_feedback_policy_batch,
             "Convert measured order parameters into action codes, gains, and errors.\n"
             "\n"
             "Action codes:\n"
             "- `-1`: release coupling because synchrony is above the target band\n"
             "- `0`: hold the current controller setting\n"
             "- `1`: increase synchronising coupling because synchrony is below target");

// The argument order matches py_run_realtime_feedback_loop, with k given as the n × n matrix.
OQE_FUNCTION(run_realtime_feedback_loop,
             "(theta0, omega, k, target_r, deadband, base_gain, max_gain, dt, n_steps)",
             py_run_realtime_feedback_loop,
             "Execute the complete realtime Kuramoto feedback control loop inside the module.\n"
             "\n"
             "The whole step loop (state update, order parameter, feedback policy and\n"
             "coupling-scale update) stays inside the module, so the host takes no part\n"
             "in the per-step scheduling.");

}  // namespace oqe::feedback

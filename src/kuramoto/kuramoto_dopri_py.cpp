// Python binding of the adaptive Dormand–Prince Kuramoto trajectory.
#include <cstdint>
#include <limits>
#include <tuple>

#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "kuramoto/kuramoto_dopri.hpp"
#include "kuramoto/kuramoto_integrators.hpp"

namespace oqe::kuramoto_dopri {

namespace {

using kuramoto_integrators::check_frequencies_and_coupling;
using validation::validate_finite_vector;
using validation::validate_positive_finite;

/// The controller's domain, checked after the interval and the step limit:
/// outside it the attempt loop could spin forever or accept steps that do
/// not advance t. A NaN t_end passes: it integrates nothing.
void check_controller(double t_end, double rtol, double atol, double safety, double min_factor,
                      double max_factor) {
    // Only +inf is caught here: a −inf t_end was already refused by the t_end < 0 check before
    // this call, and a NaN t_end compares false with both, so it reaches the integrator and yields
    // the one-row result.
    if (t_end == std::numeric_limits<double>::infinity())
        fail("t_end must be finite, got {}", t_end);
    // The comparison is negated so that a NaN tolerance is refused too, because NaN >= 0.0 is
    // false.
    if (!(rtol >= 0.0)) fail("rtol must be non-negative, got {}", rtol);
    if (!(atol >= 0.0)) fail("atol must be non-negative, got {}", atol);
    // With both zero the error scale max(|y|, |y_new|) · rtol + atol is 0 wherever the state is 0,
    // and the error ratio there divides by zero.
    if (rtol == 0.0 && atol == 0.0) fail("rtol and atol must not both be zero");
    validate_positive_finite("safety", safety);
    validate_positive_finite("min_factor", min_factor);
    validate_positive_finite("max_factor", max_factor);
    // If min_factor exceeded max_factor, the clamp of the next proposal would have no valid range.
    if (min_factor > max_factor)
        fail("min_factor must not exceed max_factor, got {} > {}", min_factor, max_factor);
}

std::tuple<NdArray<double>, NdArray<double>, NdArray<double>> py_kuramoto_dopri_trajectory(
    const ArrayF64& theta0, const ArrayF64& omega, const ArrayF64_2& coupling, double t_end,
    double rtol, double atol, double safety, double min_factor, double max_factor,
    std::int64_t max_steps) {
    // The vectors are checked first, then the shapes, then the interval and the step limit, and
    // the controller last; n comes from theta0's length.
    auto th = validate_finite_vector(theta0, "theta0");
    auto om = validate_finite_vector(omega, "omega");
    const std::size_t n = th.size();
    check_frequencies_and_coupling(n, om.size(), coupling.dim(0), coupling.dim(1));
    // A NaN t_end passes this check because NaN < 0.0 is false.
    if (t_end < 0.0) fail("t_end must be non-negative, got {}", t_end);
    // Because max_steps is positive, the cast to uint64 in the settings keeps its value.
    if (max_steps <= 0) fail("max_steps must be positive, got {}", max_steps);
    check_controller(t_end, rtol, atol, safety, min_factor, max_factor);

    auto k = validation::read_rows(coupling);
    const DopriSettings settings{t_end,      rtol,       atol, safety,
                                 min_factor, max_factor, static_cast<std::uint64_t>(max_steps)};
    // The number of accepted steps M is only known after the run, so the row count is read back
    // from times, which holds M + 1 entries.
    auto r = kuramoto_dopri_trajectory_inner(th, om, k.all(), n, settings);
    const std::size_t rows = r.times.size();
    // Confirms the flat phase buffer fills a rows × n table before it is wrapped as a 2-D array.
    if (r.phases.size() != rows * n) panic("dopri phases buffer matches (M+1, n)");
    return {array1<double>(std::move(r.times)), array2<double>(std::move(r.phases), rows, n),
            array1<double>(std::move(r.steps))};
}

}  // namespace

OQE_FUNCTION(kuramoto_dopri_trajectory,
             "(theta0, omega, coupling, t_end, rtol, atol, safety, min_factor, max_factor, max_steps)",
             py_kuramoto_dopri_trajectory,
             "Adaptive Dormand–Prince (DOPRI5) forward trajectory of the networked Kuramoto flow (binding tier).");

}  // namespace oqe::kuramoto_dopri

// Python binding of the delayed-coupling Kuramoto trajectory.
#include <cstdint>
#include <tuple>

#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "kuramoto/kuramoto_delayed.hpp"
#include "kuramoto/kuramoto_integrators.hpp"

namespace oqe::kuramoto_delayed {

namespace {

// Checks run in order: omega, history columns, history rows, coupling shape, dt, then n_steps.
// omega's length fixes N for the rest.
std::tuple<NdArray<double>, NdArray<double>> py_kuramoto_delayed_trajectory(
    const ArrayF64_2& initial_history, const ArrayF64& omega, const ArrayF64_2& coupling,
    double dt, std::int64_t n_steps) {
    auto om = validation::validate_finite_vector(omega, "omega");
    const std::size_t n = om.size();
    if (initial_history.dim(1) != n)
        fail("initial_history must have {} columns, got {}", n, initial_history.dim(1));
    // Two rows is the least that gives d = 1; the inner routine treats d = 0 as an internal
    // failure.
    if (initial_history.dim(0) < 2)
        fail("initial_history must have at least two rows (delay_steps + 1), got {}",
             initial_history.dim(0));
    kuramoto_integrators::check_coupling_shape(coupling.dim(0), coupling.dim(1), n);
    if (dt <= 0.0) fail("dt must be positive, got {}", dt);
    if (n_steps <= 0) fail("n_steps must be positive, got {}", n_steps);

    auto history = validation::read_rows(initial_history);
    auto k = validation::read_rows(coupling);
    // A history of five rows gives d = 4, with its last row the state at t = 0 and its first row
    // the state four steps earlier.
    const std::size_t d = initial_history.dim(0) - 1;
    const auto steps = static_cast<std::uint64_t>(n_steps);
    auto r = kuramoto_delayed_trajectory_inner(history.all(), n, om, k.all(), dt, d, steps);
    // The trajectory must hold n_steps + 1 rows of N values; a mismatch is an internal failure,
    // not a user error.
    if (r.phases.size() != (steps + 1) * n) panic("delayed phases buffer matches (M+1, n)");
    return {array1<double>(std::move(r.times)), array2<double>(std::move(r.phases), steps + 1, n)};
}

}  // namespace

OQE_FUNCTION(kuramoto_delayed_trajectory, "(initial_history, omega, coupling, dt, n_steps)",
             py_kuramoto_delayed_trajectory,
             "Time-delayed method-of-steps RK4 forward trajectory of the networked Kuramoto flow (binding).");

}  // namespace oqe::kuramoto_delayed

// Python binding of the inertial RK4 Kuramoto trajectory.
#include <cstdint>
#include <tuple>

#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "kuramoto/kuramoto_inertial.hpp"

namespace oqe::kuramoto_inertial {

namespace {

std::tuple<NdArray<double>, NdArray<double>, NdArray<double>> py_kuramoto_inertial_trajectory(
    const ArrayF64& theta0, const ArrayF64& velocities, const ArrayF64& omega,
    const ArrayF64_2& coupling, double mass, double damping, double dt, std::int64_t n_steps) {
    // All three vectors are checked for contiguity and finiteness before any length is compared; n
    // comes from theta0.
    auto th = validation::validate_finite_vector(theta0, "theta0");
    auto vel = validation::validate_finite_vector(velocities, "velocities");
    auto om = validation::validate_finite_vector(omega, "omega");
    const std::size_t n = th.size();
    // This check refuses n_steps ≤ 0, so the cast to uint64 below keeps its value.
    validate_inertial_arguments(n, vel.size(), om.size(), coupling.dim(0), coupling.dim(1), mass,
                                damping, dt, n_steps);

    auto k = validation::read_rows(coupling);
    const auto steps = static_cast<std::uint64_t>(n_steps);
    auto r = kuramoto_inertial_trajectory_inner(th, vel, om, mass, damping, dt, k.all(), n, steps);
    // A full table has n_steps + 1 rows, row 0 being the input state; both buffers are verified
    // before they are reshaped into 2-D arrays.
    if (r.phases.size() != (steps + 1) * n) panic("inertial phases buffer matches (M+1, n)");
    if (r.velocities.size() != (steps + 1) * n) panic("inertial velocities buffer matches (M+1, n)");
    return {array1<double>(std::move(r.times)), array2<double>(std::move(r.phases), steps + 1, n),
            array2<double>(std::move(r.velocities), steps + 1, n)};
}

}  // namespace

// The signature string lists the Python argument order, which must match the parameter order of
// py_kuramoto_inertial_trajectory.
OQE_FUNCTION(kuramoto_inertial_trajectory,
             "(theta0, velocities, omega, coupling, mass, damping, dt, n_steps)",
             py_kuramoto_inertial_trajectory,
             "Inertial (second-order) fixed-step RK4 forward trajectory of the networked Kuramoto flow (binding).");

}  // namespace oqe::kuramoto_inertial

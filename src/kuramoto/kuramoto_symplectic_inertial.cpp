// Velocity-Verlet inertial trajectory of the networked Kuramoto flow
// (contract in the header).
#include "kuramoto/kuramoto_symplectic_inertial.hpp"

#include <cmath>
#include <vector>

#include "core/errors.hpp"
#include "kuramoto/kuramoto_common.hpp"
#include "kuramoto/pair_kernel.hpp"

namespace oqe::kuramoto_symplectic_inertial {

kuramoto_integrators::InertialTrajectory kuramoto_symplectic_inertial_trajectory_inner(
    std::span<const double> theta0, std::span<const double> velocities,
    std::span<const double> omega, double mass, double damping, double dt,
    std::span<const double> k_flat, std::size_t n, std::uint64_t n_steps) {
    if (theta0.size() != n || omega.size() != n)
        panic("kuramoto_symplectic_inertial_trajectory_inner: buffer lengths do not match n");
    const double h2 = 0.5 * dt;
    // The decay covers half a step, exp(−γ·dt/(2m)); applied at both ends it gives exp(−γ·dt/m)
    // per step. With γ = 1, m = 0.5 and dt = 0.1 it is exp(−0.1) ≈ 0.905.
    const double decay = std::exp((-damping * dt) / (mass + mass));
    // force and the pair table are allocated once and reused by all 2·n_steps kicks.
    std::vector<double> force(n);
    std::vector<double> sines = pair_kernel::pair_table(n);
    return kuramoto_integrators::drive_inertial(
        theta0, velocities, dt, n_steps, [&](std::span<double> s) {
            // The state holds the phases in its first n entries and the velocities after them.
            const std::span<double> theta = s.first(n), v = s.subspan(n);
            auto kick = [&] {
                kuramoto_common::networked_force_into(theta, k_flat, n, force, sines);
                for (std::size_t i = 0; i < n; ++i)
                    v[i] = ((omega[i] + force[i]) * h2) / mass + v[i];
            };
            for (double& vi : v) vi = vi * decay;
            kick();
            for (std::size_t i = 0; i < n; ++i) theta[i] = v[i] * dt + theta[i];
            // This kick reads theta after the drift, so it uses the force of the new phases.
            kick();
            for (double& vi : v) vi = vi * decay;
        });
}

}  // namespace oqe::kuramoto_symplectic_inertial

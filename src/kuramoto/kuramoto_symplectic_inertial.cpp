// Velocity-Verlet inertial trajectory of the networked Kuramoto flow
// (contract in the header).
#include "kuramoto/kuramoto_symplectic_inertial.hpp"

#include <algorithm>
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
    if (theta0.size() != n || velocities.size() != n || omega.size() != n)
        panic("kuramoto_symplectic_inertial_trajectory_inner: buffer lengths do not match n");
    kuramoto_integrators::InertialTrajectory out;
    out.times = kuramoto_integrators::step_times(n_steps, dt);
    out.velocities.resize(kuramoto_common::trajectory_elements(n_steps, n));
    std::copy(velocities.begin(), velocities.end(), out.velocities.begin());

    const double h2 = 0.5 * dt;
    const double decay = std::exp((-damping * dt) / (mass + mass));
    std::vector<double> theta(theta0.begin(), theta0.end());
    std::vector<double> v(velocities.begin(), velocities.end()), force(n);
    std::vector<double> sines = pair_kernel::pair_table(n);
    auto kick = [&] {
        kuramoto_common::networked_force_into(theta, k_flat, n, force, sines);
        for (std::size_t i = 0; i < n; ++i) v[i] = ((omega[i] + force[i]) * h2) / mass + v[i];
    };

    double* v_row = out.velocities.data();
    out.phases = kuramoto_common::drive_trajectory(
        theta0, n_steps, [&](std::span<const double>, std::span<double> next) {
            for (double& vi : v) vi = vi * decay;
            kick();
            for (std::size_t i = 0; i < n; ++i) theta[i] = v[i] * dt + theta[i];
            kick();
            for (double& vi : v) vi = vi * decay;
            std::copy(theta.begin(), theta.end(), next.begin());
            v_row += n;
            std::copy(v.begin(), v.end(), v_row);
        });
    return out;
}

}  // namespace oqe::kuramoto_symplectic_inertial

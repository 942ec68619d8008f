// Pieces shared by the noisy, adaptive, delayed and inertial integrators of
// the networked Kuramoto flow: their shape checks and the time stamps of a
// fixed-step run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "kuramoto/kuramoto_common.hpp"

namespace oqe::kuramoto_integrators {

/// "{name} must have shape ({n},), got ({length},)" unless length == n.
void check_vector_length(std::string_view name, std::size_t n, std::size_t length);

/// check_vector_length("omega", n, n_omega), then check_coupling_shape.
void check_frequencies_and_coupling(std::size_t n, std::size_t n_omega, std::size_t rows,
                                    std::size_t cols);

/// "coupling must have shape ({n}, {n}), got [{rows}, {cols}]" unless the
/// coupling is n × n.
void check_coupling_shape(std::size_t rows, std::size_t cols, std::size_t n);

/// times[k] = k · dt for k = 0 … n_steps, k converted to float64 first
/// (so a NaN dt makes every stamp NaN, times[0] included). The n_steps + 1
/// entries are size-checked before allocation (std::bad_alloc).
std::vector<double> step_times(std::uint64_t n_steps, double dt);

/// Time stamps and one trajectory of (n_steps + 1) rows, row-major.
struct TimedTrajectory {
    std::vector<double> times;
    std::vector<double> phases;
};

/// Time stamps with phase and velocity trajectories of the inertial model.
struct InertialTrajectory {
    std::vector<double> times;
    std::vector<double> phases;
    std::vector<double> velocities;
};

/// The rows of an inertial integrator: times[k] = k · dt and the
/// (n_steps + 1) × n phase and velocity trajectories, all size-checked before
/// allocation (std::bad_alloc). The state s = (θ, v), 2n values, starts as
/// (theta0, velocities), the inputs being row 0; step(s) advances it in
/// place once per step and its halves become the next rows. A length
/// mismatch is an internal failure.
template <class Step>
InertialTrajectory drive_inertial(std::span<const double> theta0,
                                  std::span<const double> velocities, double dt,
                                  std::uint64_t n_steps, Step&& step) {
    const std::size_t n = theta0.size();
    if (velocities.size() != n) panic("drive_inertial: buffer lengths do not match n");
    InertialTrajectory out;
    out.times = step_times(n_steps, dt);
    out.velocities.resize(kuramoto_common::trajectory_elements(n_steps, n));
    std::copy(velocities.begin(), velocities.end(), out.velocities.begin());
    std::vector<double> s(theta0.begin(), theta0.end());
    s.insert(s.end(), velocities.begin(), velocities.end());
    double* v_row = out.velocities.data();
    out.phases = kuramoto_common::drive_trajectory(
        theta0, n_steps, [&](std::span<const double>, std::span<double> next) {
            step(std::span<double>(s));
            std::copy(s.begin(), s.begin() + n, next.begin());
            v_row += n;
            std::copy(s.begin() + n, s.end(), v_row);
        });
    return out;
}

}  // namespace oqe::kuramoto_integrators

// Pieces shared by the noisy, adaptive, delayed and inertial integrators of
// the networked Kuramoto flow: their shape checks and the time stamps of a
// fixed-step run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace oqe::kuramoto_integrators {

/// "{name} must have shape ({n},), got ({length},)" unless length == n.
void check_vector_length(std::string_view name, std::size_t n, std::size_t length);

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

}  // namespace oqe::kuramoto_integrators

// The inertial networked Kuramoto model of kuramoto_inertial integrated by
// a damped velocity-Verlet (kick–drift–kick) step: the damping is not part
// of the force but an exact exponential decay of the velocities over each
// half step, so without damping the step is symplectic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kuramoto/kuramoto_integrators.hpp"

namespace oqe::kuramoto_symplectic_inertial {

/// n_steps steps from (theta0, velocities) with h2 = 0.5 · dt and the decay
/// factor d = exp(((−γ) · dt) / (m + m)), computed once, each step element
/// by element: v ← v · d; v ← ((ω + F(θ)) · h2) / m + v; θ ← v · dt + θ;
/// v ← ((ω + F(θ)) · h2) / m + v with the force of the new phases;
/// v ← v · d. F is kuramoto_common::networked_force_into, evaluated twice
/// per step. Returns times[k] = k · dt and the (n_steps + 1) × n phase and
/// velocity trajectories (row 0 the inputs), all size-checked before
/// allocation (std::bad_alloc). Nothing is refused; a length mismatch is
/// an internal failure.
kuramoto_integrators::InertialTrajectory kuramoto_symplectic_inertial_trajectory_inner(
    std::span<const double> theta0, std::span<const double> velocities,
    std::span<const double> omega, double mass, double damping, double dt,
    std::span<const double> k_flat, std::size_t n, std::uint64_t n_steps);

}  // namespace oqe::kuramoto_symplectic_inertial

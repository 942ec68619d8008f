// The second-order (inertial) networked Kuramoto model
//     m θ̈_i + γ θ̇_i = ω_i + F_i(θ),  F_i(θ) = Σ_j K_ij sin(θ_j − θ_i),
// integrated by classic fixed-step RK4 on the first-order system of the
// phases and velocities, and the argument checks it shares with the
// velocity-Verlet integrator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kuramoto/kuramoto_integrators.hpp"

namespace oqe::kuramoto_inertial {

/// The checks of both inertial integrators after their three vectors have
/// passed the contiguity and finiteness checks, in order: the lengths of
/// velocities and omega equal n, coupling is n × n, mass is not ≤ 0,
/// damping not < 0, dt not ≤ 0 (a NaN passes these three) and n_steps > 0.
void validate_inertial_arguments(std::size_t n, std::size_t n_velocities, std::size_t n_omega,
                                 std::size_t coupling_rows, std::size_t coupling_cols,
                                 double mass, double damping, double dt, std::int64_t n_steps);

/// The first-order field of s = (θ, v), 2n values: force = F(θ)
/// (kuramoto_common::networked_force_into, `sines` its n² scratch), then
/// out[i] = v_i and out[n + i] = ((ω_i + force_i) − v_i · γ) / m.
void inertial_field_into(std::span<const double> s, std::span<const double> omega,
                         std::span<const double> k_flat, double mass, double damping,
                         std::size_t n, std::span<double> force, std::span<double> sines,
                         std::span<double> out);

/// n_steps RK4 steps of the inertial field from (theta0, velocities), each
/// vector operation over all 2n entries, h2 = 0.5 · dt, h6 = dt / 6:
/// k1 = f(s), Y = k1 · h2 + s; k2 = f(Y), Y = k2 · h2 + s; k3 = f(Y),
/// Y = k3 · dt + s; k4 = f(Y); s ← ((((k2 + k2) + k1) + (k3 + k3)) + k4) · h6 + s.
/// Returns times[k] = k · dt and the (n_steps + 1) × n phase and velocity
/// trajectories (row 0 the inputs), all size-checked before allocation
/// (std::bad_alloc). Nothing is refused; a length mismatch is an internal
/// failure.
kuramoto_integrators::InertialTrajectory kuramoto_inertial_trajectory_inner(
    std::span<const double> theta0, std::span<const double> velocities,
    std::span<const double> omega, double mass, double damping, double dt,
    std::span<const double> k_flat, std::size_t n, std::uint64_t n_steps);

}  // namespace oqe::kuramoto_inertial

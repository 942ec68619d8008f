// Networked Kuramoto flow with a uniform coupling delay of d steps,
//     dθ_i/dt = ω_i + Σ_j K_ij sin(θ_j(t − d·dt) − θ_i(t)),
// integrated by the method of steps with classic fixed-step RK4 from a
// caller-supplied history; delayed states at half steps are interpolated
// linearly between stored rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kuramoto/kuramoto_integrators.hpp"

namespace oqe::kuramoto_delayed {

/// out_i = Σ_j sin(z_j − x_i) · K_ij for i = 0 … n − 1: x the current (or
/// stage) state, z the delayed one; each sum from +0.0 in ascending j, the
/// delayed self-coupling j = i included. One sine per ordered pair: z and x
/// differ, so no pair shares its sine with its mirror.
void networked_delayed_force_into(std::span<const double> x, std::span<const double> z,
                                  std::span<const double> k_flat, std::size_t n,
                                  std::span<double> out);

/// history holds d + 1 ≥ 2 rows of n values, row r the state at (r − d)·dt
/// (row d at t = 0); k_flat the n² couplings row-major; n_steps ≥ 1. Step l
/// (h2 = 0.5 · dt, h6 = dt / 6) starts from θ = history row d + l and takes
/// its delayed states at the row positions l, l + 0.5 (stages 2 and 3) and
/// l + 1, a half position being row_{k+1} · 0.5 + row_k · 0.5:
///   k1 = ω + F(θ, z_l),        Y = k1 · h2 + θ,
///   k2 = ω + F(Y, z_{l+½}),    Y = k2 · h2 + θ,
///   k3 = ω + F(Y, z_{l+½}),    Y = k3 · dt + θ,
///   k4 = ω + F(Y, z_{l+1}),
///   θ′ = (((k2 + k2) + k1) + (k3 + k3)) + k4) · h6 + θ,
/// which becomes history row d + l + 1. Returns times[k] = k · dt and the
/// (n_steps + 1) × n trajectory of rows d … d + n_steps, both size-checked
/// before allocation (std::bad_alloc). Nothing is refused; a length
/// mismatch is an internal failure.
kuramoto_integrators::TimedTrajectory kuramoto_delayed_trajectory_inner(
    std::span<const double> history, std::size_t n, std::span<const double> omega,
    std::span<const double> k_flat, double dt, std::size_t d, std::uint64_t n_steps);

}  // namespace oqe::kuramoto_delayed

// Euler–Maruyama integration of the networked Kuramoto flow with additive
// phase noise supplied by the caller:
//     θ_{t+1,i} = θ_{t,i} + (ω_i + F_i(θ_t)) · dt + σ · ξ_{t,i},  σ = √(2 D dt).
// No random numbers are drawn here, so a call is deterministic; only the
// order parameter after each step and the final phases are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace oqe::kuramoto_noisy {

/// The order parameter after each step and the final phases.
struct NoisyResult {
    std::vector<double> order_parameter;
    std::vector<double> phases;
};

/// n_steps ≥ 1 Euler–Maruyama steps from theta0 (n values). noise holds
/// n_steps rows of n values, row t the ξ of step t + 1; k_flat the n²
/// couplings row-major. σ = √((D + D) · dt) once; per step the force F of
/// the current state (kuramoto_common::networked_force_into), then
/// θ_i ← noise[t][i] · σ + ((ω_i + F_i) · dt + θ_i) for ascending i, then
/// R = √(C · C + S · S) / n of the new state (NaN for n = 0). Nothing is
/// refused: non-finite noise, couplings, D or dt propagate. The series is
/// size-checked before allocation (std::bad_alloc); a length mismatch is an
/// internal failure.
NoisyResult kuramoto_noisy_trajectory_inner(std::span<const double> theta0,
                                            std::span<const double> omega,
                                            std::span<const double> k_flat, double diffusion,
                                            double dt, std::size_t n,
                                            std::span<const double> noise, std::uint64_t n_steps);

}  // namespace oqe::kuramoto_noisy

// Fixed-step integrators of the networked Kuramoto flow
//     dθ_i/dt = ω_i + F_i(θ),  F_i(θ) = Σ_j K_ij sin(θ_j − θ_i),
// explicit Euler and classic RK4, and their exact discrete adjoints in
// reverse mode (gradients in θ₀, ω and K of a loss on the final state).
//
// Every kernel takes n phases, n frequencies and the n² couplings K
// row-major as given: their shapes and finiteness are the caller's checks,
// a length mismatch the kernels see is an internal failure. Non-finite
// values propagate. Every product and sum is grouped as the .cpp writes it
// and nowhere contracted, so results are reproducible bit for bit; the
// adjoints round in their own groupings, which differ from the forward
// Jacobian's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace oqe::kuramoto_autodiff {

/// out += J(theta)ᵀ · v, with J_ij = K_ij cos(θ_j − θ_i) off the diagonal and
/// J_ii = −Σ_{j≠i} K_ij cos(θ_j − θ_i), the cosines read from theta's
/// table (pair_kernel::pair_cosines). Row i (ascending) scatters
/// out[j] = v[i] · c_ij + out[j] for ascending j ≠ i while summing its weights
/// c_ij = cos(θ_j − θ_i) · K_ij from +0.0, then sets out[i] = out[i] − v[i] · S;
/// each out[j] thus receives its terms in ascending i. No dt is taken:
/// callers fold the step size into v or into how they use out. v and out
/// hold n values, cosines and k_flat n² row-major.
void add_dt_jacobian_transpose_product(std::span<const double> cosines,
                                       std::span<const double> k_flat, std::size_t n,
                                       std::span<const double> v, std::span<double> out);

/// grad[i·n + j] = sin(theta[j] − theta[i]) · w[i] + grad[i·n + j] for every
/// i and j, the diagonal included, i then j ascending, the sines read from
/// theta's table (pair_kernel::pair_sines). w holds n values, sines and
/// grad n².
void accumulate_coupling_gradient(std::span<const double> sines, std::span<const double> w,
                                  std::size_t n, std::span<double> grad);

/// The (n_steps + 1) × n Euler trajectory, row-major, row 0 = theta0:
/// θ_s = θ_{s−1} + (F(θ_{s−1}) + ω) · dt. Sized by
/// kuramoto_common::trajectory_elements (std::bad_alloc when it cannot be).
std::vector<double> kuramoto_euler_trajectory(std::span<const double> theta0,
                                              std::span<const double> omega,
                                              std::span<const double> k_flat, double dt,
                                              std::uint64_t n_steps);

/// The (n_steps + 1) × n classic RK4 trajectory, row-major, row 0 = theta0.
/// Per step, with k_i = ω + F(x_i): x_1 = θ, x_2 = k_1 · (0.5 · dt) + θ,
/// x_3 = k_2 · (0.5 · dt) + θ, x_4 = k_3 · dt + θ, and
/// θ′ = θ + ((((k_2 + k_2) + k_1) + (k_3 + k_3)) + k_4) · (dt / 6).
/// Sized as the Euler trajectory.
std::vector<double> kuramoto_rk4_trajectory(std::span<const double> theta0,
                                            std::span<const double> omega,
                                            std::span<const double> k_flat, double dt,
                                            std::uint64_t n_steps);

/// (∂L/∂θ₀, ∂L/∂ω, ∂L/∂K row-major) of a loss on the final state.
struct Gradients {
    std::vector<double> theta0;
    std::vector<double> omega;
    std::vector<double> coupling;
};

/// Adjoint of the Euler trajectory. states holds the m rows θ_0 … θ_{m−1}
/// (n values each, row-major) from which the m steps started; cotangent is
/// ∂L/∂θ_m. Steps run back from s = m to 1; per step and row i (ascending)
/// w = λ_i · dt is added to ∂L/∂ω_i, the row's ∂L/∂K_ij gain
/// sin(θ_j − θ_i) · w and λ′ takes the transposed Jacobian terms in the
/// order of add_dt_jacobian_transpose_product (both from one table pair of
/// θ_{s−1} per step), with dt folded as
/// (dt · c_ij) · λ_i off the diagonal and λ_i · (S · dt) on it.
Gradients kuramoto_euler_vjp(std::span<const double> states, std::size_t m, std::size_t n,
                             std::span<const double> k_flat, double dt,
                             std::span<const double> cotangent);

/// Adjoint of the RK4 trajectory, same arguments plus ω. Per step (s = m to
/// 1) the stage points x_2 … x_4 are recomputed from the stored row with the
/// forward arithmetic, each stage point's sine and cosine tables filled
/// once and read by that step only (8 n² values of working memory); the stage cotangents a_1 = a_4 = λ · (dt / 6),
/// a_2 = a_3 = λ · (dt / 3) run back from stage 4 to stage 1 through
/// add_dt_jacobian_transpose_product (each adding u · h to the stage before);
/// then ∂L/∂ω gains ((a_1 + a_2) + a_3) + a_4 and ∂L/∂K the four stages'
/// accumulate_coupling_gradient in stage order.
Gradients kuramoto_rk4_vjp(std::span<const double> states, std::size_t m, std::size_t n,
                           std::span<const double> omega, std::span<const double> k_flat,
                           double dt, std::span<const double> cotangent);

}  // namespace oqe::kuramoto_autodiff

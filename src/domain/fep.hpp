// Free-energy kernels of a linear-Gaussian model with an identity generative
// model: the variational free energy with its complexity and accuracy, its
// gradient in the beliefs, and precision-weighted prediction errors of a
// layered hierarchy. Every sum starts at +0.0 and runs in ascending index
// order. Matrices are row-major Rows of n×n entries.
#pragma once

#include <span>
#include <vector>

#include "core/strided.hpp"

namespace oqe::fep {

/// "{name} must have shape (n,), got (len,)" / "(n, n), got (r, c)": the
/// observations and both precisions must match the n beliefs.
void check_model_shapes(std::size_t n, std::size_t x_len, const Rows& k_precision,
                        const Rows& sensory_precision);

struct FreeEnergy {
    double free_energy, complexity, accuracy;
};

/// K_reg = K + ridge·I, Σ = σ·I. q = Σ_j Σ_k ((ridge if j = k) + K[j,k])·μ_j·μ_k,
/// t = Σ_j (K[j,j] + ridge), ℓK = Σ_i (log L_ii + log L_ii) from the row-wise
/// Cholesky factor of K_reg's lower triangle, accuracy = (Σ_i r_i·d_i)·0.5
/// with d = x - μ and r_i = Σ_k d_k·Γ[i,k]; complexity =
/// ((((q + σ·t) - n) - ℓK) - n·log σ)·0.5. Refuses the first pivot that is
/// not positive and finite: "k_precision + ridge*I must be symmetric
/// positive definite". sigma_diag and the shapes are the caller's.
FreeEnergy variational_free_energy_native(std::span<const double> mu, std::span<const double> x,
                                          const Rows& k, const Rows& gamma, double sigma_diag,
                                          double ridge);

/// g_i = Σ_j ((ridge if i = j) + K[i,j])·μ_j, then g_i -= Σ_j (x_j - μ_j)·Γ[i,j].
std::vector<double> free_energy_gradient_native(std::span<const double> mu,
                                                std::span<const double> x, const Rows& k,
                                                const Rows& gamma, double ridge);

/// ε_i of layer i from Π_i = Σ_j K[i,j] and W_i = Σ_j K[i,j]·μ_j (one pass):
/// x_i - μ_i when Π_i < 1e-15, else (x_i - W_i / Π_i)·Π_i.
double prediction_error_inner(std::span<const double> row, std::span<const double> beliefs,
                              double observation, double belief) noexcept;

/// One prediction error per layer (prediction_error_inner on each row of k).
std::vector<double> hierarchical_prediction_error_native(std::span<const double> observations,
                                                         std::span<const double> beliefs,
                                                         const Rows& k);

}  // namespace oqe::fep

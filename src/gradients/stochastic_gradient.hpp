// Stochastic gradient estimators over shot-averaged objective values: SPSA,
// a general parameter-shift rule and the score-function (likelihood-ratio)
// estimator. Each returns (gradient, standard error, covariance, confidence
// radius); frozen parameters of the trainable mask come out exactly zero.
//
// Sums over repetitions and samples run in index order from -0.0; the
// per-parameter accumulators of the shift rule and the covariance start at
// +0.0. Every input is validated by the caller; the covariance's P × P size
// is overflow-checked here (std::bad_alloc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/strided.hpp"

namespace oqe::stochastic_gradient {

using Mask = std::span<const std::uint8_t>;

/// The four result arrays, each of length P except the P × P covariance.
struct GradientEstimate {
    std::vector<double> gradient;
    std::vector<double> standard_error;
    std::vector<double> covariance;  // row-major P × P
    std::vector<double> radius;
};

/// SPSA over n repetitions (n = plus_values.size()): samples
/// (f₊ − f₋) / (Δ · 2r) per trainable parameter, their mean, and as variance
/// the spread of the mean Σ(s − mean)²/(n(n−1)) (0 for n = 1) plus the
/// shot-noise variance Σ_i (σ₊²/N₊ + σ₋²/N₋)/(4r²) over n². `perturbations`
/// is n × P with P = trainable.size(); every vector holds n values.
GradientEstimate spsa_gradient(std::span<const double> plus_values,
                               std::span<const double> minus_values, const Rows& perturbations,
                               std::span<const double> plus_variances,
                               std::span<const double> minus_variances,
                               std::span<const double> plus_shots,
                               std::span<const double> minus_shots, Mask trainable, double r,
                               double z);

/// g_j = Σ_s c_s·(f₊[s][j] − f₋[s][j]) with variance Σ_s c_s²·(σ₊²/N₊ + σ₋²/N₋),
/// accumulated per parameter in shift-term order from +0.0. All matrices
/// S × P, coefficients S values, trainable P flags.
GradientEstimate parameter_shift_gradient(const Rows& plus_values, const Rows& minus_values,
                                          const Rows& plus_variances, const Rows& minus_variances,
                                          const Rows& plus_shots, const Rows& minus_shots,
                                          std::span<const double> coefficients, Mask trainable,
                                          double z);

/// Score-function estimator over m ≥ 2 samples (m = rewards.size(), scores
/// m × P): the mean of score·(reward − baseline) and the full covariance of
/// that mean over the trainable entries, accumulated sample by sample from
/// +0.0 over the pairs a ≤ b of trainable parameters and mirrored.
GradientEstimate score_function_gradient(std::span<const double> rewards, const Rows& scores,
                                         Mask trainable, double baseline, double z);

/// Symmetric intervals g ± s·z (for frozen parameters too) and the limits
/// exceeded by trainable parameters, in parameter order: per parameter
/// first "standard_error[k]=s exceeds max_standard_error=m" when s > m,
/// then "confidence_radius[k]=ρ exceeds max_confidence_radius=m" when
/// ρ = s·z > m. Inputs are validated by the caller.
struct ConfidenceInterval {
    std::vector<double> lower, upper;
    std::vector<std::string> exceeded;
};
ConfidenceInterval confidence_interval(std::span<const double> gradient,
                                       std::span<const double> standard_error, Mask trainable,
                                       double confidence_z, std::optional<double> max_standard_error,
                                       std::optional<double> max_confidence_radius);

}  // namespace oqe::stochastic_gradient

// Global observables of a Kuramoto ensemble: the order parameter
// R = |Σ e^{iθ}| / N and the mean phase ψ = atan2(Σ sin θ, Σ cos θ), with
// their gradients and Hessians in the phases.
//
// Every kernel takes the N phases as given (finiteness is the caller's
// check) and reads them in ascending index: the sums C = Σ cos θ_j and
// S = Σ sin θ_j start at +0.0 with one joint sincos per phase, and products
// of several factors are evaluated left to right as written in the .cpp.
// None of them refuses an input; a result size that does not fit raises
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/errors.hpp"

namespace oqe::kuramoto_observables {

/// R = sqrt(C² + S²) / N; NaN for N = 0.
double order_parameter(std::span<const double> theta) noexcept;

/// ψ = atan2(S, C) from the raw sums (1/N cancels); 0.0 for N = 0.
double mean_phase(std::span<const double> theta) noexcept;

/// The N values ∂R/∂θ_j = (S̄ cos θ_j − C̄ sin θ_j) · (1 / (sqrt(h) · N)) with
/// the means C̄ = C / N, S̄ = S / N and h = C̄² + S̄²; all zeros when h = 0
/// (the incoherent state) or N = 0.
std::vector<double> order_parameter_gradient(std::span<const double> theta);

/// The N values ∂ψ/∂θ_j = (C̄ cos θ_j + S̄ sin θ_j) · (1 / ((N · r) · r)),
/// r = sqrt(h); all zeros when h = 0 or N = 0.
std::vector<double> mean_phase_gradient(std::span<const double> theta);

/// ∂²R/∂θ_k∂θ_l as an N × N row-major matrix, row k ascending: with
/// a_j = (C̄ cos θ_j + S̄ sin θ_j) / r, H_kl = (a_l · a_k) · (1 / ((N · N) · r)),
/// then the diagonal entry becomes H_kk − a_k / N. All zeros when h = 0.
std::vector<double> order_parameter_hessian(std::span<const double> theta);

/// ∂²ψ/∂θ_k∂θ_l as an N × N row-major matrix, row k ascending: with c_j as
/// a_j above and s_j = (S̄ cos θ_j − C̄ sin θ_j) / r,
/// H_kl = −(s_l · c_k + c_l · s_k) · (1 / (((N · N) · r) · r)), then the
/// diagonal entry becomes s_k / (r · N) + H_kk. All zeros when h = 0.
std::vector<double> mean_phase_hessian(std::span<const double> theta);

// The m-th harmonic counterparts (Daido order parameter r_m and mode phase
// ψ_m): every angle is φ_j = θ_j · m, one float64 product, with m the
// harmonic order already converted to float64 (the caller refuses m <= 0).
// With m = 1 the order parameter (N >= 1), its gradient and Hessian and the
// mode phase equal the plain kernels bit for bit.

/// The harmonic order m as float64 (exact up to 2^53, rounded to nearest
/// above). Refuses m <= 0 with "{prefix}harmonic order m must be a positive
/// integer, got {m}".
inline double checked_harmonic(std::int64_t m, const char* prefix) {
    if (m <= 0) fail("{}harmonic order m must be a positive integer, got {}", prefix, m);
    return static_cast<double>(m);
}

/// r_m = sqrt(C_m² + S_m²) / N; 0.0 (not NaN) for N = 0.
double daido_order_parameter(std::span<const double> theta, double m) noexcept;

/// ψ_m = atan2(S_m, C_m) from the raw sums; 0.0 for N = 0.
double daido_mode_phase(std::span<const double> theta, double m) noexcept;

/// ∂r_m/∂θ_j = (S̄ cos φ_j − C̄ sin φ_j) · (m / (sqrt(h) · N)); zeros when
/// h = 0.
std::vector<double> daido_order_parameter_gradient(std::span<const double> theta, double m);

/// ∂ψ_m/∂θ_j = (C̄ cos φ_j + S̄ sin φ_j) · (m / (h · N)), h itself with no
/// square root; zeros when h = 0.
std::vector<double> daido_mode_phase_gradient(std::span<const double> theta, double m);

/// N × N, row k ascending: H_kl = (a_l · a_k) · ((m · m) / ((N · N) · r)),
/// then H_kk − (a_k · (m · m)) / N. Zeros when h = 0.
std::vector<double> daido_order_parameter_hessian(std::span<const double> theta, double m);

/// N × N, row k ascending: H_kl = (s_l · c_k + c_l · s_k) · Q with
/// Q = −(m · m) / (((N · N) · r) · r), then s_k · ((m · m) / (r · N)) + H_kk.
/// Zeros when h = 0.
std::vector<double> daido_mode_phase_hessian(std::span<const double> theta, double m);

}  // namespace oqe::kuramoto_observables

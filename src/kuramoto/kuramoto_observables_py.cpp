// Python bindings of the Kuramoto order parameter and mean phase: each
// checks theta (contiguity, then finiteness), calls its kernel and returns
// a float or a float64 array.
#include <cstdint>
#include <span>

#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "kuramoto/kuramoto_observables.hpp"

namespace oqe::kuramoto_observables {

namespace {

/// The checks shared by all six functions: contiguity, then finiteness.
std::span<const double> checked_theta(const ArrayF64& theta) {
    // Every binding routes theta through here, so a kernel only ever receives a span that passed
    // both checks; the first check that fails raises, and no kernel runs.
    return validation::validate_finite_vector(theta, "theta");
}

// If an empty theta reaches the kernel, its N = 0 result NaN is returned unchanged, whereas
// daido_order_parameter with m = 1 returns 0.0 for the same input.
double py_order_parameter(const ArrayF64& theta) { return order_parameter(checked_theta(theta)); }

// array1 turns the kernel's N values into a length-N float64 array; at h = 0 the kernel's all-zero
// subgradient is returned rather than an error.
NdArray<double> py_order_parameter_gradient(const ArrayF64& theta) {
    return array1<double>(order_parameter_gradient(checked_theta(theta)));
}

NdArray<double> py_order_parameter_hessian(const ArrayF64& theta) {
    // The view is kept because its size supplies both dimensions: for N = 3 the kernel returns 9
    // row-major values, reshaped to (3, 3) with row k holding the derivatives of ∂R/∂θ_k.
    auto view = checked_theta(theta);
    return array2<double>(order_parameter_hessian(view), view.size(), view.size());
}

// Both the empty and the incoherent ensemble come back as 0.0, so this value alone does not tell
// them from a genuine mean phase of zero.
double py_mean_phase(const ArrayF64& theta) { return mean_phase(checked_theta(theta)); }

NdArray<double> py_mean_phase_gradient(const ArrayF64& theta) {
    return array1<double>(mean_phase_gradient(checked_theta(theta)));
}

NdArray<double> py_mean_phase_hessian(const ArrayF64& theta) {
    // The same reshaping as the order-parameter Hessian: N² values from the kernel, returned as an
    // N × N array.
    auto view = checked_theta(theta);
    return array2<double>(mean_phase_hessian(view), view.size(), view.size());
}

// The Daido checks: the harmonic order first (the order-parameter family
// words its message with "Daido "), then theta.
constexpr const char* daido_family = "Daido ";
// With an empty prefix the message begins at the word harmonic: m = 0 gives "harmonic order m must
// be a positive integer, got 0" here, and the same text after "Daido " for the order-parameter
// family.
constexpr const char* mode_family = "";

double py_daido_order_parameter(const ArrayF64& theta, std::int64_t m) {
    // m is checked before theta, so an input with both m = 0 and a NaN phase reports the harmonic
    // order; an m above 2^53 reaches the kernel rounded to the nearest float64.
    double md = checked_harmonic(m, daido_family);
    return daido_order_parameter(checked_theta(theta), md);
}

NdArray<double> py_daido_order_parameter_gradient(const ArrayF64& theta, std::int64_t m) {
    double md = checked_harmonic(m, daido_family);
    return array1<double>(daido_order_parameter_gradient(checked_theta(theta), md));
}

NdArray<double> py_daido_order_parameter_hessian(const ArrayF64& theta, std::int64_t m) {
    // The harmonic check comes before the view, which again supplies both dimensions of the N × N
    // result.
    double md = checked_harmonic(m, daido_family);
    auto view = checked_theta(theta);
    return array2<double>(daido_order_parameter_hessian(view, md), view.size(), view.size());
}

double py_daido_mode_phase(const ArrayF64& theta, std::int64_t m) {
    // The mode-phase functions use the unprefixed message, and theta is validated only after m has
    // passed.
    double md = checked_harmonic(m, mode_family);
    return daido_mode_phase(checked_theta(theta), md);
}

NdArray<double> py_daido_mode_phase_gradient(const ArrayF64& theta, std::int64_t m) {
    double md = checked_harmonic(m, mode_family);
    return array1<double>(daido_mode_phase_gradient(checked_theta(theta), md));
}

NdArray<double> py_daido_mode_phase_hessian(const ArrayF64& theta, std::int64_t m) {
    double md = checked_harmonic(m, mode_family);
    auto view = checked_theta(theta);
    return array2<double>(daido_mode_phase_hessian(view, md), view.size(), view.size());
}

}  // namespace

OQE_FUNCTION(order_parameter, "(theta)", py_order_parameter,
             "Compute Kuramoto order parameter R from phase array.\n"
             "R = (1/N) |Σ_i exp(i × θ_i)|");

// Here C and S are means, the kernel's C̄ and S̄; the subgradient returned at R = 0 is the
// kernel's all-zero vector.
OQE_FUNCTION(order_parameter_gradient, "(theta)", py_order_parameter_gradient,
             "Compute the gradient ∂R/∂θ of the Kuramoto order parameter R = (1/N)|Σ exp(i θ)|.\n"
             "\n"
             "With C = ⟨cos θ⟩, S = ⟨sin θ⟩ and R = hypot(C, S):\n"
             "  ∂R/∂θ_j = (S cos θ_j - C sin θ_j) / (N R) = (1/N) sin(ψ - θ_j),\n"
             "where ψ = atan2(S, C) is the mean phase. The incoherent state R = 0 has an\n"
             "undefined mean phase and returns the zero subgradient.");

OQE_FUNCTION(order_parameter_hessian, "(theta)", py_order_parameter_hessian,
             "Compute the Hessian ∂²R/∂θ_i∂θ_j of the Kuramoto order parameter.\n"
             "\n"
             "With C = ⟨cos θ⟩, S = ⟨sin θ⟩, R = hypot(C, S) and the alignment\n"
             "a_j = cos(ψ − θ_j) = (C cos θ_j + S sin θ_j) / R:\n"
             "  H_ij = a_i a_j / (N² R) − δ_ij a_j / N.\n"
             "The matrix is symmetric and every row sums to zero; the incoherent state R = 0\n"
             "returns the zero matrix.");

OQE_FUNCTION(mean_phase, "(theta)", py_mean_phase,
             "Compute the circular mean phase ψ = atan2(⟨sin θ⟩, ⟨cos θ⟩) of a Kuramoto ensemble.\n"
             "\n"
             "The 1/N scaling cancels inside atan2, so the raw sums are used. An empty input and\n"
             "the incoherent state both report 0.0.");

OQE_FUNCTION(mean_phase_gradient, "(theta)", py_mean_phase_gradient,
             "Compute the gradient ∂ψ/∂θ of the Kuramoto mean phase.\n"
             "\n"
             "With C = ⟨cos θ⟩, S = ⟨sin θ⟩ and R = hypot(C, S):\n"
             "  ∂ψ/∂θ_j = cos(ψ − θ_j) / (N R) = (C cos θ_j + S sin θ_j) / (N R²).\n"
             "The components sum to one (a global phase shift advances ψ identically). The\n"
             "incoherent state R = 0 returns the zero gradient.");

OQE_FUNCTION(mean_phase_hessian, "(theta)", py_mean_phase_hessian,
             "Compute the Hessian ∂²ψ/∂θ_i∂θ_j of the Kuramoto mean phase.\n"
             "\n"
             "With c_k = cos(ψ − θ_k) = (C cos θ_k + S sin θ_k) / R and\n"
             "s_k = sin(ψ − θ_k) = (S cos θ_k − C sin θ_k) / R:\n"
             "  H_ij = δ_ij s_j / (N R) − (s_i c_j + c_i s_j) / (N² R²).\n"
             "The matrix is symmetric and every row sums to zero; the incoherent state R = 0\n"
             "returns the zero matrix.");

OQE_FUNCTION(daido_order_parameter, "(theta, m)", py_daido_order_parameter,
             "Compute the m-th Daido order parameter r_m = (1/N)|Σ exp(i m θ)|.\n"
             "\n"
             "Detects m-cluster synchronisation; for m = 1 it is the ordinary Kuramoto order\n"
             "parameter. The harmonic order m must be a positive integer.");

OQE_FUNCTION(daido_order_parameter_gradient, "(theta, m)", py_daido_order_parameter_gradient,
             "Compute the gradient ∂r_m/∂θ of the m-th Daido order parameter.\n"
             "\n"
             "∂r_m/∂θ_j = (m/N) sin(ψ_m − m θ_j) = (m / (N R_m)) (S_m cos(m θ_j) − C_m sin(m θ_j)).\n"
             "The components sum to zero; the incoherent state R_m = 0 returns the zero gradient.");

OQE_FUNCTION(daido_order_parameter_hessian, "(theta, m)", py_daido_order_parameter_hessian,
             "Compute the Hessian ∂²r_m/∂θ_i∂θ_j of the m-th Daido order parameter.\n"
             "\n"
             "With a_k = cos(ψ_m − m θ_k) = (C_m cos(m θ_k) + S_m sin(m θ_k)) / R_m:\n"
             "  H_ij = m² (a_i a_j / (N² R_m) − δ_ij a_j / N).\n"
             "The matrix is symmetric and every row sums to zero; the incoherent state R_m = 0\n"
             "returns the zero matrix. For m = 1 it is the order-parameter Hessian.");

OQE_FUNCTION(daido_mode_phase, "(theta, m)", py_daido_mode_phase,
             "Compute the m-th Fourier-mode phase ψ_m = atan2(⟨sin mθ⟩, ⟨cos mθ⟩).\n"
             "\n"
             "For m = 1 this is the Kuramoto mean phase. An empty input and the incoherent mode both\n"
             "report 0.0.");

// The docstring's N r_m² is the kernel's h · N, with h = r_m² formed from the squared mean sums,
// so no square root is taken on this path.
OQE_FUNCTION(daido_mode_phase_gradient, "(theta, m)", py_daido_mode_phase_gradient,
             "Compute the gradient ∂ψ_m/∂θ_j = (m / (N r_m²)) (C_m cos mθ_j + S_m sin mθ_j) of the\n"
             "m-th Fourier-mode phase.\n"
             "\n"
             "The components sum to m; the incoherent mode r_m = 0 returns the zero subgradient.");

OQE_FUNCTION(daido_mode_phase_hessian, "(theta, m)", py_daido_mode_phase_hessian,
             "Compute the Hessian ∂²ψ_m/∂θ_i∂θ_j of the m-th Fourier-mode phase.\n"
             "\n"
             "H_ij = m² [δ_ij s_j/(N r_m) − (s_i c_j + c_i s_j)/(N² r_m²)] with s_k = sin(ψ_m − m θ_k),\n"
             "c_k = cos(ψ_m − m θ_k). The matrix is symmetric and every row sums to zero; for m = 1 it\n"
             "is the mean-phase Hessian.");

}  // namespace oqe::kuramoto_observables

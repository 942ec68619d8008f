// Python bindings of the Kuramoto order parameter and mean phase: each
// checks theta (contiguity, then finiteness), calls its kernel and returns
// a float or a float64 array.
#include <span>

#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "kuramoto/kuramoto_observables.hpp"

namespace oqe::kuramoto_observables {

namespace {

/// The checks shared by all six functions: contiguity, then finiteness.
std::span<const double> checked_theta(const ArrayF64& theta) {
    return validation::validate_finite_vector(theta, "theta");
}

double py_order_parameter(const ArrayF64& theta) { return order_parameter(checked_theta(theta)); }

NdArray<double> py_order_parameter_gradient(const ArrayF64& theta) {
    return array1<double>(order_parameter_gradient(checked_theta(theta)));
}

NdArray<double> py_order_parameter_hessian(const ArrayF64& theta) {
    auto view = checked_theta(theta);
    return array2<double>(order_parameter_hessian(view), view.size(), view.size());
}

double py_mean_phase(const ArrayF64& theta) { return mean_phase(checked_theta(theta)); }

NdArray<double> py_mean_phase_gradient(const ArrayF64& theta) {
    return array1<double>(mean_phase_gradient(checked_theta(theta)));
}

NdArray<double> py_mean_phase_hessian(const ArrayF64& theta) {
    auto view = checked_theta(theta);
    return array2<double>(mean_phase_hessian(view), view.size(), view.size());
}

}  // namespace

OQE_FUNCTION(order_parameter, "(theta)", py_order_parameter,
             "Compute Kuramoto order parameter R from phase array.\n"
             "R = (1/N) |Σ_i exp(i × θ_i)|");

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

}  // namespace oqe::kuramoto_observables

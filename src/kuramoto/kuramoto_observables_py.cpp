// Global observables of a Kuramoto ensemble: the order parameter
// R = |Σ e^{iθ}| / N and the mean phase ψ = atan2(Σ sin θ, Σ cos θ), with
// their gradients and Hessians in the phases.
//
// Sums run in ascending index from +0.0 with one joint sincos per phase;
// products of several factors are evaluated left to right as written.
#include <cmath>
#include <span>
#include <vector>

#include "frame/binding.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"

namespace oqe::kuramoto_observables {

namespace {

struct PhaseSums {
    double s = 0.0;  // Σ sin θ_j
    double c = 0.0;  // Σ cos θ_j
};

PhaseSums phase_sums(std::span<const double> theta) noexcept {
    PhaseSums sums;
    for (double t : theta) {
        double sn, cs;
        ::sincos(t, &sn, &cs);
        sums.s += sn;
        sums.c += cs;
    }
    return sums;
}

/// Means C̄, S̄ and h = C̄² + S̄² of a non-empty phase vector.
struct Means {
    double n, c, s, h;
};

Means means(std::span<const double> theta) noexcept {
    PhaseSums sums = phase_sums(theta);
    double n = static_cast<double>(theta.size());
    double c = sums.c / n;
    double s = sums.s / n;
    return {n, c, s, c * c + s * s};
}

/// Calls f(j, cos θ_j, sin θ_j) for each phase in ascending order.
template <class F>
void for_each_phase(std::span<const double> theta, F&& f) {
    for (std::size_t j = 0; j < theta.size(); ++j) {
        double sn, cs;
        ::sincos(theta[j], &sn, &cs);
        f(j, cs, sn);
    }
}

}  // namespace

/// R = sqrt(C² + S²) / N; NaN for N = 0.
double order_parameter(std::span<const double> theta) noexcept {
    PhaseSums sums = phase_sums(theta);
    if (theta.empty()) return 0.0 / 0.0;
    return std::sqrt(sums.c * sums.c + sums.s * sums.s) / static_cast<double>(theta.size());
}

/// ψ = atan2(S, C) from the raw sums; 0.0 for N = 0.
double mean_phase(std::span<const double> theta) noexcept {
    if (theta.empty()) return 0.0;
    PhaseSums sums = phase_sums(theta);
    return std::atan2(sums.s, sums.c);
}

/// ∂R/∂θ_j, zero in the incoherent state h = 0.
std::vector<double> order_parameter_gradient(std::span<const double> theta) {
    std::vector<double> g(theta.size(), 0.0);
    if (theta.empty()) return g;
    Means m = means(theta);
    if (m.h == 0.0) return g;
    double f = 1.0 / (std::sqrt(m.h) * m.n);
    for_each_phase(theta, [&](std::size_t j, double cs, double sn) { g[j] = (m.s * cs - m.c * sn) * f; });
    return g;
}

/// ∂ψ/∂θ_j, zero in the incoherent state h = 0.
std::vector<double> mean_phase_gradient(std::span<const double> theta) {
    std::vector<double> g(theta.size(), 0.0);
    if (theta.empty()) return g;
    Means m = means(theta);
    if (m.h == 0.0) return g;
    double r = std::sqrt(m.h);
    double f = 1.0 / ((m.n * r) * r);
    for_each_phase(theta, [&](std::size_t j, double cs, double sn) { g[j] = (m.c * cs + m.s * sn) * f; });
    return g;
}

/// ∂²R/∂θ_k∂θ_l as an N × N row-major matrix.
std::vector<double> order_parameter_hessian(std::span<const double> theta) {
    const std::size_t n = theta.size();
    std::vector<double> h(n * n, 0.0);
    if (n == 0) return h;
    Means m = means(theta);
    if (m.h == 0.0) return h;
    double r = std::sqrt(m.h);
    std::vector<double> a(n);
    for_each_phase(theta, [&](std::size_t j, double cs, double sn) { a[j] = (m.c * cs + m.s * sn) / r; });
    double p = 1.0 / ((m.n * m.n) * r);
    for (std::size_t k = 0; k < n; ++k) {
        double* row = h.data() + k * n;
        for (std::size_t l = 0; l < n; ++l) row[l] = (a[l] * a[k]) * p;
        row[k] = row[k] - a[k] / m.n;
    }
    return h;
}

/// ∂²ψ/∂θ_k∂θ_l as an N × N row-major matrix.
std::vector<double> mean_phase_hessian(std::span<const double> theta) {
    const std::size_t n = theta.size();
    std::vector<double> h(n * n, 0.0);
    if (n == 0) return h;
    Means m = means(theta);
    if (m.h == 0.0) return h;
    double r = std::sqrt(m.h);
    std::vector<double> c(n), s(n);
    for_each_phase(theta, [&](std::size_t j, double cs, double sn) {
        c[j] = (m.c * cs + m.s * sn) / r;
        s[j] = (m.s * cs - m.c * sn) / r;
    });
    double q = 1.0 / (((m.n * m.n) * r) * r);
    for (std::size_t k = 0; k < n; ++k) {
        double* row = h.data() + k * n;
        for (std::size_t l = 0; l < n; ++l) row[l] = -(s[l] * c[k] + c[l] * s[k]) * q;
        row[k] = s[k] / (r * m.n) + row[k];
    }
    return h;
}

namespace {

/// The checks shared by all six functions: contiguity, then finiteness.
std::span<const double> checked_theta(const ArrayF64& theta) {
    auto view = validation::validate_contiguous_slice(theta, "theta");
    validation::require_finite_values(view, "theta");
    return view;
}

/// Allocates the N × N result with overflow-checked size.
std::size_t square_size(std::size_t n) {
    std::size_t nn;
    if (!checked_mul(n, n, nn)) throw std::bad_alloc();
    return nn;
}

double py_order_parameter(const ArrayF64& theta) { return order_parameter(checked_theta(theta)); }

NdArray<double> py_order_parameter_gradient(const ArrayF64& theta) {
    return array1<double>(order_parameter_gradient(checked_theta(theta)));
}

NdArray<double> py_order_parameter_hessian(const ArrayF64& theta) {
    auto view = checked_theta(theta);
    square_size(view.size());
    return array2<double>(order_parameter_hessian(view), view.size(), view.size());
}

double py_mean_phase(const ArrayF64& theta) { return mean_phase(checked_theta(theta)); }

NdArray<double> py_mean_phase_gradient(const ArrayF64& theta) {
    return array1<double>(mean_phase_gradient(checked_theta(theta)));
}

NdArray<double> py_mean_phase_hessian(const ArrayF64& theta) {
    auto view = checked_theta(theta);
    square_size(view.size());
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

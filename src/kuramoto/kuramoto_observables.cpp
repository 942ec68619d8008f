// Order parameter and mean phase of a Kuramoto ensemble with their
// gradients and Hessians (contracts in the header).
#include "kuramoto/kuramoto_observables.hpp"

#include <cmath>
#include <cstddef>

#include "core/sizes.hpp"

namespace oqe::kuramoto_observables {

namespace {

struct PhaseSums {
    double s = 0.0;  // Σ sin θ_j
    double c = 0.0;  // Σ cos θ_j
};

// The harmonic m scales each angle as θ_j · m; θ · 1.0 is θ exactly, so the
// plain observables pass m = 1 and round as if no factor were there.
PhaseSums phase_sums(std::span<const double> theta, double m = 1.0) noexcept {
    PhaseSums sums;
    for (double t : theta) {
        double sn, cs;
        ::sincos(t * m, &sn, &cs);
        sums.s += sn;
        sums.c += cs;
    }
    return sums;
}

/// Means C̄, S̄ and h = C̄² + S̄² of a non-empty phase vector, with the
/// cos φ_j and sin φ_j they were summed from: the derivatives' second pass
/// reads them instead of evaluating them again (same values, half the calls).
struct Means {
    double n, c, s, h;
    std::vector<double> cos, sin;
};

Means means(std::span<const double> theta, double m) {
    Means mm{static_cast<double>(theta.size()), 0.0, 0.0, 0.0,
             std::vector<double>(theta.size()), std::vector<double>(theta.size())};
    PhaseSums sums;
    for (std::size_t j = 0; j < theta.size(); ++j) {
        ::sincos(theta[j] * m, &mm.sin[j], &mm.cos[j]);
        sums.s += mm.sin[j];
        sums.c += mm.cos[j];
    }
    mm.c = sums.c / mm.n;
    mm.s = sums.s / mm.n;
    mm.h = mm.c * mm.c + mm.s * mm.s;
    return mm;
}

/// Calls f(j, cos φ_j, sin φ_j) for each phase in ascending order.
template <class F>
void for_each_phase(const Means& m, F&& f) {
    for (std::size_t j = 0; j < m.cos.size(); ++j) f(j, m.cos[j], m.sin[j]);
}

/// `zeros` (N or N² zero values) left as it is for N = 0 or the incoherent
/// state h = 0 of the harmonic m, else handed to fill(means, values) first.
template <class Fill>
std::vector<double> when_coherent(std::span<const double> theta, std::vector<double> zeros,
                                  Fill&& fill, double harmonic = 1.0) {
    if (theta.empty()) return zeros;
    Means m = means(theta, harmonic);
    if (m.h == 0.0) return zeros;
    fill(m, zeros);
    return zeros;
}

/// Row k of the N × N matrix h, k ascending: h_kl = entry(k, l) for
/// ascending l, then h_kk = diagonal(k, h_kk).
template <class Entry, class Diagonal>
void fill_rows(std::vector<double>& h, std::size_t n, Entry&& entry, Diagonal&& diagonal) {
    for (std::size_t k = 0; k < n; ++k) {
        double* row = h.data() + k * n;
        for (std::size_t l = 0; l < n; ++l) row[l] = entry(k, l);
        row[k] = diagonal(k, row[k]);
    }
}

}  // namespace

double order_parameter(std::span<const double> theta) noexcept {
    PhaseSums sums = phase_sums(theta);
    if (theta.empty()) return 0.0 / 0.0;
    return std::sqrt(sums.c * sums.c + sums.s * sums.s) / static_cast<double>(theta.size());
}

double mean_phase(std::span<const double> theta) noexcept {
    if (theta.empty()) return 0.0;
    PhaseSums sums = phase_sums(theta);
    return std::atan2(sums.s, sums.c);
}

std::vector<double> order_parameter_gradient(std::span<const double> theta) {
    return when_coherent(theta, std::vector<double>(theta.size(), 0.0), [&](const Means& m, auto& g) {
        double f = 1.0 / (std::sqrt(m.h) * m.n);
        for_each_phase(m, [&](std::size_t j, double cs, double sn) { g[j] = (m.s * cs - m.c * sn) * f; });
    });
}

std::vector<double> mean_phase_gradient(std::span<const double> theta) {
    return when_coherent(theta, std::vector<double>(theta.size(), 0.0), [&](const Means& m, auto& g) {
        double r = std::sqrt(m.h);
        double f = 1.0 / ((m.n * r) * r);
        for_each_phase(m, [&](std::size_t j, double cs, double sn) { g[j] = (m.c * cs + m.s * sn) * f; });
    });
}

std::vector<double> order_parameter_hessian(std::span<const double> theta) {
    const std::size_t n = theta.size();
    return when_coherent(theta, result_buffer<double>(n, n), [&](const Means& m, auto& h) {
        double r = std::sqrt(m.h);
        std::vector<double> a(n);
        for_each_phase(m, [&](std::size_t j, double cs, double sn) { a[j] = (m.c * cs + m.s * sn) / r; });
        double p = 1.0 / ((m.n * m.n) * r);
        fill_rows(h, n, [&](std::size_t k, std::size_t l) { return (a[l] * a[k]) * p; },
                  [&](std::size_t k, double d) { return d - a[k] / m.n; });
    });
}

std::vector<double> mean_phase_hessian(std::span<const double> theta) {
    const std::size_t n = theta.size();
    return when_coherent(theta, result_buffer<double>(n, n), [&](const Means& m, auto& h) {
        double r = std::sqrt(m.h);
        std::vector<double> c(n), s(n);
        for_each_phase(m, [&](std::size_t j, double cs, double sn) {
            c[j] = (m.c * cs + m.s * sn) / r;
            s[j] = (m.s * cs - m.c * sn) / r;
        });
        double q = 1.0 / (((m.n * m.n) * r) * r);
        fill_rows(h, n, [&](std::size_t k, std::size_t l) { return -(s[l] * c[k] + c[l] * s[k]) * q; },
                  [&](std::size_t k, double d) { return s[k] / (r * m.n) + d; });
    });
}

// The Daido kernels follow the plain ones with φ_j = θ_j · m; where their
// groupings differ (the factors m and m · m, the mode-phase gradient's h
// without a square root, the sign carried by Q) the difference is theirs.

double daido_order_parameter(std::span<const double> theta, double m) noexcept {
    if (theta.empty()) return 0.0;
    PhaseSums sums = phase_sums(theta, m);
    return std::sqrt(sums.c * sums.c + sums.s * sums.s) / static_cast<double>(theta.size());
}

double daido_mode_phase(std::span<const double> theta, double m) noexcept {
    if (theta.empty()) return 0.0;
    PhaseSums sums = phase_sums(theta, m);
    return std::atan2(sums.s, sums.c);
}

std::vector<double> daido_order_parameter_gradient(std::span<const double> theta, double m) {
    return when_coherent(theta, std::vector<double>(theta.size(), 0.0), [&](const Means& mm, auto& g) {
        double f = m / (std::sqrt(mm.h) * mm.n);
        for_each_phase(mm, [&](std::size_t j, double cs, double sn) { g[j] = (mm.s * cs - mm.c * sn) * f; });
    }, m);
}

std::vector<double> daido_mode_phase_gradient(std::span<const double> theta, double m) {
    return when_coherent(theta, std::vector<double>(theta.size(), 0.0), [&](const Means& mm, auto& g) {
        double f = m / (mm.h * mm.n);
        for_each_phase(mm, [&](std::size_t j, double cs, double sn) { g[j] = (mm.c * cs + mm.s * sn) * f; });
    }, m);
}

std::vector<double> daido_order_parameter_hessian(std::span<const double> theta, double m) {
    const std::size_t n = theta.size();
    return when_coherent(theta, result_buffer<double>(n, n), [&](const Means& mm, auto& h) {
        double r = std::sqrt(mm.h);
        std::vector<double> a(n);
        for_each_phase(mm, [&](std::size_t j, double cs, double sn) { a[j] = (mm.c * cs + mm.s * sn) / r; });
        double p = (m * m) / ((mm.n * mm.n) * r);
        fill_rows(h, n, [&](std::size_t k, std::size_t l) { return (a[l] * a[k]) * p; },
                  [&](std::size_t k, double d) { return d - (a[k] * (m * m)) / mm.n; });
    }, m);
}

std::vector<double> daido_mode_phase_hessian(std::span<const double> theta, double m) {
    const std::size_t n = theta.size();
    return when_coherent(theta, result_buffer<double>(n, n), [&](const Means& mm, auto& h) {
        double r = std::sqrt(mm.h);
        std::vector<double> c(n), s(n);
        for_each_phase(mm, [&](std::size_t j, double cs, double sn) {
            c[j] = (mm.c * cs + mm.s * sn) / r;
            s[j] = (mm.s * cs - mm.c * sn) / r;
        });
        double q = -(m * m) / (((mm.n * mm.n) * r) * r);
        double d = (m * m) / (r * mm.n);
        fill_rows(h, n, [&](std::size_t k, std::size_t l) { return (s[l] * c[k] + c[l] * s[k]) * q; },
                  [&](std::size_t k, double hkk) { return s[k] * d + hkk; });
    }, m);
}

}  // namespace oqe::kuramoto_observables

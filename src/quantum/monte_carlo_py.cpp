// Classical XY model on a weighted coupling graph, simulated with
// single-angle Metropolis updates: thermal averages of the total energy
// −Σ_{i<j} K_ij cos(θ_i − θ_j), the order parameter |Σ e^{iθ}| / n and the
// helicity modulus (<C> − β<S²>) / n.
//
// All randomness comes from one SeededGenerator, drawn in a fixed order:
// n draws for the initial angles, then per update one draw for the
// proposal and a second one only when the proposal does not lower the
// energy. Angles are never wrapped.
#include <cmath>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "frame/binding.hpp"
#include "core/seeded_generator.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"

namespace oqe::monte_carlo {

namespace {

constexpr double two_pi = 6.283185307179586;  // twice the double nearest π
constexpr double coupling_floor = 1e-15;

/// One pass of Metropolis updates over i = 0 … n−1, each seeing the angles
/// already updated in this pass.
void sweep(std::vector<double>& theta, std::span<const double> k, double beta,
           SeededGenerator& rng) {
    const std::size_t n = theta.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double old = theta[i];
        const double p = old + (rng.draw_unit() - 0.5) * two_pi;
        const double* row = k.data() + i * n;
        double delta_e = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const double kij = row[j];
            if (std::fabs(kij) > coupling_floor)
                delta_e = delta_e - kij * (std::cos(p - theta[j]) - std::cos(old - theta[j]));
        }
        if (delta_e < 0.0 || std::exp(-beta * delta_e) > rng.draw_unit()) theta[i] = p;
    }
}

struct Sums {
    double energy = 0.0, order = 0.0, cos_term = 0.0, sin_sq_term = 0.0;
};

/// Adds one measurement of the current angles to the running sums.
void measure(const std::vector<double>& theta, std::span<const double> k, Sums& sums) {
    const std::size_t n = theta.size();
    double e = 0.0, c_sum = 0.0, s_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const double kij = k[i * n + j];
            if (!(std::fabs(kij) > coupling_floor)) continue;
            double s, c;
            ::sincos(theta[j] - theta[i], &s, &c);
            e = e - c * kij;
            c_sum = c_sum + c * kij;
            s_sum = s_sum + s * kij;
        }
    double sin_total = 0.0, cos_total = 0.0;
    for (double t : theta) {
        double s, c;
        ::sincos(t, &s, &c);
        sin_total += s;
        cos_total += c;
    }
    const double r = std::sqrt(cos_total * cos_total + sin_total * sin_total) /
                     static_cast<double>(n);
    sums.energy += e;
    sums.order += r;
    sums.cos_term += c_sum;
    sums.sin_sq_term += s_sum * s_sum;
}

}  // namespace

struct Averages {
    double energy, order_parameter, helicity_modulus;
};

/// Runs n_thermalize unmeasured sweeps, then n_measure sweeps each followed
/// by a measurement, from angles drawn uniformly in [0, 2π). k is the
/// n × n coupling matrix, row-major, non-negative; n_measure > 0.
Averages mc_xy_simulate(std::span<const double> k, std::size_t n, double temperature,
                        std::uint64_t n_thermalize, std::uint64_t n_measure, std::uint64_t seed) {
    const double beta = temperature > 1e-15 ? 1.0 / temperature : 1e15;
    SeededGenerator rng(seed);
    std::vector<double> theta(n);
    for (double& t : theta) t = rng.draw_unit() * two_pi;
    for (std::uint64_t s = 0; s < n_thermalize; ++s) sweep(theta, k, beta, rng);
    Sums sums;
    for (std::uint64_t s = 0; s < n_measure; ++s) {
        sweep(theta, k, beta, rng);
        measure(theta, k, sums);
    }
    const double m = static_cast<double>(n_measure);
    const double count = static_cast<double>(n);
    return {sums.energy / m, sums.order / m,
            ((sums.cos_term / m) - (beta * sums.sin_sq_term) / m) / count};
}

namespace {

std::tuple<double, double, double> py_mc_xy_simulate(const ArrayF64& k_flat_arr, std::uint64_t n,
                                                     double temperature,
                                                     std::uint64_t n_thermalize,
                                                     std::uint64_t n_measure, std::uint64_t seed) {
    validation::validate_n(n, "n");
    validation::validate_positive_finite("temperature", temperature);
    validation::validate_n(n_measure, "n_measure");
    auto k_flat = validation::validate_contiguous_slice(k_flat_arr, "k_flat");
    validation::validate_flat_square(k_flat.size(), n, "k_flat");
    validation::validate_finite(k_flat, "k_flat");
    for (std::size_t e = 0; e < k_flat.size(); ++e)
        if (k_flat[e] < 0.0) fail("k_flat[{}] must be non-negative, got {}", e, k_flat[e]);
    Averages a = mc_xy_simulate(k_flat, static_cast<std::size_t>(n), temperature, n_thermalize,
                                n_measure, seed);
    return {a.energy, a.order_parameter, a.helicity_modulus};
}

}  // namespace

OQE_FUNCTION(mc_xy_simulate, "(k_flat, n, temperature, n_thermalize, n_measure, seed)",
             py_mc_xy_simulate,
             "Monte Carlo XY model simulation on arbitrary coupling graph.\n"
             "\n"
             "Returns (energy, order_parameter, helicity_modulus) averaged over n_measure sweeps.");

}  // namespace oqe::monte_carlo

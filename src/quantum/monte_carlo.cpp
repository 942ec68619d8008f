// Metropolis simulation of the classical XY model; see monte_carlo.hpp.
#include "quantum/monte_carlo.hpp"

#include <cmath>
#include <vector>

#include "core/seeded_generator.hpp"
#include "core/traversals.hpp"

namespace oqe::monte_carlo {

namespace {

constexpr double two_pi = 6.283185307179586;  // twice the double nearest π
// Couplings whose magnitude is at most this value count as absent, both in sweep and in measure.
// This keeps the energy change and the measured sums consistent.
constexpr double coupling_floor = 1e-15;

/// One pass of Metropolis updates over i = 0 … n−1, each seeing the angles
/// already updated in this pass.
void sweep(std::vector<double>& theta, std::span<const double> k, double beta,
           SeededGenerator& rng) {
    const std::size_t n = theta.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double old = theta[i];
        // The proposal is uniform within π of the old angle. For example, a draw of 0.75 gives old
        // + 0.25·2π = old + π/2.
        const double p = old + (rng.draw_unit() - 0.5) * two_pi;
        const double* row = k.data() + i * n;
        // Only row i enters because only θ_i moves. The sum is E(p) − E(old) for the energy −Σ
        // K_ij cos(θ_i − θ_j).
        double delta_e = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const double kij = row[j];
            if (std::fabs(kij) > coupling_floor)
                delta_e = delta_e - kij * (std::cos(p - theta[j]) - std::cos(old - theta[j]));
        }
        // The short-circuit skips the second draw whenever delta_e < 0. This fixes how many draws
        // each update consumes and so keeps a seed reproducible.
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
    // Only k[i·n + j] with i < j is read, so each pair counts once. The lower triangle of k is
    // never used by the measurement.
    for_each_pair(n, [&](std::size_t i, std::size_t j) {
        const double kij = k[i * n + j];
        if (!(std::fabs(kij) > coupling_floor)) return;
        double s, c;
        ::sincos(theta[j] - theta[i], &s, &c);
        e = e - c * kij;
        c_sum = c_sum + c * kij;
        s_sum = s_sum + s * kij;
    });
    double sin_total = 0.0, cos_total = 0.0;
    for (double t : theta) {
        double s, c;
        ::sincos(t, &s, &c);
        sin_total += s;
        cos_total += c;
    }
    // For example, all angles equal gives r = n/n = 1, and two angles π apart give 0.
    const double r = std::sqrt(cos_total * cos_total + sin_total * sin_total) /
                     static_cast<double>(n);
    sums.energy += e;
    sums.order += r;
    sums.cos_term += c_sum;
    // S is squared per measurement before summing, which yields <S²> and not <S>².
    sums.sin_sq_term += s_sum * s_sum;
}

}  // namespace

Averages mc_xy_simulate(std::span<const double> k, std::size_t n, double temperature,
                        std::uint64_t n_thermalize, std::uint64_t n_measure, std::uint64_t seed) {
    // A temperature at or below 1e-15 would make 1/temperature overflow toward infinity. β is held
    // at 1e15 instead, so uphill moves are practically never accepted.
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

}  // namespace oqe::monte_carlo

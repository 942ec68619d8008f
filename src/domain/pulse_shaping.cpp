// Pulse envelopes, mixing angles, the Lambda-system evolution and the Rabi
// fit; see pulse_shaping.hpp.
#include "domain/pulse_shaping.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"

namespace oqe::pulse_shaping {

namespace {

// Used as pi/2: the mixing angle's middle segment sweeps from theta_jump up to half_pi -
// theta_jump, and the last segment ends at half_pi.
constexpr double half_pi = 1.5707963267948966;
// tanh rounds to exactly 1 for large x, which would make z reach 1; the cap keeps z strictly below
// 1 for every finite time.
constexpr double z_cap = 0.999999999999999;
// Threshold below which z, alpha or beta counts as zero, so the series is skipped and F stays 1.
constexpr double tiny = 1e-300;
// Bounds both the number of series terms summed and the size of the ratio table; index 0 of the
// table is never read.
constexpr std::size_t max_terms = 500;

// Unlike the positive checks, this accepts zero and negative values and refuses only NaN and
// infinities.
void require_finite_scalar(std::string_view name, double value) {
    if (!validation::is_finite_bits(value)) fail("{} must be finite, got {}", name, value);
}

/// The z-free factor of term k of the series, k = 1 .. max_terms:
/// ((beta + (k-1))·(alpha + (k-1))) / (k·((k-1) + c)). Every point of a call
/// multiplies by the same factors, so they are made once.
std::array<double, max_terms + 1> term_ratios(double alpha, double beta, double c) noexcept {
    // r[0] is left at zero and never read, because the loop and the series both start at k = 1.
    std::array<double, max_terms + 1> r{};
    for (std::size_t k = 1; k <= max_terms; ++k) {
        const double km1 = static_cast<double>(k - 1);
        // For alpha = 1, beta = 2 (so c = 2): k = 1 gives (2·1)/(1·2) = 1 and k = 2 gives
        // (3·2)/(2·3) = 1. When km1 + c is zero the ratio is infinite or NaN, and that passes into
        // the result without an error.
        r[k] = ((beta + km1) * (alpha + km1)) / (static_cast<double>(k) * (km1 + c));
    }
    return r;
}

double envelope_at(double t, double gamma_width, bool trivial_parameters,
                   const std::array<double, max_terms + 1>& ratio) noexcept {
    // x = 0 gives tanh 0 = 0, so z = 0.5; large negative x drives z toward 0, large positive x
    // toward the cap.
    const double x = t * gamma_width;
    const double z = std::min((std::tanh(x) + 1.0) * 0.5, z_cap);
    double f = 1.0;
    // The series runs only when z is not near zero and neither parameter is near zero; otherwise f
    // keeps its value of 1.
    if (!(std::fabs(z) < tiny) && !trivial_parameters) {
        double s = 1.0;
        double u = 1.0;
        // s holds the partial sum and u the latest term; both start at 1, which is term 0 of the
        // series.
        for (std::size_t k = 1; k <= max_terms; ++k) {
            // Each term is the previous one times the precomputed ratio and z, so no powers or
            // factorials are formed.
            u = (ratio[k] * z) * u;
            s = s + u;
            // The term u has already been added when this test runs, so the sum includes the first
            // term that is small relative to it.
            if (std::fabs(s) * 1e-15 > std::fabs(u)) break;
        }
        f = s;
    }
    // Multiplies by sech x, which is 1 at x = 0 and falls toward 0 on both sides.
    return (1.0 / std::cosh(x)) * f;
}

}  // namespace

void check_envelope_parameters(double alpha, double beta, double gamma_width) {
    validation::validate_positive_finite("gamma_width", gamma_width);
    require_finite_scalar("alpha", alpha);
    require_finite_scalar("beta", beta);
}

template <class Policy>
std::vector<double> hypergeometric_envelope(Policy policy, std::span<const double> times,
                                            double alpha, double beta, double gamma_width) {
    // c is fixed by alpha and beta, so it is computed once per call instead of once per point.
    const double c = (alpha + beta + 1.0) * 0.5;
    // The table is filled before the parallel loop and only read inside it, so every range shares
    // the same copy.
    const auto ratio = term_ratios(alpha, beta, c);
    // ratio[1] has the factor alpha·beta, so when either parameter is near zero every term past
    // the first vanishes and F = 1.
    const bool trivial = std::fabs(alpha) < tiny || std::fabs(beta) < tiny;
    auto out = result_buffer<double>(times.size());
    double* dst = out.data();
    // Each range call writes only dst[begin, end), so no two ranges touch the same entry.
    policy.for_pieces(
        times.size(),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                dst[i] = envelope_at(times[i], gamma_width, trivial, ratio);
        },
        64);
    return out;
}

// The template is defined in this file, so only these two policies can be linked from other files.
template std::vector<double> hypergeometric_envelope(parallel::Sequential, std::span<const double>,
                                                     double, double, double);
template std::vector<double> hypergeometric_envelope(parallel::OnPool, std::span<const double>,
                                                     double, double, double);

void check_mixing_parameters(double t_total, double theta_jump) {
    validation::validate_positive_finite("t_total", t_total);
    validation::validate_positive_finite("theta_jump", theta_jump);
}

template <class Policy>
std::vector<double> ici_mixing_angle(Policy policy, std::span<const double> times, double t_total,
                                     double theta_jump) {
    // With T = 100: t1 = 5 and t2 = 95.
    const double t1 = 0.05 * t_total;
    const double t2 = 0.95 * t_total;
    // The middle line starts at theta_jump and ends at theta_jump + sweep = pi/2 - theta_jump, so
    // the three pieces meet without jumps.
    const double sweep = half_pi - 2.0 * theta_jump;
    const double last_start = half_pi - theta_jump;
    auto out = result_buffer<double>(times.size());
    double* dst = out.data();
    policy.for_pieces(
        times.size(),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const double t = times[i];
                double theta;
                // Times below 0 fall into this first branch and times at or past T into the last
                // one, so both ends are extrapolated linearly.
                if (t < t1)
                    theta = (t / t1) * theta_jump;
                else if (t < t2)
                    theta = sweep * ((t - t1) / (t2 - t1)) + theta_jump;
                else
                    theta = ((t - t2) / (t_total - t2)) * theta_jump + last_start;
                dst[i] = theta;
            }
        },
        4096);
    return out;
}

template std::vector<double> ici_mixing_angle(parallel::Sequential, std::span<const double>, double,
                                              double);
template std::vector<double> ici_mixing_angle(parallel::OnPool, std::span<const double>, double,
                                              double);

void check_decay_rate(double gamma) {
    // Written as a negated test so that NaN is refused as well; zero is accepted.
    if (!(gamma >= 0.0) || !validation::is_finite_bits(gamma))
        fail("{} must be finite and non-negative, got {}", "gamma", gamma);
}

void check_evolution_lengths(std::size_t n_times, std::size_t n_omega_p, std::size_t n_omega_s) {
    // Each step needs a dt from two consecutive times, so fewer than two points leave nothing to
    // evolve.
    if (n_times < 2) fail("times must have at least 2 points");
    if (n_omega_p != n_times || n_omega_s != n_times)
        fail("omega_p and omega_s must match times length");
}

std::vector<double> ici_three_level_evolution(std::span<const double> times,
                                              std::span<const double> omega_p,
                                              std::span<const double> omega_s, double gamma) {
    const std::size_t n = times.size();
    auto out = result_buffer<double>(n, 3);
    // The system starts fully in |g> with no coherences.
    double pg = 1.0, pe = 0.0, ps = 0.0;
    double ge = 0.0;  // Im rho_ge
    double gs = 0.0;  // Re rho_gs
    double es = 0.0;  // Im rho_es
    const double half_gamma = gamma * 0.5;
    out[0] = pg;
    for (std::size_t k = 1; k < n; ++k) {
        // Steps use the drives at index k, so omega_p[0] and omega_s[0] are never read.
        const double dt = times[k] - times[k - 1];
        const double wp = omega_p[k];
        const double ws = omega_s[k];
        // Every derivative reads the state at the start of the step.
        const double d_pg = gamma * pe - (2.0 * wp) * ge;
        // The three population derivatives add up to exactly zero, so the trace changes only
        // through rounding.
        const double d_pe = ((2.0 * wp) * ge - (2.0 * ws) * es) - gamma * pe;
        const double d_ps = (2.0 * ws) * es;
        // Coherences decay at half the excited-state rate.
        const double d_ge = (-(wp * (pe - pg)) + ws * gs) - half_gamma * ge;
        const double d_gs = wp * es - ws * ge;
        const double d_es = (-(wp * gs) + ws * (pe - ps)) - half_gamma * es;
        pg = pg + dt * d_pg;
        pe = pe + dt * d_pe;
        ps = ps + dt * d_ps;
        ge = ge + dt * d_ge;
        gs = gs + dt * d_gs;
        es = es + dt * d_es;
        // Dividing every entry by s restores a trace of 1 while keeping the coherences in
        // proportion to the populations.
        const double s = (pe + pg) + ps;
        // If s is at most 1e-15, which includes negative values and NaN, the step's state is kept
        // without scaling.
        if (s > 1e-15) {
            pg = pg / s;
            pe = pe / s;
            ps = ps / s;
            ge = ge / s;
            gs = gs / s;
            es = es / s;
        }
        // Row k of the (n, 3) output.
        out[3 * k] = pg;
        out[3 * k + 1] = pe;
        out[3 * k + 2] = ps;
    }
    return out;
}

void check_rabi_sweep(std::span<const double> amplitudes, std::span<const double> population) {
    if (amplitudes.size() != population.size())
        fail("amplitudes length {} != excited_population length {}", amplitudes.size(),
             population.size());
    // The parabola refinement needs a peak with a neighbour on each side, which takes at least
    // three samples.
    if (amplitudes.size() < 3) fail("amplitudes/excited_population must contain at least 3 points");
    for (std::size_t i = 1; i < amplitudes.size(); ++i)
        if (!(amplitudes[i - 1] < amplitudes[i]))
            fail("amplitudes must be strictly increasing for Rabi fit");
    for (double p : population)
        if (!(p >= 0.0 && p <= 1.0))
            fail("{} must be finite and in [0, 1], got {}", "excited_population entry", p);
}

RabiFit rabi_pi_amplitude_fit(std::span<const double> x, std::span<const double> y) noexcept {
    const std::size_t n = x.size();
    std::size_t k = 0;
    // Strict > keeps the first of several equal maxima.
    for (std::size_t i = 1; i < n; ++i)
        if (y[i] > y[k]) k = i;
    const double peak = y[k];
    double amplitude = x[k];
    // A peak at either end has no neighbour on one side, so it keeps the sampled amplitude.
    if (k > 0 && k + 1 < n) {
        const double x0 = x[k - 1], x1 = x[k], x2 = x[k + 1];
        const double y0 = y[k - 1], y1 = y[k], y2 = y[k + 1];
        // Offsets are taken from the peak sample, so the fitted parabola is y - y1 = a·d² + b·d.
        const double d0 = x0 - x1, d2 = x2 - x1;
        const double e0 = y0 - y1, e2 = y2 - y1;
        // For strictly increasing x, d0 < 0 < d2, so den is positive; the test below guards
        // against spacings too small to divide by.
        const double den = (d0 - d2) * (d0 * d2);
        if (std::fabs(den) > 1e-15) {
            // Example with x = 0, 1, 2 and y = 0.5, 1, 0.9: den = 2, a = -0.3, b = 0.2, so the
            // vertex is 1 - 0.2/(-0.6) ≈ 1.333.
            const double a = (d2 * e0 - d0 * e2) / den;
            // A near-zero a means the three points are almost on a line, which has no vertex.
            if (std::fabs(a) > 1e-15) {
                const double b = (e2 * (d0 * d0) + (y1 - y0) * (d2 * d2)) / den;
                const double vertex = x1 - b / (2.0 * a);
                // A vertex outside [x0, x2] is dropped, and the sampled amplitude stays.
                if (x0 <= vertex && vertex <= x2) amplitude = vertex;
            }
        }
    }
    double visibility = 0.0;
    if (peak > 1e-12) {
        // Example: end samples 0.1 and 0.1 with a peak of 0.9 give drop 0.8 and visibility ≈
        // 0.889.
        const double drop = (y[0] + y[n - 1]) * (-0.5) + peak;
        visibility = std::min(1.0, std::max(0.0, drop) / peak);
    }
    return {amplitude, peak, visibility};
}

}  // namespace oqe::pulse_shaping

// Stochastic gradient estimators; see stochastic_gradient.hpp.
#include "gradients/stochastic_gradient.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"

namespace oqe::stochastic_gradient {

namespace {

/// Fills the standard error and the radius from the variances on the
/// covariance diagonal.
void finish(GradientEstimate& est, std::size_t p, double z) {
    // Reads only the diagonal of the covariance, so finish must run after every variance is
    // written. Off-diagonal entries never affect the standard error or the radius.
    est.standard_error.resize(p);
    est.radius.resize(p);
    for (std::size_t j = 0; j < p; ++j) {
        // Worked example: a variance of 0.04 gives a standard error of 0.2, and with z = 1.96 a
        // radius of 0.392.
        est.standard_error[j] = std::sqrt(est.covariance[j * p + j]);
        est.radius[j] = est.standard_error[j] * z;
    }
}

}  // namespace

GradientEstimate spsa_gradient(std::span<const double> plus_values,
                               std::span<const double> minus_values, const Rows& perturbations,
                               std::span<const double> plus_variances,
                               std::span<const double> minus_variances,
                               std::span<const double> plus_shots,
                               std::span<const double> minus_shots, Mask trainable, double r,
                               double z) {
    // The repetition count comes from plus_values. Every other per-repetition span and the
    // perturbation row count are assumed to hold n entries, as checked by the caller.
    const std::size_t n = plus_values.size();
    const std::size_t p = trainable.size();
    const double two_r = r + r;
    // Equals 4r². Each sample divides f₊ − f₋ by Δ·2r with Δ = ±1, so Δ² drops out and the
    // variance of a sample is scaled by 1/(4r²).
    const double shot_scale = (4.0 * r) * r;

    // Adds up the shot-noise variance of one sample per repetition; dividing by n² later turns it
    // into the variance of the mean. Example: σ² = 1, N = 100 on both sides and r = 0.5 give 0.02
    // per repetition, so n = 2 gives 0.04.
    double shot_noise = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        shot_noise += (plus_variances[i] / plus_shots[i] + minus_variances[i] / minus_shots[i]) /
                      shot_scale;

    // Samples are kept parameter-major so each parameter's pass is contiguous.
    std::vector<double> samples(p * n, 0.0);
    // Frozen columns are skipped, so their zero perturbation is never used as a divisor and their
    // samples stay 0.0.
    for (std::size_t i = 0; i < n; ++i) {
        const double diff = plus_values[i] - minus_values[i];
        auto delta = perturbations.row(i);
        for (std::size_t j = 0; j < p; ++j)
            if (trainable[j]) samples[j * n + i] = diff / (delta[j] * two_r);
    }

    const double nf = static_cast<double>(n);
    // The product n·n is formed in 128 bits, so it cannot wrap before the conversion to double.
    const double n_squared = static_cast<double>(static_cast<unsigned __int128>(n) * n);
    GradientEstimate est;
    est.gradient.assign(p, 0.0);
    est.covariance = result_buffer<double>(p, p);
    for (std::size_t j = 0; j < p; ++j) {
        if (!trainable[j]) continue;
        const double* s = samples.data() + j * n;
        // Starting from −0.0 leaves the sign of an all −0.0 sum intact, because −0.0 + x equals x
        // for every x.
        double sum = -0.0;
        for (std::size_t i = 0; i < n; ++i) sum += s[i];
        const double mean = sum / nf;
        double spread = 0.0;
        // A single repetition has no sample variance (n − 1 would be 0), so only shot noise
        // contributes.
        if (n >= 2) {
            double sq = -0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double d = s[i] - mean;
                sq += d * d;
            }
            // The sample variance divided by n, which is the variance of the mean. Example:
            // samples 1 and 3 give mean 2, sq 2 and spread 2/(2·1) = 1.
            spread = sq / (nf * static_cast<double>(n - 1));
        }
        est.gradient[j] = mean;
        // Only the diagonal is written, so SPSA reports no cross-parameter covariance. A frozen
        // parameter keeps a 0.0 gradient.
        est.covariance[j * p + j] = shot_noise / n_squared + spread;
    }
    finish(est, p, z);
    return est;
}

GradientEstimate parameter_shift_gradient(const Rows& plus_values, const Rows& minus_values,
                                          const Rows& plus_variances, const Rows& minus_variances,
                                          const Rows& plus_shots, const Rows& minus_shots,
                                          std::span<const double> coefficients, Mask trainable,
                                          double z) {
    const std::size_t terms = plus_values.count;
    const std::size_t p = plus_values.width;
    GradientEstimate est;
    est.gradient.assign(p, 0.0);
    est.covariance = result_buffer<double>(p, p);
    for (std::size_t j = 0; j < p; ++j) {
        if (!trainable[j]) continue;
        double g = 0.0, v = 0.0;
        // Example: one term with c = 0.5, f₊ = 0.8 and f₋ = 0.2 gives g = 0.3.
        for (std::size_t s = 0; s < terms; ++s) {
            const double c = coefficients[s];
            g = (plus_values(s, j) - minus_values(s, j)) * c + g;
            // Adds c² times the variance of f₊ − f₋ for independent shot means. With c = 0.5, σ² =
            // 1 and N = 100 on both sides, this term is 0.25·0.02 = 0.005.
            v = (c * c) * (plus_variances(s, j) / plus_shots(s, j) +
                           minus_variances(s, j) / minus_shots(s, j)) +
                v;
        }
        est.gradient[j] = g;
        est.covariance[j * p + j] = v;
    }
    finish(est, p, z);
    return est;
}

GradientEstimate score_function_gradient(std::span<const double> rewards, const Rows& scores,
                                         Mask trainable, double baseline, double z) {
    const std::size_t m = rewards.size();
    const std::size_t p = scores.width;
    GradientEstimate est;
    est.covariance = result_buffer<double>(p, p);  // checks P², which bounds T² below
    // Lists the trainable indices in ascending order. The loops below work on compact positions a
    // < t and map back through active.
    std::vector<std::size_t> active;
    for (std::size_t j = 0; j < p; ++j)
        if (trainable[j]) active.push_back(j);
    const std::size_t t = active.size();

    // x[k][a] for the a-th trainable parameter, sample-major.
    std::vector<double> x(m * t);
    for (std::size_t k = 0; k < m; ++k) {
        // Example: reward 1.5 with baseline 0.5 gives d = 1.0, and each trainable score entry is
        // scaled by it.
        const double d = rewards[k] - baseline;
        auto row = scores.row(k);
        for (std::size_t a = 0; a < t; ++a) x[k * t + a] = row[active[a]] * d;
    }

    const double mf = static_cast<double>(m);
    std::vector<double> mean(t);
    for (std::size_t a = 0; a < t; ++a) {
        double sum = -0.0;
        for (std::size_t k = 0; k < m; ++k) sum += x[k * t + a];
        mean[a] = sum / mf;
    }

    // Products commute, so each upper-triangle entry equals its mirror and the
    // covariance is computed once per pair, then copied.
    const double f = 1.0 / (mf * static_cast<double>(m - 1));
    std::vector<double> cov(t * t, 0.0);
    std::vector<double> dev(t);
    // Sample-major order computes each sample's deviations once into dev and then updates only the
    // upper triangle b ≥ a.
    for (std::size_t k = 0; k < m; ++k) {
        for (std::size_t a = 0; a < t; ++a) dev[a] = x[k * t + a] - mean[a];
        for (std::size_t a = 0; a < t; ++a) {
            double* c = cov.data() + a * t;
            const double da = dev[a];
            // Example: with m = 2 and deviations +1 and −1 for one parameter, each sample adds
            // 1·1/2, so the variance is 1.
            for (std::size_t b = a; b < t; ++b) c[b] = (dev[b] * da) * f + c[b];
        }
    }

    // Frozen parameters keep a 0.0 gradient.
    est.gradient.assign(p, 0.0);
    for (std::size_t a = 0; a < t; ++a) {
        const std::size_t i = active[a];
        est.gradient[i] = mean[a];
        for (std::size_t b = a; b < t; ++b) {
            const std::size_t j = active[b];
            // Writes both mirror positions; when a == b, both writes hit the same diagonal entry.
            est.covariance[i * p + j] = cov[a * t + b];
            est.covariance[j * p + i] = cov[a * t + b];
        }
    }
    finish(est, p, z);
    return est;
}

ConfidenceInterval confidence_interval(std::span<const double> gradient,
                                       std::span<const double> standard_error, Mask trainable,
                                       double confidence_z, std::optional<double> max_standard_error,
                                       std::optional<double> max_confidence_radius) {
    const std::size_t n = gradient.size();
    ConfidenceInterval out{std::vector<double>(n), std::vector<double>(n), {}};
    for (std::size_t k = 0; k < n; ++k) {
        // Intervals are written for every parameter before the mask check, so frozen parameters
        // also get g ± s·z.
        const double radius = standard_error[k] * confidence_z;
        out.lower[k] = gradient[k] - radius;
        out.upper[k] = gradient[k] + radius;
        if (trainable[k] == 0) continue;
        // The comparisons are strict, so a value equal to its limit passes. For each parameter,
        // the standard-error message comes before the radius message.
        if (max_standard_error && standard_error[k] > *max_standard_error)
            out.exceeded.push_back(format("standard_error[{}]={} exceeds max_standard_error={}", k,
                                          standard_error[k], *max_standard_error));
        if (max_confidence_radius && radius > *max_confidence_radius)
            out.exceeded.push_back(format("confidence_radius[{}]={} exceeds max_confidence_radius={}",
                                          k, radius, *max_confidence_radius));
    }
    return out;
}

}  // namespace oqe::stochastic_gradient

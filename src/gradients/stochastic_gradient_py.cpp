// Stochastic gradient estimators over shot-averaged objective values: SPSA,
// a general parameter-shift rule and the score-function (likelihood-ratio)
// estimator. Each returns (gradient, standard error, covariance, confidence
// radius); frozen parameters of the trainable mask come out exactly zero.
//
// Sums over repetitions and samples run in index order from -0.0; the
// per-parameter accumulators of the shift rule and the covariance start at
// +0.0. Matrices are copied once into rows in logical order, vectors are
// read in place.
#include <cmath>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "frame/binding.hpp"
#include "core/sizes.hpp"
#include "gradients/qnode_metrics.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"

namespace oqe::stochastic_gradient {

using oqe::Rows;
using validation::is_finite_bits;

using Mask = std::span<const std::uint8_t>;

/// The four result arrays, each of length P except the P × P covariance.
struct GradientEstimate {
    std::vector<double> gradient;
    std::vector<double> standard_error;
    std::vector<double> covariance;  // row-major P × P
    std::vector<double> radius;
};

namespace {

/// Allocates the zero P × P covariance with overflow-checked sizes.
std::vector<double> zero_square(std::size_t p) {
    std::size_t count, bytes;
    if (!checked_mul(p, p, count) || !checked_mul(count, sizeof(double), bytes))
        throw std::bad_alloc();
    return std::vector<double>(count, 0.0);
}

/// Fills the standard error and the radius from the variances on the
/// covariance diagonal.
void finish(GradientEstimate& est, std::size_t p, double z) {
    est.standard_error.resize(p);
    est.radius.resize(p);
    for (std::size_t j = 0; j < p; ++j) {
        est.standard_error[j] = std::sqrt(est.covariance[j * p + j]);
        est.radius[j] = est.standard_error[j] * z;
    }
}

}  // namespace

// ------------------------------------------------------------------ kernels

/// SPSA over n repetitions: samples (f₊ − f₋) / (Δ · 2r), their mean, the
/// spread of the mean plus the shot-noise variance of (f₊ − f₋)/(2r)
/// averaged over repetitions. `perturbations` is n × P, validated.
GradientEstimate spsa_gradient(std::span<const double> plus_values,
                               std::span<const double> minus_values, const Rows& perturbations,
                               std::span<const double> plus_variances,
                               std::span<const double> minus_variances,
                               std::span<const double> plus_shots,
                               std::span<const double> minus_shots, Mask trainable, double r,
                               double z) {
    const std::size_t n = plus_values.size();
    const std::size_t p = trainable.size();
    const double two_r = r + r;
    const double shot_scale = (4.0 * r) * r;

    double shot_noise = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        shot_noise += (plus_variances[i] / plus_shots[i] + minus_variances[i] / minus_shots[i]) /
                      shot_scale;

    // Samples are kept parameter-major so each parameter's pass is contiguous.
    std::vector<double> samples(p * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double diff = plus_values[i] - minus_values[i];
        auto delta = perturbations.row(i);
        for (std::size_t j = 0; j < p; ++j)
            if (trainable[j]) samples[j * n + i] = diff / (delta[j] * two_r);
    }

    const double nf = static_cast<double>(n);
    const double n_squared = static_cast<double>(static_cast<unsigned __int128>(n) * n);
    GradientEstimate est;
    est.gradient.assign(p, 0.0);
    est.covariance = zero_square(p);
    for (std::size_t j = 0; j < p; ++j) {
        if (!trainable[j]) continue;
        const double* s = samples.data() + j * n;
        double sum = -0.0;
        for (std::size_t i = 0; i < n; ++i) sum += s[i];
        const double mean = sum / nf;
        double spread = 0.0;
        if (n >= 2) {
            double sq = -0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double d = s[i] - mean;
                sq += d * d;
            }
            spread = sq / (nf * static_cast<double>(n - 1));
        }
        est.gradient[j] = mean;
        est.covariance[j * p + j] = shot_noise / n_squared + spread;
    }
    finish(est, p, z);
    return est;
}

/// g_j = Σ_s c_s·(f₊[s][j] − f₋[s][j]) with variance Σ_s c_s²·(σ₊²/N₊ + σ₋²/N₋),
/// accumulated per parameter in shift-term order from +0.0. All matrices S × P.
GradientEstimate parameter_shift_gradient(const Rows& plus_values, const Rows& minus_values,
                                          const Rows& plus_variances, const Rows& minus_variances,
                                          const Rows& plus_shots, const Rows& minus_shots,
                                          std::span<const double> coefficients, Mask trainable,
                                          double z) {
    const std::size_t terms = plus_values.count;
    const std::size_t p = plus_values.width;
    GradientEstimate est;
    est.gradient.assign(p, 0.0);
    est.covariance = zero_square(p);
    for (std::size_t j = 0; j < p; ++j) {
        if (!trainable[j]) continue;
        double g = 0.0, v = 0.0;
        for (std::size_t s = 0; s < terms; ++s) {
            const double c = coefficients[s];
            g = (plus_values(s, j) - minus_values(s, j)) * c + g;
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

/// Score-function estimator over m ≥ 2 samples: the mean of score·(reward −
/// baseline) and the full covariance of that mean over the trainable entries.
GradientEstimate score_function_gradient(std::span<const double> rewards, const Rows& scores,
                                         Mask trainable, double baseline, double z) {
    const std::size_t m = rewards.size();
    const std::size_t p = scores.width;
    GradientEstimate est;
    est.covariance = zero_square(p);  // checks P², which bounds T² below
    std::vector<std::size_t> active;
    for (std::size_t j = 0; j < p; ++j)
        if (trainable[j]) active.push_back(j);
    const std::size_t t = active.size();

    // x[k][a] for the a-th trainable parameter, sample-major.
    std::vector<double> x(m * t);
    for (std::size_t k = 0; k < m; ++k) {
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
    for (std::size_t k = 0; k < m; ++k) {
        for (std::size_t a = 0; a < t; ++a) dev[a] = x[k * t + a] - mean[a];
        for (std::size_t a = 0; a < t; ++a) {
            double* c = cov.data() + a * t;
            const double da = dev[a];
            for (std::size_t b = a; b < t; ++b) c[b] = (dev[b] * da) * f + c[b];
        }
    }

    est.gradient.assign(p, 0.0);
    for (std::size_t a = 0; a < t; ++a) {
        const std::size_t i = active[a];
        est.gradient[i] = mean[a];
        for (std::size_t b = a; b < t; ++b) {
            const std::size_t j = active[b];
            est.covariance[i * p + j] = cov[a * t + b];
            est.covariance[j * p + i] = cov[a * t + b];
        }
    }
    finish(est, p, z);
    return est;
}

// ------------------------------------------------------------- validation

namespace {

bool is_count(double x) noexcept { return x > 0.0 && x == std::nearbyint(x); }

void ensure_finite_vector(std::span<const double> v, std::string_view name) {
    if (v.empty()) fail("{} must be non-empty", name);
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!is_finite_bits(v[i])) fail("{}[{}] must be finite, got {}", name, i, v[i]);
}

void validate_shot_vector(std::span<const double> v, std::string_view name) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!is_count(v[i])) fail("{}[{}] must be a positive integer count, got {}", name, i, v[i]);
}

void validate_variance_vector(std::span<const double> v, std::string_view name) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] < 0.0) fail("{}[{}] must be non-negative, got {}", name, i, v[i]);
}

std::pair<std::size_t, std::size_t> ensure_finite_matrix(const Rows& rows, std::string_view name) {
    if (rows.count == 0) fail("{} must have at least one shift term", name);
    if (rows.width == 0) fail("{} must have at least one parameter column", name);
    for (std::size_t i = 0; i < rows.count; ++i) {
        auto row = rows.row(i);
        for (std::size_t j = 0; j < row.size(); ++j)
            if (!is_finite_bits(row[j]))
                fail("{}[{}][{}] must be finite, got {}", name, i, j, row[j]);
    }
    return {rows.count, rows.width};
}

void ensure_same_shape(const Rows& rows, std::string_view name, std::size_t r, std::size_t c) {
    auto [rr, cc] = ensure_finite_matrix(rows, name);
    if (rr != r || cc != c) fail("{} shape must be ({}, {}), got ({}, {})", name, r, c, rr, cc);
}

void validate_shots(const Rows& rows, std::string_view name) {
    for (std::size_t i = 0; i < rows.count; ++i)
        for (std::size_t j = 0; j < rows.width; ++j)
            if (!is_count(rows(i, j)))
                fail("{}[{}][{}] must be a positive integer count, got {}", name, i, j, rows(i, j));
}

void validate_variances(const Rows& rows, std::string_view name) {
    for (std::size_t i = 0; i < rows.count; ++i)
        for (std::size_t j = 0; j < rows.width; ++j)
            if (rows(i, j) < 0.0)
                fail("{}[{}][{}] must be non-negative, got {}", name, i, j, rows(i, j));
}

void validate_confidence_z(double z) {
    if (!(z > 0.0) || !is_finite_bits(z))
        fail("confidence_z must be a finite positive value, got {}", z);
}

// ---------------------------------------------------------------- wrappers

using Result = std::tuple<NdArray<double>, NdArray<double>, NdArray<double>, NdArray<double>>;

Result to_result(GradientEstimate&& est) {
    const std::size_t p = est.gradient.size();
    return {array1<double>(std::move(est.gradient)), array1<double>(std::move(est.standard_error)),
            qnode_metrics::nested_to_array2(Rows{std::move(est.covariance), p, p}),
            array1<double>(std::move(est.radius))};
}

Result py_spsa_gradient_native(const ArrayF64& plus_values, const ArrayF64& minus_values,
                               const ArrayF64_2& perturbations, const ArrayF64& plus_variances,
                               const ArrayF64& minus_variances, const ArrayF64& plus_shots,
                               const ArrayF64& minus_shots, const ArrayBool& trainable,
                               double perturbation_radius, double confidence_z) {
    Rows delta = qnode_metrics::read_array2_rows(perturbations);
    auto pv = plus_values.contiguous();
    auto mv = minus_values.contiguous();
    auto pvar = plus_variances.contiguous();
    auto mvar = minus_variances.contiguous();
    auto ps = plus_shots.contiguous();
    auto ms = minus_shots.contiguous();
    auto mask = trainable.contiguous();

    ensure_finite_vector(pv, "plus_values");
    ensure_finite_vector(mv, "minus_values");
    const std::size_t n = pv.size();
    if (mv.size() != n) fail("minus_values length must match plus_values length: {} != {}", mv.size(), n);
    if (delta.count != n) fail("perturbation row count must match repetitions: {} != {}", delta.count, n);
    const double r = perturbation_radius;
    if (!(r > 0.0) || !is_finite_bits(r))
        fail("perturbation_radius must be a finite positive value, got {}", r);
    validate_confidence_z(confidence_z);
    if (mask.empty()) fail("trainable mask must be non-empty");
    const std::size_t p = mask.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto row = delta.row(i);
        if (row.size() != p)
            fail("perturbation row {} width must match trainable mask: {} != {}", i, row.size(), p);
        for (std::size_t j = 0; j < p; ++j) {
            const double v = row[j];
            if (!is_finite_bits(v)) fail("perturbations[{}][{}] must be finite, got {}", i, j, v);
            if (mask[j]) {
                if (std::fabs(v) != 1.0)
                    fail("trainable perturbations[{}][{}] must be +/-1, got {}", i, j, v);
            } else if (v != 0.0) {
                fail("frozen perturbations[{}][{}] must be 0, got {}", i, j, v);
            }
        }
    }
    ensure_finite_vector(pvar, "plus_variances");
    ensure_finite_vector(mvar, "minus_variances");
    ensure_finite_vector(ps, "plus_shots");
    validate_shot_vector(ps, "plus_shots");
    ensure_finite_vector(ms, "minus_shots");
    validate_shot_vector(ms, "minus_shots");
    for (auto [v, name] : {std::pair{pvar, "plus_variances"}, std::pair{mvar, "minus_variances"},
                           std::pair{ps, "plus_shots"}, std::pair{ms, "minus_shots"}})
        if (v.size() != n) fail("{} length must match repetitions: {} != {}", name, v.size(), n);
    validate_variance_vector(pvar, "plus_variances");
    validate_variance_vector(mvar, "minus_variances");

    return to_result(spsa_gradient(pv, mv, delta, pvar, mvar, ps, ms, mask, r, confidence_z));
}

Result py_parameter_shift_gradient_uncertainty_native(
    const ArrayF64_2& plus_values, const ArrayF64_2& minus_values, const ArrayF64_2& plus_variances,
    const ArrayF64_2& minus_variances, const ArrayF64_2& plus_shots, const ArrayF64_2& minus_shots,
    const ArrayF64& coefficients, const ArrayBool& trainable, double confidence_z) {
    Rows pv = qnode_metrics::read_array2_rows(plus_values);
    Rows mv = qnode_metrics::read_array2_rows(minus_values);
    Rows pvar = qnode_metrics::read_array2_rows(plus_variances);
    Rows mvar = qnode_metrics::read_array2_rows(minus_variances);
    Rows ps = qnode_metrics::read_array2_rows(plus_shots);
    Rows ms = qnode_metrics::read_array2_rows(minus_shots);
    auto coef = coefficients.contiguous();
    auto mask = trainable.contiguous();

    auto [s, p] = ensure_finite_matrix(pv, "plus_values");
    ensure_same_shape(mv, "minus_values", s, p);
    ensure_same_shape(pvar, "plus_variances", s, p);
    ensure_same_shape(mvar, "minus_variances", s, p);
    ensure_same_shape(ps, "plus_shots", s, p);
    ensure_same_shape(ms, "minus_shots", s, p);
    if (coef.size() != s)
        fail("coefficients length must match shift term count: {} != {}", coef.size(), s);
    if (mask.size() != p)
        fail("trainable length must match parameter count: {} != {}", mask.size(), p);
    for (std::size_t i = 0; i < coef.size(); ++i)
        if (!is_finite_bits(coef[i])) fail("coefficients[{}] must be finite, got {}", i, coef[i]);
    validate_confidence_z(confidence_z);
    validate_variances(pvar, "plus_variances");
    validate_variances(mvar, "minus_variances");
    validate_shots(ps, "plus_shots");
    validate_shots(ms, "minus_shots");

    return to_result(parameter_shift_gradient(pv, mv, pvar, mvar, ps, ms, coef, mask, confidence_z));
}

Result py_score_function_gradient_native(const ArrayF64& rewards, const ArrayF64_2& score_vectors,
                                         const ArrayBool& trainable, double baseline,
                                         double confidence_z) {
    Rows scores = qnode_metrics::read_array2_rows(score_vectors);
    auto rw = rewards.contiguous();
    auto mask = trainable.contiguous();

    ensure_finite_vector(rw, "rewards");
    if (rw.size() < 2) fail("score-function estimator requires at least two rewards");
    auto [rows, p] = ensure_finite_matrix(scores, "score_vectors");
    if (rows != rw.size())
        fail("score_vectors row count must match rewards length: {} != {}", rows, rw.size());
    if (mask.size() != p)
        fail("trainable length must match parameter count: {} != {}", mask.size(), p);
    bool any = false;
    for (auto b : mask) any = any || b != 0;
    if (!any) fail("score-function estimator requires at least one trainable parameter");
    if (!is_finite_bits(baseline)) fail("baseline must be finite, got {}", baseline);
    validate_confidence_z(confidence_z);

    return to_result(score_function_gradient(rw, scores, mask, baseline, confidence_z));
}

}  // namespace

OQE_FUNCTION(spsa_gradient_native,
             "(plus_values, minus_values, perturbations, plus_variances, minus_variances, "
             "plus_shots, minus_shots, trainable, perturbation_radius, "
             "confidence_z=1.959963984540054)",
             py_spsa_gradient_native, "");

OQE_FUNCTION(parameter_shift_gradient_uncertainty_native,
             "(plus_values, minus_values, plus_variances, minus_variances, plus_shots, "
             "minus_shots, coefficients, trainable, confidence_z=1.959963984540054)",
             py_parameter_shift_gradient_uncertainty_native, "");

OQE_FUNCTION(score_function_gradient_native,
             "(rewards, score_vectors, trainable, baseline=0.0, confidence_z=1.959963984540054)",
             py_score_function_gradient_native, "");

}  // namespace oqe::stochastic_gradient

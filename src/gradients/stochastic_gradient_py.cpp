// Python bindings of the stochastic gradient estimators
// (stochastic_gradient.hpp). Matrices are copied once into rows in logical
// order, vectors are read in place.
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/private_copy.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "gradients/checks.hpp"
#include "gradients/stochastic_gradient.hpp"

namespace oqe::stochastic_gradient {

using validation::is_finite_bits;

namespace {

// True only for positive whole numbers. Example: 100.0 passes while 0.0 and 0.5 fail. NaN fails
// both comparisons, but +inf would pass, so finiteness must be checked first.
bool is_count(double x) noexcept { return x > 0.0 && x == std::nearbyint(x); }

// An empty vector is refused before any element is examined.
void ensure_finite_vector(std::span<const double> v, std::string_view name) {
    if (v.empty()) fail("{} must be non-empty", name);
    gradients::require_finite_elements(v, name);
}

// Relies on an earlier finiteness check, since +inf satisfies is_count.
void validate_shot_vector(std::span<const double> v, std::string_view name) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!is_count(v[i])) fail("{}[{}] must be a positive integer count, got {}", name, i, v[i]);
}

// The comparison is false for NaN and for −0.0, so both pass here; finiteness has to come from
// ensure_finite_vector.
void validate_variance_vector(std::span<const double> v, std::string_view name) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] < 0.0) fail("{}[{}] must be non-negative, got {}", name, i, v[i]);
}

// Refuses zero rows or zero columns before the finiteness scan, and returns the shape as (rows,
// columns).
std::pair<std::size_t, std::size_t> ensure_finite_matrix(const Rows& rows, std::string_view name) {
    if (rows.count == 0) fail("{} must have at least one shift term", name);
    if (rows.width == 0) fail("{} must have at least one parameter column", name);
    gradients::require_finite_entries(rows.all(), rows.width, name);
    return {rows.count, rows.width};
}

// Finiteness is checked before the shape, so a non-finite entry in a matrix of the wrong shape
// reports the finiteness error.
void ensure_same_shape(const Rows& rows, std::string_view name, std::size_t r, std::size_t c) {
    auto [rr, cc] = ensure_finite_matrix(rows, name);
    if (rr != r || cc != c) fail("{} shape must be ({}, {}), got ({}, {})", name, r, c, rr, cc);
}

// Same rule as validate_shot_vector, applied entry by entry. Finiteness must already hold.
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
    // The negated comparison also rejects NaN.
    if (!(z > 0.0) || !is_finite_bits(z))
        fail("confidence_z must be a finite positive value, got {}", z);
}

using Result = std::tuple<NdArray<double>, NdArray<double>, NdArray<double>, NdArray<double>>;

Result to_result(GradientEstimate&& est) {
    // The size is read before any move, because the covariance is reshaped to p × p from the
    // gradient length.
    const std::size_t p = est.gradient.size();
    return {array1<double>(std::move(est.gradient)), array1<double>(std::move(est.standard_error)),
            array2<double>(std::move(est.covariance), p, p),
            array1<double>(std::move(est.radius))};
}

Result py_spsa_gradient_native(const ArrayF64& plus_values, const ArrayF64& minus_values,
                               const ArrayF64_2& perturbations, const ArrayF64& plus_variances,
                               const ArrayF64& minus_variances, const ArrayF64& plus_shots,
                               const ArrayF64& minus_shots, const ArrayBool& trainable,
                               double perturbation_radius, double confidence_z) {
    // The perturbation matrix is copied into rows, while the vectors below are read in place.
    Rows delta = validation::read_rows(perturbations);
    auto pv = plus_values.contiguous();
    auto mv = minus_values.contiguous();
    auto pvar = plus_variances.contiguous();
    auto mvar = minus_variances.contiguous();
    auto ps = plus_shots.contiguous();
    auto ms = minus_shots.contiguous();
    // The estimator divides by the perturbations wherever the mask is set,
    // so it must see the mask that was checked against them.
    const PrivateCopy<std::uint8_t> mask = private_copy(trainable.contiguous());

    ensure_finite_vector(pv, "plus_values");
    ensure_finite_vector(mv, "minus_values");
    const std::size_t n = pv.size();
    if (mv.size() != n) fail("minus_values length must match plus_values length: {} != {}", mv.size(), n);
    if (delta.count != n) fail("perturbation row count must match repetitions: {} != {}", delta.count, n);
    const double r = perturbation_radius;
    // The estimator divides by 2r, so r must be finite and strictly positive.
    if (!(r > 0.0) || !is_finite_bits(r))
        fail("perturbation_radius must be a finite positive value, got {}", r);
    validate_confidence_z(confidence_z);
    if (mask.empty()) fail("trainable mask must be non-empty");
    // The mask length fixes the parameter count P, and every perturbation row must have this
    // width.
    const std::size_t p = mask.size();
    // Trainable entries must be exactly ±1 and frozen entries exactly 0 (−0.0 compares equal). So
    // every division by Δ in the estimator is by ±1.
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
    // Checks run in a fixed order: finiteness, then integer shots, then lengths, then variance
    // signs. Example: a short plus_shots holding 0.5 reports the count error, not the length
    // error.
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

    // The estimator receives the mask copy that was checked above, not the caller's array.
    return to_result(spsa_gradient(pv, mv, delta, pvar, mvar, ps, ms, mask, r, confidence_z));
}

Result py_parameter_shift_gradient_uncertainty_native(
    const ArrayF64_2& plus_values, const ArrayF64_2& minus_values, const ArrayF64_2& plus_variances,
    const ArrayF64_2& minus_variances, const ArrayF64_2& plus_shots, const ArrayF64_2& minus_shots,
    const ArrayF64& coefficients, const ArrayBool& trainable, double confidence_z) {
    Rows pv = validation::read_rows(plus_values);
    Rows mv = validation::read_rows(minus_values);
    Rows pvar = validation::read_rows(plus_variances);
    Rows mvar = validation::read_rows(minus_variances);
    Rows ps = validation::read_rows(plus_shots);
    Rows ms = validation::read_rows(minus_shots);
    auto coef = coefficients.contiguous();
    auto mask = trainable.contiguous();

    // plus_values fixes the shape (S, P), and all other matrices must match it exactly.
    auto [s, p] = ensure_finite_matrix(pv, "plus_values");
    ensure_same_shape(mv, "minus_values", s, p);
    ensure_same_shape(pvar, "plus_variances", s, p);
    ensure_same_shape(mvar, "minus_variances", s, p);
    ensure_same_shape(ps, "plus_shots", s, p);
    ensure_same_shape(ms, "minus_shots", s, p);
    // Each shift term needs exactly one coefficient.
    if (coef.size() != s)
        fail("coefficients length must match shift term count: {} != {}", coef.size(), s);
    if (mask.size() != p)
        fail("trainable length must match parameter count: {} != {}", mask.size(), p);
    gradients::require_finite_elements(coef, "coefficients");
    validate_confidence_z(confidence_z);
    validate_variances(pvar, "plus_variances");
    validate_variances(mvar, "minus_variances");
    // Shot counts are whole numbers of at least 1, so the estimator's divisions by them have
    // nonzero divisors.
    validate_shots(ps, "plus_shots");
    validate_shots(ms, "minus_shots");

    return to_result(parameter_shift_gradient(pv, mv, pvar, mvar, ps, ms, coef, mask, confidence_z));
}

Result py_score_function_gradient_native(const ArrayF64& rewards, const ArrayF64_2& score_vectors,
                                         const ArrayBool& trainable, double baseline,
                                         double confidence_z) {
    Rows scores = validation::read_rows(score_vectors);
    auto rw = rewards.contiguous();
    // The trainable entries size the estimator's buffers: one read.
    const PrivateCopy<std::uint8_t> mask = private_copy(trainable.contiguous());

    ensure_finite_vector(rw, "rewards");
    // The score-function estimator divides by m − 1, so fewer than two rewards are refused here.
    if (rw.size() < 2) fail("score-function estimator requires at least two rewards");
    auto [rows, p] = ensure_finite_matrix(scores, "score_vectors");
    if (rows != rw.size())
        fail("score_vectors row count must match rewards length: {} != {}", rows, rw.size());
    if (mask.size() != p)
        fail("trainable length must match parameter count: {} != {}", mask.size(), p);
    // Unlike the SPSA and shift bindings, this binding requires at least one trainable parameter.
    bool any = false;
    for (auto b : mask) any = any || b != 0;
    if (!any) fail("score-function estimator requires at least one trainable parameter");
    // Any finite baseline is accepted, including negative values.
    if (!is_finite_bits(baseline)) fail("baseline must be finite, got {}", baseline);
    validate_confidence_z(confidence_z);

    return to_result(score_function_gradient(rw, scores, mask, baseline, confidence_z));
}

// An absent limit is accepted. A present limit must be finite and strictly positive, and NaN fails
// the negated comparison.
void validate_limit(std::optional<double> limit, std::string_view name) {
    if (limit && (!(*limit > 0.0) || !is_finite_bits(*limit)))
        fail("{} must be a finite positive value, got {}", name, *limit);
}

std::tuple<NdArray<double>, NdArray<double>, std::string, List<std::string>>
py_gradient_confidence_interval_native(const ArrayF64& gradient, const ArrayF64& standard_error,
                                       const ArrayBool& trainable, double confidence_z,
                                       std::optional<double> max_standard_error,
                                       std::optional<double> max_confidence_radius) {
    auto g = gradient.contiguous();
    auto se = standard_error.contiguous();
    auto mask = trainable.contiguous();
    ensure_finite_vector(g, "gradient");
    ensure_finite_vector(se, "standard_error");
    if (se.size() != g.size())
        fail("standard_error length must match gradient length: {} != {}", se.size(), g.size());
    if (mask.size() != g.size())
        fail("trainable length must match gradient length: {} != {}", mask.size(), g.size());
    bool any = false;
    for (auto b : mask) any = any || b != 0;
    // An all-frozen mask is refused, since no parameter could then be checked against the limits.
    if (!any) fail("trainable mask must include at least one active parameter");
    validate_confidence_z(confidence_z);
    validate_limit(max_standard_error, "max_standard_error");
    validate_limit(max_confidence_radius, "max_confidence_radius");
    // Negative standard errors are refused last, after the limits have been validated.
    validate_variance_vector(se, "standard_error");

    ConfidenceInterval ci =
        confidence_interval(g, se, mask, confidence_z, max_standard_error, max_confidence_radius);
    // Reports "passed" whenever nothing was exceeded, which includes the case where no limits are
    // given.
    std::string verdict = ci.exceeded.empty() ? "passed" : "failed";
    return {array1<double>(std::move(ci.lower)), array1<double>(std::move(ci.upper)),
            std::move(verdict), List<std::string>{std::move(ci.exceeded)}};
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

// The baseline defaults to 0.0, so rewards are used unchanged unless a baseline is passed.
OQE_FUNCTION(score_function_gradient_native,
             "(rewards, score_vectors, trainable, baseline=0.0, confidence_z=1.959963984540054)",
             py_score_function_gradient_native, "");

OQE_FUNCTION(gradient_confidence_interval_native,
             "(gradient, standard_error, trainable, confidence_z=1.959963984540054, "
             "max_standard_error=None, max_confidence_radius=None)",
             py_gradient_confidence_interval_native, "");

}  // namespace oqe::stochastic_gradient

// Python bindings of the symmetry-decay fit and GUESS (symmetry_decay.hpp).
#include <tuple>

#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "gradients/symmetry_decay.hpp"

namespace oqe::symmetry_decay {

namespace {

// Checks run in a fixed order: s_ideal, the layout of both arrays, their finiteness, then their
// equal length. So a NaN in noise_scales is reported before a length mismatch. Of the DecayFit,
// only alpha and fit_residual reach Python.
std::tuple<double, double> py_fit_symmetry_decay(double s_ideal, const ArrayF64& noisy_values,
                                                 const ArrayF64& noise_scales) {
    check_s_ideal(s_ideal);
    auto v = validation::validate_contiguous_slice(noisy_values, "noisy_values");
    auto g = validation::validate_contiguous_slice(noise_scales, "noise_scales");
    validation::validate_finite(v, "noisy_values");
    validation::validate_finite(g, "noise_scales");
    validate_equal_len(v.size(), g.size(), "noisy_values", "noise_scales");
    // Only the fit has a minimum size. Empty or single-point arrays of equal length stop here, so
    // fit_decay_inner is always given at least two pairs.
    if (v.size() < 2) fail("noisy_values and noise_scales must contain at least 2 points");
    DecayFit fit = fit_decay_inner(v, g, s_ideal);
    return {fit.alpha, fit.fit_residual};
}

// Unlike the fit, s_ideal comes third here. The scalars are checked before either array, and each
// target value is paired by index with its symmetry value.
NdArray<double> py_guess_extrapolate_batch(const ArrayF64& target_noisy,
                                           const ArrayF64& symmetry_noisy, double s_ideal,
                                           double alpha) {
    check_s_ideal(s_ideal);
    // Only finiteness is required of alpha: zero and negative exponents pass, while NaN and
    // ±infinity fail.
    if (!validation::is_finite_bits(alpha)) fail("alpha must be finite, got {}", alpha);
    auto t = validation::validate_contiguous_slice(target_noisy, "target_noisy");
    auto s = validation::validate_contiguous_slice(symmetry_noisy, "symmetry_noisy");
    validation::validate_finite(t, "target_noisy");
    validation::validate_finite(s, "symmetry_noisy");
    // No minimum length here, so two empty arrays pass every check.
    validate_equal_len(t.size(), s.size(), "target_noisy", "symmetry_noisy");
    // The batch work is handed to parallel::on_pool, and its result vector becomes a
    // one-dimensional float64 array.
    return array1<double>(guess_extrapolate(parallel::on_pool, t, s, s_ideal, alpha));
}

}  // namespace

OQE_FUNCTION(guess_extrapolate_batch, "(target_noisy, symmetry_noisy, s_ideal, alpha)",
             py_guess_extrapolate_batch,
             "Batch GUESS extrapolation: mitigate N observables in parallel.\n"
             "\n"
             "⟨O_i⟩_mit = ⟨O_i⟩_noisy × (|S_ideal / S_noisy_i|)^α\n"
             "\n"
             "Returns array of mitigated values.");

OQE_FUNCTION(fit_symmetry_decay, "(s_ideal, noisy_values, noise_scales)", py_fit_symmetry_decay,
             "Fit exponential decay α from symmetry observable measurements.\n"
             "\n"
             "Model: ⟨S⟩_g = S_ideal × exp(-α × (g - 1))\n"
             "Fit via least-squares on log-transformed ratios.\n"
             "\n"
             "Returns (alpha, fit_residual).");

}  // namespace oqe::symmetry_decay

// Symmetry-decay fit and GUESS extrapolation; see symmetry_decay.hpp.
#include "gradients/symmetry_decay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"

namespace oqe::symmetry_decay {

namespace {

// Ratios at or below the floor, including zero and negative ones, are clamped, so y stays finite
// at ln(1e-15) ≈ −34.5.
constexpr double ratio_floor = 1e-15;
constexpr double degenerate_determinant = 1e-30;
constexpr double small_symmetry = 1e-15;

}  // namespace

void check_s_ideal(double s_ideal) {
    // Only the magnitude is checked, so a negative s_ideal is accepted.
    validation::validate_positive_finite("|s_ideal|", std::fabs(s_ideal));
}

void validate_equal_len(std::size_t len_a, std::size_t len_b, std::string_view name_a,
                        std::string_view name_b) {
    if (len_a != len_b) fail("{} length {} != {} length {}", name_a, len_a, name_b, len_b);
}

DecayFit fit_decay_inner(std::span<const double> noisy_values, std::span<const double> noise_scales,
                         double s_ideal) noexcept {
    const std::size_t n = noisy_values.size();
    auto log_ratio = [&](std::size_t i) {
        const double ratio = noisy_values[i] / s_ideal;
        // A quotient of finite values that overflowed: its logarithm as the
        // difference of the operands' logarithms.
        if (ratio == std::numeric_limits<double>::infinity())
            return std::log(std::fabs(noisy_values[i])) - std::log(std::fabs(s_ideal));
        return std::log(std::max(ratio, ratio_floor));
    };
    double sy = 0.0, sx = 0.0, sxx = 0.0, sxy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = noise_scales[i] - 1.0;
        const double y = log_ratio(i);
        sy += y;
        sx += x;
        sxx += x * x;
        sxy += x * y;
    }
    const double count = static_cast<double>(n);
    // D is zero when every noise scale is equal. Example: all scales 1 give x = 0 everywhere, so D
    // = 0 and the fit is (0, 0).
    const double det = count * sxx - sx * sx;
    if (std::fabs(det) < degenerate_determinant) return {0.0, 0.0};
    // Example: scales 1 and 3 with y = 0 and −1 give sx = 2, sxx = 4, sy = −1, sxy = −2 and D = 4.
    // Then b = (−4 + 2)/4 = −0.5, a = 0 and alpha = 0.5.
    const double b = (count * sxy - sx * sy) / det;
    const double a = (sy - b * sx) / count;
    double rss = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double r = log_ratio(i) - (b * (noise_scales[i] - 1.0) + a);
        rss += r * r;
    }
    // The residual sum is divided by N, not N − 2.
    return {-b, std::sqrt(rss / count)};
}

template <class Policy>
std::vector<double> guess_extrapolate(Policy policy, std::span<const double> target,
                                      std::span<const double> symmetry, double s_ideal,
                                      double alpha) {
    auto out = result_buffer<double>(target.size());
    double* dst = out.data();
    // Each index is written exactly once inside its own piece, so the pieces are independent under
    // either policy.
    policy.for_pieces(target.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const double t = target[i];
            // A near-zero symmetry value cannot be divided by, so the target is passed through
            // unchanged.
            if (std::fabs(symmetry[i]) < small_symmetry) {
                dst[i] = t;
                continue;
            }
            // Example: s_ideal = 1, symmetry 0.5 and alpha = 0.5 give ratio 2, so the output is
            // t·√2.
            const double ratio = std::fabs(s_ideal / symmetry[i]);
            // A quotient of finite values that left the normal range (tiny or
            // huge s_ideal): the power through the difference of logarithms.
            dst[i] = std::isnormal(ratio)
                         ? t * std::pow(ratio, alpha)
                         : t * std::exp(alpha * (std::log(std::fabs(s_ideal)) -
                                                 std::log(std::fabs(symmetry[i]))));
        }
    });
    return out;
}

// Explicit instantiations for the sequential and pool policies, matching the extern declarations.
template std::vector<double> guess_extrapolate(parallel::Sequential, std::span<const double>,
                                               std::span<const double>, double, double);
template std::vector<double> guess_extrapolate(parallel::OnPool, std::span<const double>,
                                               std::span<const double>, double, double);

}  // namespace oqe::symmetry_decay

// Symmetry-based error mitigation: the decay rate of a symmetry observable
// fitted over amplified noise scales, and GUESS extrapolation of a batch of
// observables by their own measured symmetry values.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "core/parallel.hpp"

namespace oqe::symmetry_decay {

/// Refuses |s_ideal| zero or not finite: "|s_ideal| must be positive and
/// finite, got {}" with |s_ideal|.
void check_s_ideal(double s_ideal);

/// "{} length {} != {} length {}" unless len_a == len_b.
void validate_equal_len(std::size_t len_a, std::size_t len_b, std::string_view name_a,
                        std::string_view name_b);

struct DecayFit {
    double alpha = 0.0;
    double fit_residual = 0.0;
};

/// Least squares of y = ln(max(v/s_ideal, 1e-15)) on x = g - 1 (n >= 2,
/// equal lengths, checked by the caller): Σy, Σx, Σx², Σxy from +0.0 in
/// index order, D = N·Σx² - (Σx)², (0, 0) when |D| < 1e-30, else
/// alpha = -b and the RMS of the residuals y - (b·x + a), summed from +0.0.
/// A ratio that overflows to +inf has y = ln|v| - ln|s_ideal|.
DecayFit fit_decay_inner(std::span<const double> noisy_values, std::span<const double> noise_scales,
                         double s_ideal) noexcept;

/// out[i] = target[i]·pow(|s_ideal / symmetry[i]|, alpha), or target[i]
/// when |symmetry[i]| < 1e-15; one independent item per index. A ratio that
/// is not a normal number (overflowed or underflowed) gives
/// target[i]·exp(alpha·(ln|s_ideal| - ln|symmetry[i]|)).
template <class Policy>
std::vector<double> guess_extrapolate(Policy policy, std::span<const double> target,
                                      std::span<const double> symmetry, double s_ideal,
                                      double alpha);

extern template std::vector<double> guess_extrapolate(parallel::Sequential, std::span<const double>,
                                                      std::span<const double>, double, double);
extern template std::vector<double> guess_extrapolate(parallel::OnPool, std::span<const double>,
                                                      std::span<const double>, double, double);

}  // namespace oqe::symmetry_decay

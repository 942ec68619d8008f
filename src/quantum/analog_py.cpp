// Python bindings of the analog coupling compilation (analog.hpp).
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/sizes.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "quantum/analog.hpp"

namespace oqe::analog {

namespace {

/// n, then the layout, size and finiteness of k_flat.
std::span<const double> checked_couplings(const ArrayF64& k_flat_arr, std::uint64_t n) {
    // The checks run in a fixed order: n, then contiguity, then the n² length, then finiteness.
    // The first failure is the one reported.
    validation::validate_n(n, "n");
    auto k_flat = validation::validate_contiguous_slice(k_flat_arr, "k_flat");
    validation::validate_flat_square(k_flat.size(), n, "k_flat");
    validation::validate_finite(k_flat, "k_flat");
    return k_flat;
}

/// 0 < value < +inf: "{} must be finite and positive, got {}".
void require_finite_positive(std::string_view name, double value) {
    // The negated comparison rejects NaN, zero and negatives, including −0.0; is_finite_bits then
    // rejects +inf.
    if (!(value > 0.0) || !validation::is_finite_bits(value))
        fail("{} must be finite and positive, got {}", name, value);
}

/// 0 <= value < +inf, either zero passing: "{} must be finite and non-negative, got {}".
void require_finite_non_negative(std::string_view name, double value) {
    // −0.0 passes here because −0.0 >= 0.0 holds, so either signed zero is accepted as a
    // threshold.
    if (!(value >= 0.0) || !validation::is_finite_bits(value))
        fail("{} must be finite and non-negative, got {}", name, value);
}

using I64s = NdArray<std::int64_t>;
using F64s = NdArray<double>;

// The couplings are checked first, then the platform code, then the three scalars in argument
// order. The five Terms arrays are then moved out as 1-D NumPy arrays in the order rows, cols,
// strengths, phases, radii.
std::tuple<I64s, I64s, F64s, F64s, F64s> py_analog_coupling_terms(
    const ArrayF64& k_flat_arr, std::uint64_t n, std::uint64_t platform_code,
    double coupling_scale, double c6_coefficient, double zero_threshold) {
    auto k_flat = checked_couplings(k_flat_arr, n);
    // Codes 0, 1 and 2 are exactly the enumerators of Platform, so the cast below only ever sees a
    // named value.
    if (platform_code > 2) fail("platform_code must be 0, 1, or 2, got {}", platform_code);
    require_finite_positive("coupling_scale", coupling_scale);
    require_finite_positive("c6_coefficient", c6_coefficient);
    require_finite_non_negative("zero_threshold", zero_threshold);
    Terms t = analog_coupling_terms(k_flat, n, static_cast<Platform>(platform_code),
                                    coupling_scale, c6_coefficient, zero_threshold);
    // Moving the vectors hands their storage to the arrays; t is not read again.
    return {array1<std::int64_t>(std::move(t.rows)), array1<std::int64_t>(std::move(t.cols)),
            array1<double>(std::move(t.strengths)), array1<double>(std::move(t.phases)),
            array1<double>(std::move(t.radii))};
}

// analog_budget is not range-checked. A budget of 0 sends every listed coupling to the digital
// matrix, and a budget above the candidate count routes all candidates to the analog one.
std::tuple<F64s, F64s, I64s, I64s, I64s> py_hybrid_coupling_partition(
    const ArrayF64& k_flat_arr, std::uint64_t n, std::uint64_t analog_budget,
    double analog_threshold, double zero_threshold) {
    auto k_flat = checked_couplings(k_flat_arr, n);
    require_finite_non_negative("analog_threshold", analog_threshold);
    require_finite_non_negative("zero_threshold", zero_threshold);
    // n² is the length of k_flat, so both matrices fit.
    std::vector<double> analog = result_buffer<double>(k_flat.size());
    // hybrid_coupling_partition writes only the positions of listed pairs, so the other n² entries
    // returned are whatever these buffers start with.
    std::vector<double> digital = result_buffer<double>(k_flat.size());
    Partition p = hybrid_coupling_partition(k_flat, n, analog_budget, analog_threshold,
                                            zero_threshold, analog, digital);
    // Both matrices come back flat, with length n², in the row-major layout of k_flat.
    return {array1<double>(std::move(analog)), array1<double>(std::move(digital)),
            array1<std::int64_t>(std::move(p.rows)), array1<std::int64_t>(std::move(p.cols)),
            array1<std::int64_t>(std::move(p.flags))};
}

}  // namespace

// The platform codes listed in the docstring are the ones accepted by the check on platform_code
// above.
OQE_FUNCTION(analog_coupling_terms,
             "(k_flat, n, platform_code, coupling_scale, c6_coefficient, zero_threshold)",
             py_analog_coupling_terms,
             "Compile upper-triangular coupling terms for analog Kuramoto backends.\n"
             "\n"
             "Platform codes:\n"
             "- 0: neutral atoms, positive interaction strengths and Rydberg-equivalent\n"
             "  radii (c6 / coupling)^(1/6)\n"
             "- 1: circuit-QED resonators, exchange magnitudes and phases\n"
             "- 2: continuous-variable modes, beam-splitter magnitudes and phases");

// The ranking the docstring describes comes from the stable descending sort on magnitude over
// candidates gathered in pair order.
OQE_FUNCTION(hybrid_coupling_partition,
             "(k_flat, n, analog_budget, analog_threshold, zero_threshold)",
             py_hybrid_coupling_partition,
             "Split Kuramoto couplings into an analog-native block and a digital residual block.\n"
             "\n"
             "Couplings above zero_threshold and at least analog_threshold in magnitude are\n"
             "ranked by descending magnitude, then by (i, j); the first analog_budget go to\n"
             "the analog block and the remaining non-zero couplings form the digital residual.");

}  // namespace oqe::analog

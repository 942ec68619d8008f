// Arithmetic of the "var" and "std" reductions of the value-and-gradient
// replay: the corrected variance or standard deviation of all elements or
// along one axis, and the cotangent of each reduction group. Labels are
// 'var', 'var:axis:<int>:ddof:<float>' and the like ("correction" is another
// name of "ddof").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "program_ad/ir/result.hpp"
#include "program_ad/ops/reduction_shapes.hpp"

namespace oqe::program_ad::variance_reduction {

enum class MomentReduction { variance, standard_deviation };

/// "var" or "std".
std::string_view moment_word(MomentReduction kind);

struct MomentReductionSpec {
    std::optional<std::uint64_t> axis;  // normalised, below the operand's rank
    double correction = 0.0;            // zero or positive, finite
};

/// Reads `label` for the operation word `word` against the operand's rank:
/// the word alone, or the word, ':' and key/value pairs axis, ddof or
/// correction, each setting at most once. Messages carry no effect index.
Expected<MomentReductionSpec> parse_moment_reduction_metadata(std::string_view label, std::string_view word,
                                                              std::uint64_t rank);

struct Moments {
    double mean = 0.0;
    double variance = 0.0;
    double denominator = 0.0;  // n - correction
};

/// mean = (sum from -0.0) / n; variance = (sum of squared deviations from
/// -0.0) / (n - correction): two passes over the group. Refuses non-finite
/// values, a correction not below n and a variance that is negative or not
/// finite.
Expected<Moments> corrected_moments(std::uint64_t index, std::string_view word, const GroupView& values,
                                    double correction);

/// The refusal of a correction that is not below the group size `n`.
Status correction_refusal(std::uint64_t index, std::string_view word, double n, double correction);

/// The group's variance or its square root.
Expected<double> group_value(MomentReduction kind, std::uint64_t index, const GroupView& values,
                             double correction);

/// Writes the cotangent of each member into `out`: variance
/// ((x_i - mean) * (2 c)) / (n - d); standard deviation
/// ((x_i - mean) * c) / ((n - d) * sqrt(variance)), refused for a zero
/// variance. Every result must be finite, checked in member order.
Status group_cotangent(MomentReduction kind, std::uint64_t index, const GroupView& values, double c,
                       double correction, const GroupSlots& out);

/// The shape's size must equal `count`.
Status validate_source_size(MomentReduction kind, std::span<const std::uint64_t> shape, std::uint64_t count);

/// `shape` without `axis`; "{} axis {} is outside rank {}".
Expected<Dims> axis_reduction_shape(MomentReduction kind, std::span<const std::uint64_t> shape, std::uint64_t axis);

/// The checks of an axis reduction: the source's size, then its reduced
/// shape, which must equal the declared one.
Status check_axis_target(std::uint64_t index, std::span<const std::uint64_t> shape, std::uint64_t axis,
                         std::span<const std::uint64_t> declared, std::uint64_t count, MomentReduction kind);

/// One value per reduction group in group order, of a source that
/// check_axis_target accepted. The first failing group stops it.
Expected<std::vector<double>> moment_axis_values(std::uint64_t index, std::span<const std::uint64_t> shape,
                                                 std::uint64_t axis, double correction, std::span<const double> values,
                                                 MomentReduction kind);

/// The checks of an axis cotangent: the source's size, then the
/// cotangent's count against the reduced shape (only the count).
Status check_axis_cotangent(std::uint64_t index, std::span<const std::uint64_t> shape, std::uint64_t axis,
                            std::uint64_t cotangent_count, std::uint64_t count, MomentReduction kind);

/// Writes one cotangent per source element into `out` (flat order), for a
/// source and cotangent that check_axis_cotangent accepted; the first
/// failing group stops it.
Status moment_axis_cotangent(std::uint64_t index, std::span<const std::uint64_t> shape, std::uint64_t axis,
                             std::span<const double> cotangent, double correction, std::span<const double> values,
                             MomentReduction kind, std::span<double> out);

}  // namespace oqe::program_ad::variance_reduction

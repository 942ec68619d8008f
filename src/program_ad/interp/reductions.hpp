// Rules of the reductions in the value-and-gradient replay: sum, mean, prod,
// var, std, the order statistics and trapezoid forward (axis_reductions.cpp)
// and in reverse, with the cumulative reductions (reduction_reverse.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "program_ad/interp/operation_table.hpp"

namespace oqe::program_ad {

/// Reduction along the label's static axis of `source`, every output from
/// +0.0 accumulating x * weight + output in ascending source order; the
/// reduced shape must equal `declared`, and must have room in `context`.
Expected<ProgramADNumericValue> reduce_axis_values(const ArrayContext& context, std::uint64_t index,
                                                   std::string_view label, std::string_view word, double weight,
                                                   const ProgramADNumericValue& source, const Shape& declared);

/// Each source element receives its group's cotangent entry times `weight`;
/// the cotangent's shape must equal the reduced shape.
Expected<ProgramADNumericValue> expand_axis_reduction_cotangent(std::uint64_t index, std::string_view label,
                                                                std::string_view word, double weight,
                                                                const ProgramADNumericValue& source,
                                                                const ProgramADNumericValue& cotangent);

Expected<ProgramADNumericValue> array_sum(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_mean(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_prod(const ProgramADEffect& effect, ArrayContext& context);
/// var and std (`numeric_variance`, `numeric_standard_deviation`).
Expected<ProgramADNumericValue> array_moment(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_order_statistic(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_trapezoid(const ProgramADEffect& effect, ArrayContext& context);

Status reverse_sum(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_mean(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_prod(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_moment(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_order_statistic(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_trapezoid(const ProgramADEffect& effect, ReverseContext& context);
/// One output element of cumsum, cumprod or diff over scalar operands.
Status reverse_cumulative(const ProgramADEffect& effect, ReverseContext& context);

}  // namespace oqe::program_ad

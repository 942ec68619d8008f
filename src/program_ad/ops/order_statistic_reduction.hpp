// max, min, median, quantile and percentile of the value-and-gradient
// replay: linear interpolation on the sorted values of a reduction group at
// the position q (1, 0, 0.5, the 'q:<float>' metadata, or it over 100), and
// the cotangent rule that sends the cotangent to the one or two members the
// value was taken from. Groups with equal values (-0.0 and +0.0 included)
// and non-finite values are refused in both passes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "program_ad/ir/result.hpp"
#include "program_ad/ops/reduction_shapes.hpp"

namespace oqe::program_ad::order_statistic_reduction {

enum class OrderStatisticReduction { max, min, median, quantile, percentile };

/// The kind whose label equals the whole text.
std::optional<OrderStatisticReduction> from_label(std::string_view text);

/// "max", "min", "median", "quantile", "percentile".
std::string_view label_word(OrderStatisticReduction kind);

struct OrderStatisticSpec {
    OrderStatisticReduction kind = OrderStatisticReduction::max;
    std::optional<std::uint64_t> axis;  // normalised, below the operand's rank
    double q = 1.0;                     // in [0, 1]
};

/// Positions of one group's members in ascending value order: a workspace
/// of the group size that every group of one reduction reuses.
using SortOrder = std::vector<std::uint64_t>;

/// Reads the first field as the kind and the keys q and axis in any order.
Expected<OrderStatisticSpec> parse_order_statistic_operation(std::uint64_t index, std::string_view label,
                                                             std::uint64_t rank);

/// The value count must equal the shape's size and must not be zero.
Status validate_source(std::uint64_t index, std::span<const std::uint64_t> shape, std::uint64_t count);

/// `shape` without `axis`; "{} axis {} is outside rank {}".
Expected<Dims> axis_reduction_shape(OrderStatisticReduction kind, std::span<const std::uint64_t> shape,
                                    std::uint64_t axis);

/// Size with the kind's wording.
Expected<std::uint64_t> shape_size(OrderStatisticReduction kind, std::span<const std::uint64_t> shape);

/// One value per group of `layout` over `values`, in group order: with
/// finite members and no ties, p = q (n - 1), f = p - floor(p), the value is
/// (1 - f) x_lower, plus f x_upper when ceil(p) is another sorted position,
/// and must be finite. The first failing group stops it. `order` is the
/// workspace, of the group size.
Expected<std::vector<double>> order_statistic_values(std::uint64_t index, const OrderStatisticSpec& spec,
                                                     const AxisLayout& layout, std::span<const double> values,
                                                     SortOrder& order);

/// Adds, for each group in group order, (1 - f) c to its lower member's
/// entry of `out` (one per source element), then c f to the upper member's
/// when there is one; c must be finite, checked before the group's values.
/// The first failing group stops it. `cotangent` holds one entry per group.
Status order_statistic_cotangent(std::uint64_t index, const OrderStatisticSpec& spec, const AxisLayout& layout,
                                 std::span<const double> values, std::span<const double> cotangent, SortOrder& order,
                                 std::span<double> out);

}  // namespace oqe::program_ad::order_statistic_reduction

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
#include <utility>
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

/// A group member: its source flat index and value.
using Member = std::pair<std::uint64_t, double>;

/// Groups of equal length (the axis extent, or the whole operand) stored one
/// after another in group order, members in ascending source order.
struct Groups {
    std::vector<Member> members;
    std::uint64_t group_size = 0;

    std::uint64_t count() const { return group_size == 0 ? 0 : members.size() / group_size; }
    std::span<const Member> group(std::uint64_t g) const {
        return std::span<const Member>(members).subspan(g * group_size, group_size);
    }
};

struct InterpolationWeights {
    std::uint64_t lower = 0;  // position in the group
    double lower_weight = 1.0;
    bool has_upper = false;
    std::uint64_t upper = 0;
    double upper_weight = 0.0;
};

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

/// The groups along `axis`, counted by the size of `reduced`.
Expected<Groups> axis_groups(std::uint64_t index, OrderStatisticReduction kind, std::span<const std::uint64_t> shape,
                             std::uint64_t axis, std::span<const std::uint64_t> reduced,
                             std::span<const double> values);

/// The whole operand as one group.
Groups whole_group(std::span<const double> values);

/// Finite members, no ties, then p = q (n - 1): the member at sorted
/// position floor(p) with weight 1 - f, and the one at ceil(p) with weight f
/// when it is another member (f = p - floor(p)).
Expected<InterpolationWeights> interpolation_weights(std::uint64_t index, OrderStatisticReduction kind,
                                                     std::span<const Member> group, double q);

/// (1 - f) x_lower, plus f x_upper when there is an upper member; refused
/// when not finite.
Expected<double> group_value(std::uint64_t index, OrderStatisticReduction kind, std::span<const Member> group,
                             double q);

/// (lower's source index, (1 - f) c), then (upper's source index, c f) when
/// there is an upper member; c must be finite, checked first.
Expected<std::vector<std::pair<std::uint64_t, double>>> group_cotangent(std::uint64_t index,
                                                                        OrderStatisticReduction kind,
                                                                        std::span<const Member> group, double q,
                                                                        double c);

/// One value per group in group order; the first failing group stops it.
Expected<std::vector<double>> order_statistic_values(std::uint64_t index, const OrderStatisticSpec& spec,
                                                     const Groups& groups);

}  // namespace oqe::program_ad::order_statistic_reduction

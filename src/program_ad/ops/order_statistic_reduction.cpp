// Order statistics: label, groups, interpolation weights, values and
// cotangents.
#include "program_ad/ops/order_statistic_reduction.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ir/number_literal.hpp"

namespace oqe::program_ad::order_statistic_reduction {

namespace {

// The table is built on first use and indexed by the enum's value, so its entries must stay in the
// enum's declaration order: max, min, median, quantile, percentile.
const IndexWording& wording(OrderStatisticReduction kind) {
    static const IndexWording words[] = {reduction_wording("max"), reduction_wording("min"),
                                         reduction_wording("median"), reduction_wording("quantile"),
                                         reduction_wording("percentile")};
    return words[static_cast<int>(kind)];
}

}  // namespace

// Only an exact, whole-text, case-sensitive match gives a kind; a prefix, another case or an empty
// text gives none.
std::optional<OrderStatisticReduction> from_label(std::string_view text) {
    if (text == "max") return OrderStatisticReduction::max;
    if (text == "min") return OrderStatisticReduction::min;
    if (text == "median") return OrderStatisticReduction::median;
    if (text == "quantile") return OrderStatisticReduction::quantile;
    if (text == "percentile") return OrderStatisticReduction::percentile;
    return std::nullopt;
}

// Indexed by the enum's value like the wording table, so both arrays follow the enum's order.
std::string_view label_word(OrderStatisticReduction kind) {
    static constexpr std::string_view words[] = {"max", "min", "median", "quantile", "percentile"};
    return words[static_cast<int>(kind)];
}

// Field 0 names the kind, and the fields after it pair up as key then value: for the fields
// quantile, q, 0.25, axis, -1 the loop sees q at 1 and axis at 3. max keeps the spec's default q
// of 1.0, min and median get 0 and 0.5 here, and only quantile and percentile accept a q field.
Expected<OrderStatisticSpec> parse_order_statistic_operation(std::uint64_t index, std::string_view label,
                                                             std::uint64_t rank) {
    const auto fields = split_fields(label);
    const auto kind = from_label(fields[0]);
    // The refusal quotes the whole label because no operator word is known yet.
    if (!kind) return unexpected(format("effect {} operation {} is not an order-statistic reduction", index, label));
    const std::string_view word = label_word(*kind);
    OrderStatisticSpec spec;
    spec.kind = *kind;
    const bool takes_q = *kind == OrderStatisticReduction::quantile || *kind == OrderStatisticReduction::percentile;
    bool has_q = false;
    if (*kind == OrderStatisticReduction::min) spec.q = 0.0;
    if (*kind == OrderStatisticReduction::median) spec.q = 0.5;
    // A key in the last field has no value. For q and axis that is refused; any other key is
    // refused as unsupported whatever follows it.
    for (std::size_t i = 1; i < fields.size(); i += 2) {
        const std::string_view key = fields[i];
        const bool has_value = i + 1 < fields.size();
        if (key == "q") {
            if (!takes_q) return unexpected(format("effect {} {} operation does not accept q metadata", index, word));
            if (has_q) return unexpected(format("effect {} {} operation has duplicate q metadata", index, word));
            if (!has_value) {
                return unexpected(
                    format("effect {} {} operation requires static scalar q metadata {}:q:<float>", index, word, word));
            }
            auto q = parse_scalar_literal(fields[i + 1]);
            if (!q) return unexpected(format("effect {} {} q metadata must be a finite float", index, word));
            // A literal that parses but is infinite or NaN gets its own message.
            if (!std::isfinite(*q)) return unexpected(format("effect {} {} q metadata must be finite", index, word));
            if (*kind == OrderStatisticReduction::quantile) {
                // The test is a negated range check, so both ends, 0 and 1, are accepted and
                // anything else is refused.
                if (!(*q >= 0.0 && *q <= 1.0)) {
                    return unexpected(format("effect {} quantile q metadata must be in [0, 1]", index));
                }
                spec.q = *q;
            } else {
                if (!(*q >= 0.0 && *q <= 100.0)) {
                    return unexpected(format("effect {} percentile q metadata must be in [0, 100]", index));
                }
                // Percent is stored as a fraction, so 25 becomes 0.25, and spec.q ends in [0, 1]
                // for every kind.
                spec.q = *q / 100.0;
            }
            has_q = true;
        } else if (key == "axis") {
            if (spec.axis) return unexpected(format("effect {} {} operation has duplicate axis metadata", index, word));
            if (!has_value) {
                return unexpected(
                    format("effect {} {} operation requires static axis metadata {}:axis:<int>", index, word, word));
            }
            auto axis = parse_signed_field(fields[i + 1]);
            if (!axis) return unexpected(format("effect {} {} axis metadata must be an integer", index, word));
            auto normalised = normalise_signed_axis(*axis, rank);
            if (!normalised) {
                return unexpected(format("effect {} {} axis metadata is invalid: {}", index, word, normalised.error()));
            }
            spec.axis = *normalised;
        } else {
            return unexpected(format("effect {} {} operation metadata field {} is unsupported", index, word, key));
        }
    }
    // This catches a label with no q key at all. A q key without a value was already refused
    // inside the loop with the same message.
    if (takes_q && !has_q) {
        return unexpected(format("effect {} {} operation requires static scalar q metadata {}:q:<float>", index, word, word));
    }
    return spec;
}

// The mismatch test runs first, so an empty source reaches the zero-count refusal only when the
// shape's size is also zero without a fault.
Status validate_source(std::uint64_t index, std::span<const std::uint64_t> shape, std::uint64_t count) {
    const ShapeSize size = program_ad::shape_size(shape, false);
    if (size.fault != SizeFault::none || size.size != count) {
        // A size that overflows cannot match a count held in memory; the
        // message shows the wrapped-free size only when there is one.
        return format("effect {} order-statistic source shape {} expects {} values, got {}", index, format_list(shape),
                      size.size, count);
    }
    if (count == 0) return format("effect {} order-statistic reductions require at least one source value", index);
    return std::nullopt;
}

Expected<Dims> axis_reduction_shape(OrderStatisticReduction kind, std::span<const std::uint64_t> shape,
                                    std::uint64_t axis) {
    if (axis >= shape.size()) {
        return unexpected(format("{} axis {} is outside rank {}", label_word(kind), axis, shape.size()));
    }
    return without_axis(shape, axis);
}

Expected<std::uint64_t> shape_size(OrderStatisticReduction kind, std::span<const std::uint64_t> shape) {
    return worded_shape_size(shape, wording(kind));
}

namespace {

/// Sorted positions floor(p) and ceil(p) of a group as positions in the
/// group, with their weights.
struct InterpolationWeights {
    // lower and upper are positions among the group's unsorted members, already translated through
    // the sort order. The defaults describe a one-member group taken whole.
    std::uint64_t lower = 0;
    double lower_weight = 1.0;
    bool has_upper = false;
    std::uint64_t upper = 0;
    double upper_weight = 0.0;
};

enum class GroupFault { none, not_finite, tie };

/// Finite members, no ties, then p = q (n - 1): the member at sorted
/// position floor(p) with weight 1 - f, and the one at ceil(p) with weight f
/// when it is another member (f = p - floor(p)). Runs once per group, so it
/// reports a fault code and leaves the message to the caller.
inline GroupFault weigh(GroupView group, double q, SortOrder& order, InterpolationWeights& w) {
    const std::uint64_t n = group.size;
    // Finiteness is checked before sorting because a NaN would break the strict ordering that
    // std::sort requires.
    for (std::uint64_t j = 0; j < n; ++j) {
        if (!std::isfinite(group[j])) return GroupFault::not_finite;
    }
    // order must hold at least n entries; both callers size it to the layout's extent.
    std::uint64_t* at = order.data();
    for (std::uint64_t i = 0; i < n; ++i) at[i] = i;
    // Ties are refused below and equal values sort next to each other, so
    // the order that is used is unique: no stable sort (and its buffer) is
    // needed.
    if (n > 1) std::sort(at, at + n, [group](std::uint64_t a, std::uint64_t b) { return group[a] < group[b]; });
    for (std::uint64_t i = 1; i < n; ++i) {
        // Equal values end up adjacent, so one pass over neighbours finds every tie. Because -0.0
        // == +0.0, the two zeros count as a tie.
        if (group[at[i - 1]] == group[at[i]]) return GroupFault::tie;
    }
    // Example: n = 5 and q = 0.3 give p = 1.2, lo = 1, hi = 2 and f = 0.2, so sorted positions 1
    // and 2 get weights 0.8 and 0.2. q = 1 gives p = 4 and lo = hi = 4, which is the maximum
    // alone. n = 1 gives p = 0 for any q.
    const double p = q * static_cast<double>(n - 1);
    const double floor_p = std::floor(p);
    const auto lo = static_cast<std::uint64_t>(floor_p);
    const auto hi = static_cast<std::uint64_t>(std::ceil(p));
    const double f = p - static_cast<double>(lo);
    w.lower = at[lo];
    w.lower_weight = 1.0 - f;
    // w is reused across groups, so upper and upper_weight may still hold a previous group's
    // values; has_upper tells whether they apply.
    w.has_upper = hi != lo;
    if (w.has_upper) {
        w.upper = at[hi];
        w.upper_weight = f;
    }
    return GroupFault::none;
}

std::string fault_message(GroupFault fault, std::uint64_t index, OrderStatisticReduction kind) {
    const std::string_view word = label_word(kind);
    if (fault == GroupFault::not_finite) return format("effect {} {} source values must be finite", index, word);
    return format("effect {} {} gradient requires strictly ordered values per reduction group", index, word);
}

}  // namespace

Expected<std::vector<double>> order_statistic_values(std::uint64_t index, const OrderStatisticSpec& spec,
                                                     const AxisLayout& layout, std::span<const double> values,
                                                     SortOrder& order) {
    // One workspace of the group size and one output per group are allocated before the first
    // group. w is shared and overwritten by each weigh call.
    order.resize(layout.extent);
    std::vector<double> out(layout.groups());
    InterpolationWeights w;
    Status refused = for_each_group(layout, [&](std::uint64_t g, std::uint64_t first) -> Status {
        const GroupView group = GroupView::at(layout, values, first);
        // A faulty group returns its message, which stops the walk over the remaining groups.
        if (const GroupFault fault = weigh(group, spec.q, order, w); fault != GroupFault::none) {
            return fault_message(fault, index, spec.kind);
        }
        double v = w.lower_weight * group[w.lower];
        if (w.has_upper) v = v + w.upper_weight * group[w.upper];
        // The interpolated value is checked before it is stored, so out is returned only when
        // every group passed.
        if (!std::isfinite(v)) return format("effect {} {} result must be finite", index, label_word(spec.kind));
        out[g] = v;
        return std::nullopt;
    });
    if (refused) return unexpected(std::move(*refused));
    return out;
}

Status order_statistic_cotangent(std::uint64_t index, const OrderStatisticSpec& spec, const AxisLayout& layout,
                                 std::span<const double> values, std::span<const double> cotangent, SortOrder& order,
                                 std::span<double> out) {
    // Unlike the value pass, this pass does not clear out: contributions are added to what the
    // caller put there, one slot per source element.
    order.resize(layout.extent);
    InterpolationWeights w;
    return for_each_group(layout, [&](std::uint64_t g, std::uint64_t first) -> Status {
        const double c = cotangent[g];
        // The cotangent is tested before the group's values, so a non-finite c is reported even
        // when the group also has a tie or a non-finite member.
        if (!std::isfinite(c)) return format("effect {} {} cotangent must be finite", index, label_word(spec.kind));
        if (const GroupFault fault = weigh(GroupView::at(layout, values, first), spec.q, order, w);
            fault != GroupFault::none) {
            return fault_message(fault, index, spec.kind);
        }
        const GroupSlots slots = GroupSlots::at(layout, out, first);
        // With n = 5 and q = 0.3 the lower member receives 0.8 c and the upper one 0.2 c. For max,
        // only the largest member receives c.
        slots[w.lower] = slots[w.lower] + w.lower_weight * c;
        if (w.has_upper) slots[w.upper] = slots[w.upper] + c * w.upper_weight;
        return std::nullopt;
    });
}

}  // namespace oqe::program_ad::order_statistic_reduction

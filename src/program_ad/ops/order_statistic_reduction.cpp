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

const IndexWording& wording(OrderStatisticReduction kind) {
    static const IndexWording words[] = {reduction_wording("max"), reduction_wording("min"),
                                         reduction_wording("median"), reduction_wording("quantile"),
                                         reduction_wording("percentile")};
    return words[static_cast<int>(kind)];
}

}  // namespace

std::optional<OrderStatisticReduction> from_label(std::string_view text) {
    if (text == "max") return OrderStatisticReduction::max;
    if (text == "min") return OrderStatisticReduction::min;
    if (text == "median") return OrderStatisticReduction::median;
    if (text == "quantile") return OrderStatisticReduction::quantile;
    if (text == "percentile") return OrderStatisticReduction::percentile;
    return std::nullopt;
}

std::string_view label_word(OrderStatisticReduction kind) {
    static constexpr std::string_view words[] = {"max", "min", "median", "quantile", "percentile"};
    return words[static_cast<int>(kind)];
}

Expected<OrderStatisticSpec> parse_order_statistic_operation(std::uint64_t index, std::string_view label,
                                                             std::uint64_t rank) {
    const auto fields = split_fields(label);
    const auto kind = from_label(fields[0]);
    if (!kind) return unexpected(format("effect {} operation {} is not an order-statistic reduction", index, label));
    const std::string_view word = label_word(*kind);
    OrderStatisticSpec spec;
    spec.kind = *kind;
    const bool takes_q = *kind == OrderStatisticReduction::quantile || *kind == OrderStatisticReduction::percentile;
    bool has_q = false;
    if (*kind == OrderStatisticReduction::min) spec.q = 0.0;
    if (*kind == OrderStatisticReduction::median) spec.q = 0.5;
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
            if (!std::isfinite(*q)) return unexpected(format("effect {} {} q metadata must be finite", index, word));
            if (*kind == OrderStatisticReduction::quantile) {
                if (!(*q >= 0.0 && *q <= 1.0)) {
                    return unexpected(format("effect {} quantile q metadata must be in [0, 1]", index));
                }
                spec.q = *q;
            } else {
                if (!(*q >= 0.0 && *q <= 100.0)) {
                    return unexpected(format("effect {} percentile q metadata must be in [0, 100]", index));
                }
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
    if (takes_q && !has_q) {
        return unexpected(format("effect {} {} operation requires static scalar q metadata {}:q:<float>", index, word, word));
    }
    return spec;
}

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

Expected<Groups> axis_groups(std::uint64_t, OrderStatisticReduction kind, std::span<const std::uint64_t> shape,
                             std::uint64_t axis, std::span<const std::uint64_t> reduced,
                             std::span<const double> values) {
    auto count = shape_size(kind, reduced);
    if (!count) return std::move(count).failure();
    const AxisLayout layout = AxisLayout::of(shape, axis);
    Groups out;
    out.group_size = layout.extent;
    out.members.resize(values.size());
    for (std::uint64_t g = 0; g < *count; ++g) {
        for (std::uint64_t j = 0; j < layout.extent; ++j) {
            const std::uint64_t k = layout.member(g, j);
            out.members[g * layout.extent + j] = {k, values[k]};
        }
    }
    return out;
}

Groups whole_group(std::span<const double> values) {
    Groups out;
    out.group_size = values.size();
    out.members.reserve(values.size());
    for (std::uint64_t k = 0; k < values.size(); ++k) out.members.emplace_back(k, values[k]);
    return out;
}

Expected<InterpolationWeights> interpolation_weights(std::uint64_t index, OrderStatisticReduction kind,
                                                     std::span<const Member> group, double q) {
    const std::string_view word = label_word(kind);
    for (const auto& member : group) {
        if (!std::isfinite(member.second)) {
            return unexpected(format("effect {} {} source values must be finite", index, word));
        }
    }
    std::vector<std::uint64_t> order(group.size());
    for (std::uint64_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [group](std::uint64_t a, std::uint64_t b) { return group[a].second < group[b].second; });
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (group[order[i - 1]].second == group[order[i]].second) {
            return unexpected(
                format("effect {} {} gradient requires strictly ordered values per reduction group", index, word));
        }
    }
    const double p = q * static_cast<double>(group.size() - 1);
    const double floor_p = std::floor(p);
    const auto lo = static_cast<std::uint64_t>(floor_p);
    const auto hi = static_cast<std::uint64_t>(std::ceil(p));
    const double f = p - static_cast<double>(lo);
    InterpolationWeights w;
    w.lower = order[lo];
    w.lower_weight = 1.0 - f;
    if (hi != lo) {
        w.has_upper = true;
        w.upper = order[hi];
        w.upper_weight = f;
    }
    return w;
}

Expected<double> group_value(std::uint64_t index, OrderStatisticReduction kind, std::span<const Member> group,
                             double q) {
    auto w = interpolation_weights(index, kind, group, q);
    if (!w) return std::move(w).failure();
    double v = w->lower_weight * group[w->lower].second;
    if (w->has_upper) v = v + w->upper_weight * group[w->upper].second;
    if (!std::isfinite(v)) return unexpected(format("effect {} {} result must be finite", index, label_word(kind)));
    return v;
}

Expected<std::vector<std::pair<std::uint64_t, double>>> group_cotangent(std::uint64_t index,
                                                                        OrderStatisticReduction kind,
                                                                        std::span<const Member> group, double q,
                                                                        double c) {
    if (!std::isfinite(c)) {
        return unexpected(format("effect {} {} cotangent must be finite", index, label_word(kind)));
    }
    auto w = interpolation_weights(index, kind, group, q);
    if (!w) return std::move(w).failure();
    std::vector<std::pair<std::uint64_t, double>> out;
    out.emplace_back(group[w->lower].first, w->lower_weight * c);
    if (w->has_upper) out.emplace_back(group[w->upper].first, c * w->upper_weight);
    return out;
}

Expected<std::vector<double>> order_statistic_values(std::uint64_t index, const OrderStatisticSpec& spec,
                                                     const Groups& groups) {
    std::vector<double> out(groups.count());
    for (std::uint64_t g = 0; g < out.size(); ++g) {
        auto v = group_value(index, spec.kind, groups.group(g), spec.q);
        if (!v) return std::move(v).failure();
        out[g] = *v;
    }
    return out;
}

}  // namespace oqe::program_ad::order_statistic_reduction

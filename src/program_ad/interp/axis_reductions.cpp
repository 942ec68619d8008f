// Forward rules of the reductions: sum, mean and prod over all elements or
// along a static axis, and the bridges to the variance, order-statistic and
// trapezoid operators. Each rule checks the input count, looks up the
// declared target shape, then reads its one operand where it is stored.
#include <algorithm>

#include "core/errors.hpp"
#include "program_ad/interp/elementwise.hpp"
#include "program_ad/interp/reductions.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ops/order_statistic_reduction.hpp"
#include "program_ad/ops/product_reduction.hpp"
#include "program_ad/ops/reduction_shapes.hpp"
#include "program_ad/ops/trapezoid_reduction.hpp"
#include "program_ad/ops/variance_reduction.hpp"

namespace oqe::program_ad {

namespace {

// The declared target shape and the effect's one operand, as read_reduction finds them; each rule
// below dereferences source to reach the operand's shape and values.
struct Reduction {
    Shape declared;
    OperandRef source;  // not copied
};

/// One input, the declared shape, then the operand; `requires_one` is the
/// refusal of another input count.
Expected<Reduction> read_reduction(const ProgramADEffect& effect, const ArrayContext& context,
                                   std::string_view requires_one) {
    // The count is checked first, so an effect with zero or several inputs gets the requires_one
    // message before its target shape or operand is looked up. A bad declared shape is then
    // reported ahead of an unreadable operand.
    if (effect.inputs.size() != 1) return unexpected(std::string(requires_one));
    auto declared = declared_target_shape(effect, context);
    if (!declared) return std::move(declared).failure();
    auto source = read_operand(effect.inputs[0], array_values(context));
    if (!source) return std::move(source).failure();
    return Reduction{std::move(*declared), std::move(*source)};
}

// For example, index 3 and word "sum" give "effect 3 sum requires one input"; the rules build this
// before reading anything and pass it to read_reduction.
std::string one_input(std::uint64_t index, std::string_view word) {
    return format("effect {} {} requires one input", index, word);
}

// For a bare-word label, which reduces every element to a scalar, while the declared target still
// has dimensions; the message names the word:axis:<int> label that an axis reduction needs.
Unexpected non_scalar_target(std::uint64_t index, std::string_view word) {
    return unexpected(
        format("effect {} {} non-scalar target requires static axis metadata {}:axis:<int>", index, word, word));
}

// The four-iterator std::equal also compares lengths, so spans of different rank compare unequal
// instead of being read past their end.
bool same_shape(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

Unexpected target_shape_mismatch(std::uint64_t index, std::string_view word, std::span<const std::uint64_t> reduced,
                                 std::span<const std::uint64_t> declared) {
    return unexpected(format("effect {} {} axis reduction target shape must be {}, got {}", index, word,
                             format_shape(reduced), format_shape(declared)));
}

/// The room for a value of the declared shape, which the rule has matched
/// with what it computes, before it is built.
Status room_for(const ArrayContext& context, std::uint64_t index, const Shape& declared) {
    // A failing shape_size is returned as is; otherwise the declared element count is checked
    // against the array budget under this effect's index. The rules call it only after matching
    // the declared shape, so a wrong target is reported before a budget refusal.
    auto size = shape_size(declared);
    if (!size) return size.error();
    return array_element_budget(context, index, *size);
}

/// All elements from -0.0 in flat order.
double flat_sum(std::span<const double> values) {
    // -0.0 is the additive identity: an empty span yields -0.0, a span of only -0.0 stays -0.0,
    // and a single +0.0 element turns the sum into +0.0.
    double sum = -0.0;
    for (double x : values) sum += x;
    return sum;
}

Expected<ProgramADNumericValue> sum_or_mean(const ProgramADEffect& effect, ArrayContext& context,
                                            std::string_view word, bool mean) {
    // The label picks the form: exactly word (e.g. "sum") reduces all elements to a scalar and
    // needs an empty declared shape; any other label is handled as an axis form.
    const std::string_view label = *effect.operation;
    auto read = read_reduction(effect, context, one_input(effect.index, word));
    if (!read) return std::move(read).failure();
    const ProgramADNumericValue& source = *read->source;
    if (label == word) {
        if (!read->declared.empty()) return non_scalar_target(effect.index, word);
        const double sum = flat_sum(source.values);
        // Mean divides the flat sum by the element count; for example, values 1, 2, 3, 6 give 12 /
        // 4 = 3.
        return ProgramADNumericValue::scalar(mean ? sum / static_cast<double>(source.values.size()) : sum);
    }
    // An axis mean folds its division into the weight that reduce_axis_values multiplies each
    // element by. For shape [2, 3] over axis 1 the weight is 1/3, while an axis sum keeps weight
    // 1. The axis is parsed here only to find that extent; reduce_axis_values parses it again and
    // checks the target.
    double weight = 1.0;
    if (mean) {
        auto axis = parse_static_axis(label, word, source.shape.size());
        if (!axis) return std::move(axis).failure();
        weight = 1.0 / static_cast<double>(source.shape[*axis]);
    }
    return reduce_axis_values(context, effect.index, label, word, weight, source, read->declared);
}

}  // namespace

// Shared by the axis forms: parses the axis from the label, requires the declared shape to be the
// source shape without that axis, asks the budget for the output's elements, and only then
// allocates and accumulates.
Expected<ProgramADNumericValue> reduce_axis_values(const ArrayContext& context, std::uint64_t index,
                                                   std::string_view label, std::string_view word, double weight,
                                                   const ProgramADNumericValue& source, const Shape& declared) {
    auto axis = parse_static_axis(label, word, source.shape.size());
    if (!axis) return std::move(axis).failure();
    const Shape reduced = index_without_axis(source.shape, *axis);
    // For example, a [2, 3, 4] source reduced over axis 1 must declare [2, 4].
    if (reduced != declared) return target_shape_mismatch(index, word, reduced, declared);
    auto size = shape_size(declared);
    if (!size) return std::move(size).failure();
    if (auto refusal = array_element_budget(context, index, *size)) return unexpected(std::move(*refusal));
    std::vector<double> out = allocate_values(*size);
    // Every slot starts at +0.0, since the loop reads row[i] before writing it.
    out.assign(*size, 0.0);
    const AxisLayout layout = AxisLayout::of(source.shape, *axis);
    const double* x = source.values.data();
    // Reads the source once in flat order, as outer blocks of extent slices of inner elements; for
    // [2, 3, 4] over axis 1 that is outer 2, extent 3 and inner 4. Each slice of a block adds into
    // the same inner-long output row, so each output element sums extent weighted terms in axis
    // order.
    for (std::uint64_t o = 0; o < layout.outer; ++o) {
        double* row = out.data() + o * layout.inner;
        for (std::uint64_t j = 0; j < layout.extent; ++j) {
            for (std::uint64_t i = 0; i < layout.inner; ++i) row[i] = *x++ * weight + row[i];
        }
    }
    return ProgramADNumericValue::create(declared, std::move(out));
}

// The reverse of reduce_axis_values: checks that the cotangent has the reduced shape, then copies
// each cotangent element, times weight, to every position along the reduced axis. For example,
// source [2, 3] over axis 1 with weight 1/3 and cotangent [a, b] gives rows [a/3, a/3, a/3] and
// [b/3, b/3, b/3].
Expected<ProgramADNumericValue> expand_axis_reduction_cotangent(std::uint64_t index, std::string_view label,
                                                                std::string_view word, double weight,
                                                                const ProgramADNumericValue& source,
                                                                const ProgramADNumericValue& cotangent) {
    auto axis = parse_static_axis(label, word, source.shape.size());
    if (!axis) return std::move(axis).failure();
    const Shape reduced = index_without_axis(source.shape, *axis);
    if (reduced != cotangent.shape) {
        return unexpected(format("effect {} {} axis reduction cotangent shape must be {}, got {}", index, word,
                                 format_shape(reduced), format_shape(cotangent.shape)));
    }
    std::vector<double> out = allocate_values(source.values.size());
    out.resize(source.values.size());
    const AxisLayout layout = AxisLayout::of(source.shape, *axis);
    double* g = out.data();
    for (std::uint64_t o = 0; o < layout.outer; ++o) {
        // c points at block o's cotangent row and is reused for each of the extent slices, while g
        // walks the output in flat order, writing every slot once.
        const double* c = cotangent.values.data() + o * layout.inner;
        for (std::uint64_t j = 0; j < layout.extent; ++j) {
            for (std::uint64_t i = 0; i < layout.inner; ++i) *g++ = c[i] * weight;
        }
    }
    return ProgramADNumericValue::create(source.shape, std::move(out));
}

Expected<ProgramADNumericValue> array_sum(const ProgramADEffect& effect, ArrayContext& context) {
    return sum_or_mean(effect, context, "sum", false);
}

Expected<ProgramADNumericValue> array_mean(const ProgramADEffect& effect, ArrayContext& context) {
    return sum_or_mean(effect, context, "mean", true);
}

// Makes the same form choice as sum_or_mean, with product_reduction doing the arithmetic. The axis
// form checks the source size and the reduced shape before asking the budget and building the
// products.
Expected<ProgramADNumericValue> array_prod(const ProgramADEffect& effect, ArrayContext& context) {
    namespace pr = product_reduction;
    const std::string_view label = *effect.operation;
    auto read = read_reduction(effect, context, one_input(effect.index, "prod"));
    if (!read) return std::move(read).failure();
    const ProgramADNumericValue& source = *read->source;
    if (label == "prod") {
        if (!read->declared.empty()) return non_scalar_target(effect.index, "prod");
        // The scalar form asks no budget for its one value; product_all_value may still refuse
        // under this effect's index.
        auto product = pr::product_all_value(effect.index, source.values);
        if (!product) return std::move(product).failure();
        return ProgramADNumericValue::scalar(*product);
    }
    auto axis = parse_static_axis(label, "prod", source.shape.size());
    if (!axis) return std::move(axis).failure();
    if (auto refused = pr::validate_source_size(source.shape, source.values.size())) {
        return unexpected(std::move(*refused));
    }
    auto reduced = pr::axis_reduction_shape(source.shape, *axis);
    if (!reduced) return std::move(reduced).failure();
    if (!same_shape(*reduced, read->declared)) {
        return unexpected(format("effect {} prod axis reduction target shape must be {}, got {}", effect.index,
                                 format_shape(*reduced), format_shape(read->declared)));
    }
    if (auto refusal = room_for(context, effect.index, read->declared)) return unexpected(std::move(*refusal));
    auto values = pr::product_axis_values(effect.index, source.shape, *axis, source.values);
    if (!values) return std::move(values).failure();
    return ProgramADNumericValue::create(std::move(read->declared), std::move(*values));
}

Expected<ProgramADNumericValue> array_moment(const ProgramADEffect& effect, ArrayContext& context) {
    namespace vr = variance_reduction;
    // Any family other than var is taken as standard deviation; the word from moment_word names
    // the operation in refusals.
    const vr::MomentReduction kind =
        effect.op.family == OperationFamily::var ? vr::MomentReduction::variance : vr::MomentReduction::standard_deviation;
    const std::string_view word = vr::moment_word(kind);
    auto read = read_reduction(effect, context, one_input(effect.index, word));
    if (!read) return std::move(read).failure();
    const ProgramADNumericValue& source = *read->source;
    // The metadata gives an optional axis and a correction. Without an axis the whole source is
    // one group and the declared target must be empty.
    auto spec = vr::parse_moment_reduction_metadata(*effect.operation, word, source.shape.size());
    if (!spec) return std::move(spec).failure();
    if (spec->axis) {
        if (auto refused = vr::check_axis_target(effect.index, source.shape, *spec->axis, read->declared,
                                                 source.values.size(), kind)) {
            return unexpected(std::move(*refused));
        }
        // The groups' one check of the metadata, before the budget's: every
        // group has the axis's length, and an axis form's source is finite.
        const double n = static_cast<double>(source.shape[*spec->axis]);
        if (auto refused = vr::correction_refusal(effect.index, word, n, spec->correction)) {
            return unexpected(std::move(*refused));
        }
        if (auto refusal = room_for(context, effect.index, read->declared)) return unexpected(std::move(*refusal));
    } else if (!read->declared.empty()) {
        return non_scalar_target(effect.index, word);
    }
    // The squared deviations are a second pass over the source.
    if (auto refused = array_budget(context).charge(effect.index, source.values.size())) {
        return unexpected(std::move(*refused));
    }
    // Both forms have been charged one pass over the source above. The axis form returns the
    // declared shape; the whole form returns a scalar from one group spanning every element.
    if (spec->axis) {
        auto values = vr::moment_axis_values(effect.index, source.shape, *spec->axis, spec->correction, source.values,
                                             kind);
        if (!values) return std::move(values).failure();
        return ProgramADNumericValue::create(std::move(read->declared), std::move(*values));
    }
    auto value = vr::group_value(kind, effect.index, GroupView::whole(source.values), spec->correction);
    if (!value) return std::move(value).failure();
    return ProgramADNumericValue::scalar(*value);
}

Expected<ProgramADNumericValue> array_order_statistic(const ProgramADEffect& effect, ArrayContext& context) {
    namespace os = order_statistic_reduction;
    const std::string_view label = *effect.operation;
    auto read = read_reduction(effect, context, one_input(effect.index, label));
    if (!read) return std::move(read).failure();
    const ProgramADNumericValue& source = *read->source;
    if (auto refused = os::validate_source(effect.index, source.shape, source.values.size())) {
        return unexpected(std::move(*refused));
    }
    auto spec = os::parse_order_statistic_operation(effect.index, label, source.shape.size());
    if (!spec) return std::move(spec).failure();
    const std::string_view word = os::label_word(spec->kind);
    // Defaults to one group spanning every element; the axis form replaces it with the axis's
    // layout once the target shape and budget pass.
    AxisLayout layout = AxisLayout::whole(source.values.size());
    if (spec->axis) {
        auto reduced = os::axis_reduction_shape(spec->kind, source.shape, *spec->axis);
        if (!reduced) return std::move(reduced).failure();
        if (!same_shape(*reduced, read->declared)) {
            return target_shape_mismatch(effect.index, word, *reduced, read->declared);
        }
        if (auto refusal = room_for(context, effect.index, read->declared)) return unexpected(std::move(*refusal));
        layout = AxisLayout::of(source.shape, *spec->axis);
    } else if (!read->declared.empty()) {
        return non_scalar_target(effect.index, word);
    }
    // One sort order of the group size serves every group.
    auto held = array_budget(context).hold_scoped(effect.index, layout.extent);
    if (!held) return std::move(held).failure();
    // order is scratch sized to one group, counted by the hold above and passed to every group.
    os::SortOrder order(layout.extent);
    auto values = os::order_statistic_values(effect.index, *spec, layout, source.values, order);
    if (!values) return std::move(values).failure();
    // Without an axis, the result is the first computed value, returned as a scalar.
    if (!spec->axis) return ProgramADNumericValue::scalar(values->front());
    return ProgramADNumericValue::create(std::move(read->declared), std::move(*values));
}

// Checks run in this order: the source, the parsed label, the grid against the source, the target
// shape, then the budget. A refusal at any step ends the rule before trapezoid_values runs.
Expected<ProgramADNumericValue> array_trapezoid(const ProgramADEffect& effect, ArrayContext& context) {
    namespace tr = trapezoid_reduction;
    auto read = read_reduction(effect, context, one_input(effect.index, "trapezoid"));
    if (!read) return std::move(read).failure();
    const ProgramADNumericValue& source = *read->source;
    if (auto refused = tr::validate_source(effect.index, source.shape, source.values)) {
        return unexpected(std::move(*refused));
    }
    auto spec = tr::parse_trapezoid_operation(effect.index, *effect.operation, source.shape.size());
    if (!spec) return std::move(spec).failure();
    if (auto refused = tr::validate_grid(effect.index, *spec, source.shape, source.values.size())) {
        return unexpected(std::move(*refused));
    }
    const Shape reduced = index_without_axis(source.shape, spec->axis);
    if (reduced != read->declared) {
        return unexpected(format("effect {} trapezoid target shape must be {}, got {}", effect.index,
                                 format_shape(reduced), format_shape(read->declared)));
    }
    if (auto refusal = room_for(context, effect.index, read->declared)) {
        // The segments' checks of the grid come first.
        if (auto refused = tr::validate_widths(effect.index, *spec, source.shape)) refusal = refused;
        return unexpected(std::move(*refusal));
    }
    auto values = tr::trapezoid_values(effect.index, *spec, source.shape, source.values);
    if (!values) return std::move(values).failure();
    return ProgramADNumericValue::create(std::move(read->declared), std::move(*values));
}

}  // namespace oqe::program_ad

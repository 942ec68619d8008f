// Reverse rules of the reductions and of the cumulative operators. Each rule
// reads its operands where the value table holds them, forms a gradient
// buffer in the operand's shape with the operator library's group
// cotangents, and adds it to the operand's adjoint. The buffer is held for
// as long as the rule works; so is every workspace.
#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "program_ad/interp/elementwise.hpp"
#include "program_ad/interp/reductions.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ops/cumulative_reduction.hpp"
#include "program_ad/ops/order_statistic_reduction.hpp"
#include "program_ad/ops/product_reduction.hpp"
#include "program_ad/ops/trapezoid_reduction.hpp"
#include "program_ad/ops/variance_reduction.hpp"

namespace oqe::program_ad {

namespace {

/// The effect's one operand, not copied; `word` names the operation in the
/// count refusal.
Expected<OperandRef> single_operand(const ProgramADEffect& effect, const ReverseContext& context,
                                    std::string_view word) {
    // Any input count other than one is refused before a read, which lets deliver and the rules
    // index inputs[0] without checking.
    if (effect.inputs.size() != 1) return unexpected(format("effect {} {} requires one input", effect.index, word));
    return read_operand(effect.inputs[0], context.values);
}

/// A gradient buffer of `count` zeros.
std::vector<double> zeros(std::uint64_t count) {
    std::vector<double> buffer = allocate_values(count);
    // assign fixes both the length and the zero fill, whatever allocate_values returned.
    buffer.assign(count, 0.0);
    return buffer;
}

/// The gradient buffer in the operand's shape, added to input 0.
Status deliver(const ProgramADEffect& effect, ReverseContext& context, const Shape& shape, std::vector<double> buffer) {
    // A refused create returns its error and adds nothing.
    auto contribution = ProgramADNumericValue::create(shape, std::move(buffer));
    if (!contribution) return contribution.error();
    return add_numeric_adjoint(effect.inputs[0], std::move(*contribution), context.values, context.adjoints);
}

// For contributions a library helper already shaped; a failed helper passes its error through
// unchanged.
Status deliver_value(const ProgramADEffect& effect, ReverseContext& context,
                     Expected<ProgramADNumericValue> contribution) {
    if (!contribution) return contribution.error();
    return add_numeric_adjoint(effect.inputs[0], std::move(*contribution), context.values, context.adjoints);
}

}  // namespace

Status reverse_sum(const ProgramADEffect& effect, ReverseContext& context) {
    const std::string_view label = *effect.operation;
    auto read = single_operand(effect, context, "sum");
    if (!read) return read.error();
    const ProgramADNumericValue& source = **read;
    // held stays alive to the function's end, so the operand-sized gradient counts against the
    // budget until add_numeric_adjoint has taken it.
    auto held = context.budget.hold_scoped(effect.index, source.values.size());
    if (!held) return held.error();
    // The whole sum gives every element the scalar cotangent: a 2x3 source with cotangent 4 gets
    // six 4s.
    if (label == "sum") {
        auto c = context.cotangent.scalar_value();
        if (!c) return c.error();
        return deliver_value(effect, context, ProgramADNumericValue::filled(source.shape, *c));
    }
    // An axis sum spreads each reduced cotangent over its group with weight 1.0.
    return deliver_value(effect, context,
                         expand_axis_reduction_cotangent(effect.index, label, "sum", 1.0, source, context.cotangent));
}

// Mean follows sum's steps, with each share divided by the element count or the axis extent.
Status reverse_mean(const ProgramADEffect& effect, ReverseContext& context) {
    const std::string_view label = *effect.operation;
    auto read = single_operand(effect, context, "mean");
    if (!read) return read.error();
    const ProgramADNumericValue& source = **read;
    auto held = context.budget.hold_scoped(effect.index, source.values.size());
    if (!held) return held.error();
    if (label == "mean") {
        auto c = context.cotangent.scalar_value();
        if (!c) return c.error();
        // Each element receives an equal share: cotangent 6 over three elements gives 2 each.
        const double share = *c / static_cast<double>(source.values.size());
        std::vector<double> buffer = allocate_values(source.values.size());
        buffer.assign(source.values.size(), share);
        // The adjoint's own finiteness test reports a share that overflowed.
        return add_numeric_adjoint(effect.inputs[0], ProgramADNumericValue{source.shape, std::move(buffer)},
                                   context.values, context.adjoints);
    }
    auto axis = parse_static_axis(label, "mean", source.shape.size());
    if (!axis) return axis.error();
    // The axis mean weights by one over the axis extent, so shape (4, 5) on axis 1 gives 0.2.
    const double weight = 1.0 / static_cast<double>(source.shape[*axis]);
    return deliver_value(
        effect, context, expand_axis_reduction_cotangent(effect.index, label, "mean", weight, source, context.cotangent));
}

// The layout starts as one group over the whole source and is replaced by the axis layout only in
// the axis form.
Status reverse_prod(const ProgramADEffect& effect, ReverseContext& context) {
    namespace pr = product_reduction;
    const std::string_view label = *effect.operation;
    auto read = single_operand(effect, context, "prod");
    if (!read) return read.error();
    const ProgramADNumericValue& source = **read;
    AxisLayout layout = AxisLayout::whole(source.values.size());
    std::span<const double> cotangent = context.cotangent.values;
    // For the whole product, scalar_value only refuses a cotangent of more than one value; the
    // group loop reads the cotangent as cotangent[g].
    if (label == "prod") {
        auto c = context.cotangent.scalar_value();
        if (!c) return c.error();
    } else {
        auto axis = parse_static_axis(label, "prod", source.shape.size());
        if (!axis) return axis.error();
        // The axis form checks that the cotangent holds one value per group of the reduced shape
        // before any work is charged.
        if (auto refused = pr::validate_source_size(source.shape, source.values.size())) return refused;
        auto expected = pr::axis_reduction_shape(source.shape, *axis);
        if (!expected) return expected.error();
        auto groups = pr::shape_size(*expected);
        if (!groups) return groups.error();
        if (*groups != cotangent.size()) {
            return format("effect {} prod axis cotangent shape must be {}", effect.index, format_shape(*expected));
        }
        layout = AxisLayout::of(source.shape, *axis);
    }
    // Each group is read twice: its product, then the shares.
    if (auto refused = context.budget.charge(effect.index, source.values.size())) return refused;
    auto held = context.budget.hold_scoped(effect.index, source.values.size());
    if (!held) return held.error();
    std::vector<double> buffer = zeros(source.values.size());
    // for_each_group hands over each group's index and first element. product_group_cotangent
    // reads the group's values and writes its shares into the matching slots of buffer. A refusal
    // from any group is returned before anything is delivered.
    if (auto refused = for_each_group(layout, [&](std::uint64_t g, std::uint64_t first) {
            return pr::product_group_cotangent(effect.index, GroupView::at(layout, source.values, first),
                                               cotangent[g], GroupSlots::at(layout, buffer, first));
        })) {
        return refused;
    }
    return deliver(effect, context, source.shape, std::move(buffer));
}

Status reverse_moment(const ProgramADEffect& effect, ReverseContext& context) {
    namespace vr = variance_reduction;
    // Only var selects variance; every other family reaching this rule is treated as standard
    // deviation.
    const vr::MomentReduction kind =
        effect.op.family == OperationFamily::var ? vr::MomentReduction::variance : vr::MomentReduction::standard_deviation;
    const std::string_view word = vr::moment_word(kind);
    auto read = single_operand(effect, context, word);
    if (!read) return read.error();
    const ProgramADNumericValue& source = **read;
    auto spec = vr::parse_moment_reduction_metadata(*effect.operation, word, source.shape.size());
    if (!spec) return spec.error();
    std::span<const double> cotangent = context.cotangent.values;
    // Without an axis the cotangent must be one value. With an axis, check_axis_cotangent compares
    // its count with the reduced shape.
    if (!spec->axis) {
        auto c = context.cotangent.scalar_value();
        if (!c) return c.error();
    } else if (auto refused = vr::check_axis_cotangent(effect.index, source.shape, *spec->axis, cotangent.size(),
                                                       source.values.size(), kind)) {
        return refused;
    }
    // The mean, the squared deviations and the shares: two passes more
    // than the one already counted.
    if (auto refused = context.budget.charge(effect.index, saturating_product({2, source.values.size()}))) {
        return refused;
    }
    // The buffer is held only after the charge succeeds, so a refused charge never holds it.
    auto held = context.budget.hold_scoped(effect.index, source.values.size());
    if (!held) return held.error();
    std::vector<double> buffer = zeros(source.values.size());
    // The whole-source case treats the operand as one group and reads its single cotangent; the
    // axis case lets the library walk the groups.
    if (!spec->axis) {
        if (auto refused = vr::group_cotangent(kind, effect.index, GroupView::whole(source.values), cotangent[0],
                                               spec->correction, GroupSlots::whole(buffer))) {
            return refused;
        }
    } else if (auto refused = vr::moment_axis_cotangent(effect.index, source.shape, *spec->axis, cotangent,
                                                        spec->correction, source.values, kind, buffer)) {
        return refused;
    }
    return deliver(effect, context, source.shape, std::move(buffer));
}

// The label serves both as the refusal word for the operand read and as the metadata parsed.
Status reverse_order_statistic(const ProgramADEffect& effect, ReverseContext& context) {
    namespace os = order_statistic_reduction;
    const std::string_view label = *effect.operation;
    auto read = single_operand(effect, context, label);
    if (!read) return read.error();
    const ProgramADNumericValue& source = **read;
    // The source is validated before its label is parsed, so a bad source is refused whatever the
    // label says.
    if (auto refused = os::validate_source(effect.index, source.shape, source.values.size())) return refused;
    auto spec = os::parse_order_statistic_operation(effect.index, label, source.shape.size());
    if (!spec) return spec.error();
    const std::string_view word = os::label_word(spec->kind);
    const std::vector<double>& cotangent = context.cotangent.values;
    AxisLayout layout = AxisLayout::whole(source.values.size());
    if (!spec->axis) {
        if (cotangent.size() != 1) return format("effect {} {} all-axis cotangent must be scalar", effect.index, word);
    } else {
        auto expected = os::axis_reduction_shape(spec->kind, source.shape, *spec->axis);
        if (!expected) return expected.error();
        auto count = os::shape_size(spec->kind, *expected);
        if (!count) return count.error();
        if (*count != cotangent.size()) {
            return format("effect {} {} axis cotangent shape must be {}", effect.index, word, format_shape(*expected));
        }
        layout = AxisLayout::of(source.shape, *spec->axis);
    }
    // The buffer, and one sort order of the group size for every group.
    auto held = context.budget.hold_scoped(effect.index, saturating_sum(source.values.size(), layout.extent));
    if (!held) return held.error();
    std::vector<double> buffer = zeros(source.values.size());
    os::SortOrder order(layout.extent);
    if (auto refused = os::order_statistic_cotangent(effect.index, *spec, layout, source.values, cotangent, order,
                                                     buffer)) {
        return refused;
    }
    return deliver(effect, context, source.shape, std::move(buffer));
}

// The source values are validated first, then the parsed grid is checked against the source's
// shape and size.
Status reverse_trapezoid(const ProgramADEffect& effect, ReverseContext& context) {
    namespace tr = trapezoid_reduction;
    auto read = single_operand(effect, context, "trapezoid");
    if (!read) return read.error();
    const ProgramADNumericValue& source = **read;
    if (auto refused = tr::validate_source(effect.index, source.shape, source.values)) return refused;
    const std::vector<double>& cotangent = context.cotangent.values;
    // Cotangents are checked for finiteness before the metadata is parsed or the grid validated.
    for (double c : cotangent) {
        if (!std::isfinite(c)) return format("effect {} trapezoid cotangent values must be finite", effect.index);
    }
    auto spec = tr::parse_trapezoid_operation(effect.index, *effect.operation, source.shape.size());
    if (!spec) return spec.error();
    if (auto refused = tr::validate_grid(effect.index, *spec, source.shape, source.values.size())) return refused;
    // The cotangent must match the source shape with the integration axis removed.
    const Shape reduced = index_without_axis(source.shape, spec->axis);
    auto count = tr::shape_size(reduced);
    if (!count) return count.error();
    if (*count != cotangent.size()) {
        return format("effect {} trapezoid axis cotangent shape must be {}", effect.index, format_shape(reduced));
    }
    auto held = context.budget.hold_scoped(effect.index, source.values.size());
    if (!held) return held.error();
    // The trapezoid rule is linear in the samples, so the gradient is built from the grid, the
    // shape and the cotangent without the source values. It is still checked for finiteness,
    // because weights times cotangents can overflow.
    auto buffer = tr::trapezoid_cotangent(effect.index, *spec, source.shape, cotangent);
    if (!buffer) return buffer.error();
    for (double g : *buffer) {
        if (!std::isfinite(g)) return format("effect {} trapezoid adjoint contribution must be finite", effect.index);
    }
    return deliver(effect, context, source.shape, std::move(*buffer));
}

Status reverse_cumulative(const ProgramADEffect& effect, ReverseContext& context) {
    namespace cr = cumulative_reduction;
    // The cumulative effect's output is one scalar, so its cotangent must be a scalar.
    auto c = context.cotangent.scalar_value();
    if (!c) return c.error();
    // The operands and their contributions.
    auto held = context.budget.hold_scoped(effect.index, saturating_product({2, effect.inputs.size()}));
    if (!held) return held.error();
    std::vector<double> x;
    x.reserve(effect.inputs.size());
    for (const IrText input : effect.inputs) {
        auto v = operand_scalar_value(input, context.values);
        if (!v) return v.error();
        x.push_back(*v);
    }
    if (!std::isfinite(*c)) return format("effect {} cumulative cotangent must be finite", effect.index);
    // Metadata is parsed only after every operand reads as a scalar.
    auto spec = cr::parse_cumulative_operation(effect.index, *effect.operation);
    if (!spec) return spec.error();
    if (auto refused = cr::validate_source(effect.index, *spec, x)) return refused;
    std::vector<double> buffer(x.size(), 0.0);
    switch (spec->kind) {
        case cr::CumulativeKind::cumsum: {
            // Every entry of the prefix run gains the cotangent once; operands outside it stay
            // zero.
            const cr::IndexRun prefix = cr::prefix_run(*spec);
            for (std::uint64_t k = 0; k < prefix.length; ++k) buffer[prefix[k]] = buffer[prefix[k]] + *c;
            break;
        }
        case cr::CumulativeKind::cumprod: {
            // Each share is the product of the other prefix entries in prefix
            // order from 1.0: the running product of the entries before it,
            // then the entries after it one by one. No division, so zeros
            // need no special case; the order fixes the bits, so the
            // m (m - 1) / 2 products of a prefix of m are counted first.
            const cr::IndexRun prefix = cr::prefix_run(*spec);
            const std::uint64_t m = prefix.length;
            // Halving the even factor first keeps m (m - 1) / 2 exact: m = 4 charges 2 × 3 = 6,
            // and m = 5 charges 5 × 2 = 10.
            const std::uint64_t products = m % 2 == 0 ? saturating_product({m / 2, m - 1})
                                                      : saturating_product({m, (m - 1) / 2});
            if (auto refused = context.budget.charge(effect.index, products)) return refused;
            double before = 1.0;
            // For prefix values 2, 3 and 4 the shares are 1 × 3 × 4 = 12, 2 × 4 = 8 and 2 × 3 = 6,
            // the partials of their product 24.
            for (std::uint64_t a = 0; a < m; ++a) {
                double p = before;
                for (std::uint64_t b = a + 1; b < m; ++b) p *= x[prefix[b]];
                buffer[prefix[a]] = p * *c + buffer[prefix[a]];
                before *= x[prefix[a]];
            }
            break;
        }
        case cr::CumulativeKind::diff: {
            // A further n / 2 + 1 values are held while the diff terms are in use, so n = 5 holds
            // 3.
            auto half = context.budget.hold_scoped(effect.index, spec->n / 2 + 1);
            if (!half) return half.error();
            const cr::DiffTerms terms = cr::diff_terms(*spec);
            // The loop runs to l = n inclusive, n + 1 terms, each adding its coefficient times the
            // cotangent at its position.
            for (std::uint64_t l = 0; l <= terms.n; ++l) {
                const std::uint64_t i = terms.positions[l];
                buffer[i] = terms.coefficient(l) * *c + buffer[i];
            }
            break;
        }
    }
    // Every contribution is checked before any is added, so a non-finite one leaves all adjoints
    // untouched.
    for (double g : buffer) {
        if (!std::isfinite(g)) {
            return format("effect {} {} compact adjoint contribution must be finite", effect.index,
                          cr::kind_word(spec->kind));
        }
    }
    // buffer has one slot per input, so count is the input count. A refusal from
    // add_scalar_adjoint returns at once, after the earlier inputs' contributions have been added.
    const std::size_t count = std::min(effect.inputs.size(), buffer.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (auto refused = add_scalar_adjoint(effect.inputs[i], buffer[i], context.values, context.adjoints)) {
            return refused;
        }
    }
    return std::nullopt;
}

}  // namespace oqe::program_ad

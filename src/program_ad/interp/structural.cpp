// Structural operations of the value-and-gradient replay: values moved
// between shapes without arithmetic, and their reverse rules.
//
// Every new value passes the checks of ProgramADNumericValue::create. Sizes
// come from declared shapes only after they are matched against what the
// operands hold (reshape, transpose, stack, concatenate) or what the label
// lists (index_map); the replay refuses a declared value without room before
// a rule runs, and a broadcast and the joins, which grow values, ask the
// element budget themselves after their own checks. Operands are read in
// place; a reverse rule holds the contribution it builds while it adds it,
// one operand at a time.
#include <cmath>

#include "core/errors.hpp"
#include "program_ad/interp/elementwise.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ir/static_source_map.hpp"

namespace oqe::program_ad::structural {

namespace {

using Operands = std::vector<OperandRef>;

// Reads the inputs in order as operand references into the value table; the first input that fails
// stops the read with its failure, and an effect without inputs is refused, so stack_metadata and
// concatenate_metadata may read operands[0].
Expected<Operands> read_operands(const ProgramADEffect& effect, const ValueTable& values) {
    if (effect.inputs.empty()) return unexpected(format("effect {} requires at least one input", effect.index));
    Operands out;
    out.reserve(effect.inputs.size());
    for (const auto& input : effect.inputs) {
        auto operand = read_operand(input, values);
        if (!operand) return std::move(operand).failure();
        out.push_back(std::move(*operand));
    }
    return out;
}

// An empty span gives 1, so a join along axis 0 has outer 1 and a join along the last axis has
// inner 1.
std::uint64_t product(std::span<const std::uint64_t> dims) {
    std::uint64_t p = 1;
    for (auto d : dims) p *= d;  // a part of a shape whose size was checked
    return p;
}

/// Operand k of a join, seen as [outer, along, inner] blocks of the output
/// [outer, total, inner] starting at `offset` along the middle axis.
struct JoinLayout {
    Shape shape;                          // the output shape
    std::uint64_t axis = 0;
    std::vector<std::uint64_t> offsets;   // per operand, along the axis
    std::vector<std::uint64_t> extents;   // per operand, along the axis (1 for stack)
    // Zero and one until finish() derives them from shape and axis; the traversals read only
    // these.
    std::uint64_t outer = 1, inner = 1, total = 0;

    // Must run after shape and axis are set and before for_each or for_operand. Example: output
    // [2,5,3] on axis 1 gives outer 2 (the axes before), inner 3 (the axes after) and total 5.
    void finish() {
        outer = product(std::span(shape).first(axis));
        inner = product(std::span(shape).subspan(axis + 1));
        total = shape[axis];
    }

    /// Calls f(operand, operand flat index, output flat index) for every output element.
    template <class F>
    void for_each(F f) const {
        // Walks outer blocks, and within each the operands in order, copying one contiguous run of
        // extents[k]*inner elements. The offsets split [0, total) with no gap or overlap, so every
        // output element is visited once. Example: [2,2,3] and [2,3,3] joined on axis 1 (total 5,
        // inner 3): at o=1, k=1, from = 1*3*3 = 9, to = (1*5+2)*3 = 21, block 9.
        for (std::uint64_t o = 0; o < outer; ++o) {
            for (std::size_t k = 0; k < offsets.size(); ++k) {
                const std::uint64_t from = o * extents[k] * inner;
                const std::uint64_t to = (o * total + offsets[k]) * inner;
                const std::uint64_t block = extents[k] * inner;
                for (std::uint64_t j = 0; j < block; ++j) f(k, from + j, to + j);
            }
        }
    }

    /// for_each restricted to operand k: f(operand flat index, output flat index).
    template <class F>
    void for_operand(std::size_t k, F f) const {
        // The same index pairs for_each gives operand k, without visiting the other operands.
        const std::uint64_t block = extents[k] * inner;
        for (std::uint64_t o = 0; o < outer; ++o) {
            const std::uint64_t from = o * block;
            const std::uint64_t to = (o * total + offsets[k]) * inner;
            for (std::uint64_t j = 0; j < block; ++j) f(from + j, to + j);
        }
    }
};

// Every operand must have exactly the first one's shape. The axis is parsed against rank+1 because
// the new axis may also come after the last one. Example: three [4] operands on axis 1 give [4,3],
// offsets 0,1,2 and extents 1,1,1.
Expected<JoinLayout> stack_metadata(std::uint64_t index, std::string_view label, const Operands& operands) {
    const Shape& common = operands[0]->shape;
    for (const auto& operand : operands) {
        if (operand->shape != common) {
            return unexpected(format("effect {} stack operands must have identical shapes", index));
        }
    }
    auto axis = parse_static_axis(label, "stack", common.size() + 1);
    if (!axis) return std::move(axis).failure();
    JoinLayout layout;
    layout.axis = *axis;
    layout.shape = common;
    // The new axis has one entry per operand, so for_each puts operand k at position k along it.
    layout.shape.insert(layout.shape.begin() + static_cast<std::ptrdiff_t>(*axis), operands.size());
    for (std::size_t k = 0; k < operands.size(); ++k) {
        layout.offsets.push_back(k);
        layout.extents.push_back(1);
    }
    return layout;
}

// Rank-0 operands are refused, since there is no axis to join along. Each offset is the running
// total before that operand is added. Example: [2,2] and [3,2] on axis 0 give offsets 0 and 2,
// extents 2 and 3, and the shape [5,2].
Expected<JoinLayout> concatenate_metadata(std::uint64_t index, std::string_view label, const Operands& operands) {
    const Shape& first = operands[0]->shape;
    if (first.empty()) return unexpected(format("effect {} concatenate requires ranked array operands", index));
    auto axis = parse_static_axis(label, "concatenate", first.size());
    if (!axis) return std::move(axis).failure();
    JoinLayout layout;
    layout.axis = *axis;
    std::uint64_t total = 0;
    for (const auto& operand : operands) {
        const Shape& shape = operand->shape;
        if (shape.size() != first.size()) {
            return unexpected(format("effect {} concatenate operands must share rank", index));
        }
        for (std::size_t i = 0; i < shape.size(); ++i) {
            if (i != *axis && shape[i] != first[i]) {
                return unexpected(format("effect {} concatenate non-axis dimensions must match", index));
            }
        }
        layout.offsets.push_back(total);
        layout.extents.push_back(shape[*axis]);
        // The offset is pushed before the add, so it is the start of this operand's run; a total
        // that would wrap refuses the effect instead of aliasing offsets.
        if (__builtin_add_overflow(total, shape[*axis], &total)) {
            return unexpected("Program AD concatenate axis size overflowed");
        }
    }
    layout.shape = first;
    layout.shape[*axis] = total;
    return layout;
}

using Metadata = Expected<JoinLayout> (*)(std::uint64_t, std::string_view, const Operands&);

// Checks come before any room is asked for: operands, declared shape, layout, and the match
// between them. The element budget sees only a size that the join would really build.
template <Metadata M>
Expected<ProgramADNumericValue> numeric_join(const ProgramADEffect& effect, ArrayContext& context,
                                             std::string_view word) {
    auto operands = read_operands(effect, array_values(context));
    if (!operands) return std::move(operands).failure();
    auto declared = array_target_shape(context, effect);
    if (!declared) return std::move(declared).failure();
    auto layout = M(effect.index, *effect.operation, *operands);
    if (!layout) return std::move(layout).failure();
    // The declared shape is trusted only after it equals the shape the layout computed from the
    // operands.
    if (layout->shape != *declared) {
        return unexpected(format("effect {} {} target shape must be {}, got {}", effect.index, word,
                                 format_shape(layout->shape), format_shape(*declared)));
    }
    auto size = shape_size(*declared);
    if (!size) return std::move(size).failure();
    if (auto refusal = array_element_budget(context, effect.index, *size)) return unexpected(std::move(*refusal));
    layout->finish();
    // Sized to the declared count; for_each then writes every index once, so no element keeps its
    // fill value.
    std::vector<double> out = allocate_values(*size);
    out.resize(*size);
    const Operands& ops = *operands;
    layout->for_each([&](std::size_t k, std::uint64_t from, std::uint64_t to) { out[to] = ops[k]->values[from]; });
    return ProgramADNumericValue::create(std::move(*declared), std::move(out));
}

/// One operand at a time: its slice of the cotangent, held while it is
/// added. Every element of an operand takes one element of the output, so
/// each sum is 0.0 plus that element.
template <Metadata M>
Status accumulate_join(const ProgramADEffect& effect, ReverseContext& context, std::string_view word) {
    // The layout is rebuilt from the forward operands, so the reverse rule sees the same offsets
    // and extents the forward join used.
    auto operands = read_operands(effect, context.values);
    if (!operands) return operands.error();
    auto layout = M(effect.index, *effect.operation, *operands);
    if (!layout) return layout.error();
    const ProgramADNumericValue& g = context.cotangent;
    // A cotangent of any other shape would index past or short of the layout's runs.
    if (g.shape != layout->shape) {
        return format("effect {} {} cotangent shape must be {}, got {}", effect.index, word,
                      format_shape(layout->shape), format_shape(g.shape));
    }
    layout->finish();
    const Operands& ops = *operands;
    // Each operand's contribution is built and added before the next one is held. If a later add
    // fails, the adds already done for earlier operands stay in the adjoint table.
    for (std::size_t k = 0; k < ops.size(); ++k) {
        const std::uint64_t count = ops[k]->values.size();
        auto held = context.budget.hold_scoped(effect.index, count);
        if (!held) return held.error();
        std::vector<double> list = allocate_values(count);
        list.resize(count);
        layout->for_operand(k, [&](std::uint64_t from, std::uint64_t to) { list[from] = g.values[to] + list[from]; });
        auto c = ProgramADNumericValue::create(ops[k]->shape, std::move(list));
        if (!c) return c.error();
        if (auto s = add_numeric_adjoint(effect.inputs[k], std::move(*c), context.values, context.adjoints)) return s;
    }
    return std::nullopt;
}

/// The effect's one operand re-read in `target` (reshape, ravel): the
/// checks of the value it would build, then the room for its copy.
Expected<ProgramADNumericValue> reshape_to_target(const ProgramADEffect& effect, ArrayContext& context, Shape target) {
    // value_refusal tests the target shape against the operand's values before the budget is asked
    // for a copy of the same count. Elements keep their flat order; only the shape changes.
    auto operand = read_single_operand(effect, array_values(context), "effect {} reshape/ravel requires one input");
    if (!operand) return std::move(operand).failure();
    const std::vector<double>& values = (*operand)->values;
    // Example: an operand with 6 values may take [2,3] or [6], and this check decides that a [4]
    // target is refused.
    if (auto refusal = value_refusal(target, values)) return unexpected(std::move(*refusal));
    if (auto refusal = array_element_budget(context, effect.index, values.size())) {
        return unexpected(std::move(*refusal));
    }
    std::vector<double> copy = allocate_values(values.size());
    copy.assign(values.begin(), values.end());
    return ProgramADNumericValue{std::move(target), std::move(copy)};
}

}  // namespace

Expected<ProgramADNumericValue> numeric_reshape(const ProgramADEffect& effect, ArrayContext& context) {
    auto declared = array_target_shape(context, effect);
    if (!declared) return std::move(declared).failure();
    return reshape_to_target(effect, context, std::move(*declared));
}

Expected<ProgramADNumericValue> numeric_ravel(const ProgramADEffect& effect, ArrayContext& context) {
    auto declared = array_target_shape(context, effect);
    if (!declared) return std::move(declared).failure();
    // Ravel differs from reshape only by this rank-1 requirement. Example: an operand of shape
    // [2,3] needs the declared shape [6].
    if (declared->size() != 1) return unexpected(format("effect {} ravel target must be rank-1", effect.index));
    return reshape_to_target(effect, context, std::move(*declared));
}

Expected<ProgramADNumericValue> numeric_broadcast_to(const ProgramADEffect& effect, ArrayContext& context) {
    auto operand = read_single_operand(effect, array_values(context), "effect {} broadcast_to requires one input");
    if (!operand) return std::move(operand).failure();
    auto declared = array_target_shape(context, effect);
    if (!declared) return std::move(declared).failure();
    const ProgramADNumericValue& value = **operand;
    // broadcast_to's own checks, so that the budget is asked only for a
    // size that the broadcast would otherwise build.
    auto common = broadcast_shape(value.shape, *declared);
    if (!common) return std::move(common).failure();
    if (*common != *declared) {
        return unexpected(format("Program AD value with shape {} cannot broadcast to {}", format_shape(value.shape),
                                 format_shape(*declared)));
    }
    auto size = shape_size(*declared);
    if (!size) return std::move(size).failure();
    if (auto refusal = array_element_budget(context, effect.index, *size)) return unexpected(std::move(*refusal));
    // A one-element operand is repeated directly. Its finiteness is tested here because this path
    // builds the value without create or broadcast_to. Example: 2.5 to [2,3] gives six entries of
    // 2.5.
    if (value.values.size() == 1) {
        if (!std::isfinite(value.values[0])) return unexpected("Program AD shaped value entries must be finite");
        std::vector<double> out = allocate_values(*size);
        out.assign(*size, value.values[0]);
        return ProgramADNumericValue{std::move(*declared), std::move(out)};
    }
    return broadcast_to(value, *declared);
}

Expected<ProgramADNumericValue> numeric_transpose(const ProgramADEffect& effect, ArrayContext& context) {
    auto operand = read_single_operand(effect, array_values(context), "effect {} transpose requires one input");
    if (!operand) return std::move(operand).failure();
    auto declared = array_target_shape(context, effect);
    if (!declared) return std::move(declared).failure();
    // The declared shape is checked against the operand's before the budget is asked. A transpose
    // keeps the element count, so the room asked for is the operand's size.
    if (auto refusal = transpose_refusal((*operand)->shape, *declared)) return unexpected(std::move(*refusal));
    if (auto refusal = array_element_budget(context, effect.index, (*operand)->values.size())) {
        return unexpected(std::move(*refusal));
    }
    return transpose_reversed_axes(**operand, *declared);
}

Expected<ProgramADNumericValue> numeric_stack(const ProgramADEffect& effect, ArrayContext& context) {
    return numeric_join<stack_metadata>(effect, context, "stack");
}

Expected<ProgramADNumericValue> numeric_concatenate(const ProgramADEffect& effect, ArrayContext& context) {
    return numeric_join<concatenate_metadata>(effect, context, "concatenate");
}

// Each map entry either copies the source element it names or supplies its own constant. The map
// must have exactly one entry per declared element.
Expected<ProgramADNumericValue> numeric_index_map(const ProgramADEffect& effect, ArrayContext& context) {
    if (effect.inputs.size() != 1) return unexpected(format("effect {} index_map requires one input", effect.index));
    auto declared = array_target_shape(context, effect);
    if (!declared) return std::move(declared).failure();
    auto operand = read_operand(effect.inputs[0], array_values(context));
    if (!operand) return std::move(operand).failure();
    auto size = shape_size(*declared);
    if (!size) return std::move(size).failure();
    auto map = parse_static_source_map(effect.index, *effect.operation);
    if (!map) return std::move(map).failure();
    if (map->size() != *size) {
        return unexpected(format("effect {} index_map target size must be {}, got {} source-map entries",
                                 effect.index, *size, map->size()));
    }
    const std::vector<double>& source = (*operand)->values;
    // Every source index is range-checked before the budget is asked or anything is built, so the
    // copy loop below reads only in-range elements.
    for (const StaticSourceEntry& entry : *map) {
        if (entry.is_source && entry.source >= source.size()) {
            return unexpected(format("effect {} index_map source index {} is outside source size {}", effect.index,
                                     entry.source, source.size()));
        }
    }
    if (auto refusal = array_element_budget(context, effect.index, map->size())) {
        return unexpected(std::move(*refusal));
    }
    std::vector<double> out = allocate_values(map->size());
    // Entries are appended in map order, so map entry i becomes output element i.
    for (const StaticSourceEntry& entry : *map) out.push_back(entry.is_source ? source[entry.source] : entry.constant);
    return ProgramADNumericValue::create(std::move(*declared), std::move(out));
}

// Shared by reshape and ravel. Both keep flat order, so the cotangent's values, in the same order
// under the operand's shape, are the operand's contribution.
Status accumulate_reshape_like(const ProgramADEffect& effect, ReverseContext& context) {
    auto operand = read_single_operand(effect, context.values, "effect {} reshape/ravel requires one input");
    if (!operand) return operand.error();
    // The cotangent copied under the operand's shape, held while it is added.
    auto held = context.budget.hold_scoped(effect.index, context.cotangent.values.size());
    if (!held) return held.error();
    auto contribution = ProgramADNumericValue::create((*operand)->shape, context.cotangent.values);
    if (!contribution) return contribution.error();
    return add_numeric_adjoint(effect.inputs[0], std::move(*contribution), context.values, context.adjoints);
}

/// add_numeric_adjoint(input, cotangent) without the cotangent's copy: its
/// test of the contribution first, then the sum over the broadcast axes
/// built at the operand's size.
Status accumulate_broadcast_to(const ProgramADEffect& effect, ReverseContext& context) {
    // The finiteness test runs over the whole cotangent before the operand is looked up, so a
    // non-finite cotangent is refused even when no adjoint would be added.
    if (effect.inputs.size() != 1) return format("effect {} broadcast_to requires one input", effect.index);
    const IrText name = effect.inputs[0];
    const ProgramADNumericValue& g = context.cotangent;
    for (double c : g.values) {
        if (!std::isfinite(c)) return format("adjoint contribution for {} must be finite", name);
    }
    const ProgramADNumericValue* stored = context.values.find(name);
    // An input that holds no value in the table gets no adjoint, and the rule succeeds without
    // adding anything.
    if (stored == nullptr) return std::nullopt;
    const Shape& own = stored->shape;
    const double* c = g.values.data();
    // for_each_broadcast pairs each cotangent index i with the operand index j it was broadcast
    // from. sink receives c[i] for that pair, so the sum for j collects every cotangent element
    // copied from it.
    return add_contribution(context, effect.index, name, g.shape, g.values.size(), [&](auto sink) {
        for_each_broadcast(own, g.shape, g.values.size(), [&](std::uint64_t i, std::uint64_t j) { sink(i, j, c[i]); });
    });
}

Status accumulate_transpose(const ProgramADEffect& effect, ReverseContext& context) {
    auto operand = read_single_operand(effect, context.values, "effect {} transpose requires one input");
    if (!operand) return operand.error();
    // The transposed cotangent has the cotangent's element count, which is held while it is built
    // and added.
    auto held = context.budget.hold_scoped(effect.index, context.cotangent.values.size());
    if (!held) return held.error();
    // Built in the operand's shape, which undoes the forward rule's move from the operand's shape
    // to the declared one.
    auto contribution = transpose_reversed_axes(context.cotangent, (*operand)->shape);
    if (!contribution) return contribution.error();
    return add_numeric_adjoint(effect.inputs[0], std::move(*contribution), context.values, context.adjoints);
}

Status accumulate_stack(const ProgramADEffect& effect, ReverseContext& context) {
    return accumulate_join<stack_metadata>(effect, context, "stack");
}

Status accumulate_concatenate(const ProgramADEffect& effect, ReverseContext& context) {
    return accumulate_join<concatenate_metadata>(effect, context, "concatenate");
}

// The source map is parsed again from the label, and the cotangent must have one element per map
// entry, which is the forward output's size.
Status accumulate_index_map(const ProgramADEffect& effect, ReverseContext& context) {
    auto operand = read_single_operand(effect, context.values, "effect {} index_map requires one input");
    if (!operand) return operand.error();
    const std::size_t n = (*operand)->values.size();
    auto map = parse_static_source_map(effect.index, *effect.operation);
    if (!map) return map.error();
    const std::vector<double>& g = context.cotangent.values;
    if (g.size() != map->size()) {
        return format("effect {} index_map cotangent size must be {}, got {} source-map entries", effect.index,
                      g.size(), map->size());
    }
    auto held = context.budget.hold_scoped(effect.index, n);
    if (!held) return held.error();
    std::vector<double> sums = allocate_values(n);
    sums.assign(n, 0.0);
    // Constant entries carry no gradient. A source named by several entries gets the sum of their
    // cotangents. Example: map [s0, const, s0, s1] with cotangent [1,2,3,4] gives sums [4,4].
    for (std::size_t i = 0; i < map->size(); ++i) {
        const StaticSourceEntry& entry = (*map)[i];
        if (!entry.is_source) continue;
        // The range is checked again here because the reverse rule reads the source size from the
        // stored operand, not from the forward check.
        if (entry.source >= n) {
            return format("effect {} index_map source index {} is outside source size {}", effect.index,
                          entry.source, n);
        }
        sums[entry.source] = g[i] + sums[entry.source];
    }
    auto contribution = ProgramADNumericValue::create((*operand)->shape, std::move(sums));
    if (!contribution) return contribution.error();
    return add_numeric_adjoint(effect.inputs[0], std::move(*contribution), context.values, context.adjoints);
}

}  // namespace oqe::program_ad::structural

// Forward array evaluator of the value-and-gradient replay: the preamble,
// the binding of the flattened inputs to the parameters' declared shapes and
// one value per effect, stored under the effect's target.
#include <cstdint>
#include <cmath>
#include <new>

#include "core/errors.hpp"
#include "program_ad/interp/scalar_forward_ops.hpp"
#include "program_ad/ops/scalar_linalg.hpp"
#include "program_ad/interp/operation_table.hpp"
#include "program_ad/interp/value_and_gradient.hpp"
#include "program_ad/ir/admission.hpp"
#include "program_ad/ir/json.hpp"
#include "program_ad/ir/labels.hpp"

namespace oqe::program_ad {

namespace {

/// Name -> position of an effect or a declaration.
using NameIndex = NameTable<std::size_t>;

bool reads_no_operands(const Operation& op) {
    return op.family == OperationFamily::parameter || op.family == OperationFamily::branch;
}

// A number literal begins with a sign, a digit, a point or the first letter
// of inf/infinity/nan; other texts need no literal test.
bool may_be_literal(std::string_view text) {
    if (text.empty()) return false;
    const char c = text.front();
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'i' || c == 'I' || c == 'n' ||
           c == 'N';
}

// Reverse rules re-read operands from the final value table, so a replay is
// only sound when every operand resolves to the same value it had forward:
// each target is stored once, and no operand text is read as a literal before
// an effect stores a value under it.
std::optional<std::string> single_assignment_violation(std::span<const ProgramADEffect* const> order) {
    NameIndex stored_at(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const ProgramADEffect& effect = *order[k];
        if (!stored_at.try_emplace(effect.target, k).second) {
            return format("effect {} target {} is stored by more than one effect, which is outside "
                          "bounded native value+gradient replay",
                          effect.index, effect.target);
        }
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        const ProgramADEffect& effect = *order[k];
        if (!effect.operation || reads_no_operands(effect.op)) continue;
        for (const auto& input : effect.inputs) {
            if (!may_be_literal(input)) continue;
            const std::size_t* at = stored_at.find(input);
            if (at != nullptr && *at >= k && parse_scalar_literal(input)) {
                return format("effect {} operand {} is read as a number literal before an effect "
                              "stores it, which is outside bounded native value+gradient replay",
                              effect.index, input);
            }
        }
    }
    return std::nullopt;
}

/// The operations of the gradient labels of a parameter of `count` elements
/// named `name` ("name" for a scalar, "name[i]" for each element of an
/// array): each label's bytes as the result writes them, beyond the first
/// `operations_per_input`, which the input's own operations pay for.
std::uint64_t label_operations(std::string_view name, bool scalar, std::uint64_t count) {
    const std::uint64_t written = written_string_size(name);
    auto beyond_allowance = [](std::uint64_t bytes) {
        return bytes > operations_per_input ? bytes - operations_per_input : 0;
    };
    if (scalar) return beyond_allowance(written);
    // Indices of d digits, d ascending: [10^(d-1), 10^d), the first from 0.
    std::uint64_t total = 0;
    std::uint64_t first = 0, next = 10;
    for (std::uint64_t digits = 1; first < count; ++digits) {
        const std::uint64_t end = next < count ? next : count;
        const std::uint64_t each = beyond_allowance(saturating_sum(written, digits + 2));
        total = saturating_sum(total, saturating_product({end - first, each}));
        first = end;
        next = saturating_product({next, 10});
    }
    return total;
}

}  // namespace

// Every rule walks its operands' shapes, so a value's rank is bounded as
// NumPy bounds it: values take their ranks from declared shapes (a broadcast
// takes the larger rank, a stack must match its declaration).
constexpr std::size_t replay_rank_bound = 64;

/// The forward pass's state, which its rules in the operation table read.
struct ArrayContext {
    const ProgramADEffectIR& ir;
    std::span<const double> inputs;
    // Operations spent and elements held: the values stored so far.
    ReplayBudget& budget;
    // SSA name -> position of its last declaration in ir.ssa_values.
    NameIndex shapes{ir.ssa_values.size()};
    ProgramADArrayEvaluation out;
    std::uint64_t cursor = 0;
    // Values are never replaced (targets are stored once), so the first
    // non-scalar value stays in the table for the rest of the replay.
    std::optional<Shape> non_scalar_shape;

    /// The value an element-wise rule builds: its operand's shape (unary)
    /// or the broadcast of its two operands' shapes (binary), whatever the
    /// target declares; none where the rule refuses its operands.
    std::optional<Shape> elementwise_shape(const ProgramADEffect& effect) const {
        using F = OperationFamily;
        auto shape_of = [this](std::string_view text) -> std::optional<Shape> {
            if (const ProgramADNumericValue* stored = out.values.find(text)) return stored->shape;
            if (parse_scalar_literal(text)) return Shape{};
            return std::nullopt;
        };
        switch (effect.op.family) {
            case F::add: case F::sub: case F::mul: case F::div: case F::pow: {
                if (effect.inputs.size() != 2) return std::nullopt;
                auto a = shape_of(effect.inputs[0]);
                auto b = a ? shape_of(effect.inputs[1]) : std::nullopt;
                if (!b) return std::nullopt;
                auto common = broadcast_shape(*a, *b);
                if (!common) return std::nullopt;
                return std::move(*common);
            }
            case F::sin: case F::cos: case F::tanh: case F::abs: case F::exp: case F::expm1: case F::log:
            case F::log1p: case F::sqrt: case F::tan: case F::arcsin: case F::arccos: case F::reciprocal:
                if (effect.inputs.size() != 1) return std::nullopt;
                return shape_of(effect.inputs[0]);
            default:
                return std::nullopt;
        }
    }

    /// The operations of an effect, known before it runs; none: charged after
    /// it runs, with what it built. The value an effect builds is the
    /// broadcast of its operands for the element-wise families and its
    /// declared target for the other array families, which refuse a value
    /// of another shape. A value without room is refused by its rule, after
    /// the rule's own checks and before it is built (and by the hold of
    /// what was built, which gives the same refusal): the rules that grow
    /// values (broadcasts, joins, binary element-wise rules) are charged
    /// afterwards with what they built, a parameter binds the caller's
    /// inputs, admitted on top, and every other rule is charged twice what
    /// it reads.
    std::optional<std::uint64_t> forward_operations(const ProgramADEffect& effect) const {
        using F = OperationFamily;
        std::optional<Shape> built_shape;
        const Shape* target = nullptr;
        std::uint64_t target_size = 0;
        bool no_room = false;
        if (builds_arrays(effect.op.family)) {
            built_shape = elementwise_shape(effect);
            if (built_shape) {
                target = &*built_shape;
            } else if (const std::size_t* at = shapes.find(effect.target)) {
                target = &ir.ssa_values[*at].shape;
            }
            if (target != nullptr) {
                if (auto size = shape_size(*target)) {
                    no_room = budget.room(effect.index, *size).has_value();
                    if (!no_room) target_size = *size;
                }
            }
        }
        if (!no_room) return effect_operations(effect, out.values, target, target_size, false);
        switch (effect.op.family) {
            case F::broadcast_to: case F::stack: case F::concatenate:
            case F::add: case F::sub: case F::mul: case F::div: case F::pow:
                return std::nullopt;
            case F::parameter:
                return 0;
            default: {
                const std::uint64_t read = effect_operations(effect, out.values, target, 0, false);
                return saturating_sum(read, read);
            }
        }
    }

    /// Position of the last declaration of `target` in ir.ssa_values.
    Expected<std::size_t> declaration(std::uint64_t effect_index, std::string_view target) const {
        const std::size_t* at = shapes.find(target);
        if (at == nullptr) {
            return unexpected(format("effect {} target {} is missing SSA shape metadata", effect_index, target));
        }
        return *at;
    }

    /// The declared shape of an effect's target, for a value built in it.
    Expected<const Shape*> declared_shape(const ProgramADEffect& effect) const {
        auto at = declaration(effect.index, effect.target);
        if (!at) return std::move(at).failure();
        const Shape& shape = ir.ssa_values[*at].shape;
        if (shape.size() > replay_rank_bound) {
            return unexpected(format("effect {} target {} declares rank {}, beyond the replay's bound of {}",
                                     effect.index, effect.target, shape.size(), replay_rank_bound));
        }
        return &shape;
    }

    Expected<ProgramADNumericValue> parameter(const ProgramADEffect& effect) {
        if (effect.kind != "parameter") {
            return unexpected(format("effect {} operation parameter must have kind parameter", effect.index));
        }
        auto declared = declared_shape(effect);
        if (!declared) return std::move(declared).failure();
        const Shape& shape = **declared;
        auto count = shape_size(shape);
        if (!count) return std::move(count).failure();
        std::uint64_t end = 0;
        if (__builtin_add_overflow(cursor, *count, &end)) {
            return unexpected("Program AD parameter input index overflowed");
        }
        if (end > inputs.size()) {
            return unexpected(format("effect {} parameter input is missing flattened values", effect.index));
        }
        std::vector<double> values(inputs.begin() + static_cast<std::ptrdiff_t>(cursor),
                                   inputs.begin() + static_cast<std::ptrdiff_t>(end));
        cursor = end;
        return ProgramADNumericValue::create(shape, std::move(values));
    }

    // The scalar linear algebra reads every operand as a scalar; it runs only
    // while every value computed so far is a scalar.
    Expected<ProgramADNumericValue> scalar_linalg(const ProgramADEffect& effect) {
        if (non_scalar_shape) {
            return unexpected(format("Program AD value with shape {} is not scalar", format_shape(*non_scalar_shape)));
        }
        const ValueTable& values = out.values;
        std::vector<ResolvedOperand>& operands = out.operands;
        const std::size_t begin = operands.size();
        auto lookup = [&values, &operands](std::string_view text) -> Expected<double> {
            if (const ProgramADNumericValue* stored = values.find(text)) {
                operands.push_back({stored, stored->values[0]});
                return stored->values[0];
            }
            auto literal = literal_operand(text);
            if (literal) operands.push_back({nullptr, *literal});
            return literal;
        };
        auto v = evaluate_scalar_linalg(effect.index, *effect.operation, effect.op, effect.inputs, lookup, budget);
        if (!v) return std::move(v).failure();
        // Every row reads each input exactly once when it succeeds.
        if (operands.size() - begin == effect.inputs.size()) {
            out.operand_begin.back() = begin;
        } else {
            operands.resize(begin);
        }
        return ProgramADNumericValue::scalar(*v);
    }

    // Operation families that this replay does not evaluate are refused here,
    // never approximated.
    Expected<ProgramADNumericValue> evaluate_numeric_effect(const ProgramADEffect& effect, std::string_view label) {
        if (ArrayRule rule = operation_rules(effect.op.family).array) return rule(effect, *this);
        return unexpected(format("effect {} operation {} is outside bounded native elementwise/structural "
                                 "array value+gradient replay",
                                 effect.index, label));
    }

    std::optional<std::string> preamble() {
        for (double x : inputs) {
            if (!std::isfinite(x)) return std::string("Native Program AD value+gradient inputs must be finite");
        }
        if (has_replay_unsafe_alias(ir.alias_edges)) {
            return std::string(
                "non-view alias-bearing Program AD IR is outside bounded native scalar value+gradient replay");
        }
        if (auto message = validate_executed_branch_metadata(ir)) return message;
        const auto positions = evaluation_order(ir.effects);
        out.effects.reserve(positions.size());
        for (auto p : positions) out.effects.push_back(&ir.effects[p]);
        for (std::size_t k = 0; k < ir.ssa_values.size(); ++k) shapes.insert_or_assign(ir.ssa_values[k].name, k);

        // Each declaration's size is worked out once: a document may name
        // one long shape from any number of parameter effects, and the
        // preamble must stay linear in the document's size.
        std::vector<std::uint64_t> declared_sizes(ir.ssa_values.size(), 0);  // 0: not worked out
        std::uint64_t total = 0;
        for (const ProgramADEffect* effect : out.effects) {
            if (effect->kind != "parameter") continue;
            auto at = declaration(effect->index, effect->target);
            if (!at) return at.error();
            if (declared_sizes[*at] == 0) {
                auto size = shape_size(ir.ssa_values[*at].shape);
                if (!size) return size.error();
                declared_sizes[*at] = *size;  // never 0: zero dimensions are refused
            }
            total += declared_sizes[*at];  // modulo 2^64; the binding catches a wrapped total
        }
        if (total != inputs.size()) {
            return format("Program AD IR flattened parameter count {} does not match input count {}", total,
                          inputs.size());
        }
        return single_assignment_violation(out.effects);
    }

    ArrayEvaluationOutcome run() {
        if (ir.effects.empty()) return ArrayEvaluationRefusal{"program AD IR contains no effects", 0};
        if (auto reason = preamble()) return ArrayEvaluationRefusal{std::move(*reason), 0};
        // One store per effect at most: no stored value moves (see `operands`).
        out.values.reserve(out.effects.size());
        out.operand_begin.reserve(out.effects.size());
        for (const ProgramADEffect* effect : out.effects) {
            const std::uint64_t done = out.supported_effect_count;
            if (!effect->operation) {
                return ArrayEvaluationRefusal{
                    format("effect {} target {} has no opcode-bearing operation metadata", effect->index, effect->target),
                    done};
            }
            const std::string_view label = *effect->operation;
            out.operand_begin.push_back(ProgramADArrayEvaluation::no_operands);
            // Parameters are counted by kind but bound by operation; an effect
            // on which the two disagree would shift the inputs onto the wrong
            // parameters (the reverse case is refused by the parameter rule).
            if (effect->kind == "parameter" && effect->op.family != OperationFamily::parameter) {
                return ArrayEvaluationRefusal{
                    format("effect {} kind parameter must have operation parameter", effect->index), done};
            }
            const std::optional<std::uint64_t> operations = forward_operations(*effect);
            if (operations) {
                if (auto reason = budget.charge(effect->index, *operations)) {
                    return ArrayEvaluationRefusal{std::move(*reason), done};
                }
            }
            auto value = evaluate_numeric_effect(*effect, label);
            if (!value) return ArrayEvaluationRefusal{value.error(), done};
            if (!operations) {
                const std::uint64_t spent =
                    effect_operations(*effect, out.values, &value->shape, value->values.size(), false);
                if (auto reason = budget.charge(effect->index, spent)) {
                    return ArrayEvaluationRefusal{std::move(*reason), done};
                }
            }
            if (auto reason = budget.hold(effect->index, value->values.size())) {
                return ArrayEvaluationRefusal{std::move(*reason), done};
            }
            if (effect->op.family == OperationFamily::parameter) {
                const std::uint64_t count = value->values.size();
                if (auto reason = budget.charge(effect->index,
                                                label_operations(effect->target, value->shape.empty(), count))) {
                    return ArrayEvaluationRefusal{std::move(*reason), done};
                }
                out.parameter_targets.push_back({std::string(effect->target), count, value->shape.empty()});
            }
            if (!non_scalar_shape && (!value->shape.empty() || value->values.size() != 1)) {
                non_scalar_shape = value->shape;
            }
            out.values.insert_or_assign(effect->target, std::move(*value));
            ++out.supported_effect_count;
        }
        return std::move(out);
    }
};

Expected<ProgramADNumericValue> array_parameter(const ProgramADEffect& effect, ArrayContext& context) {
    return context.parameter(effect);
}

Expected<ProgramADNumericValue> array_branch(const ProgramADEffect& effect, ArrayContext&) {
    auto v = evaluate_branch_effect(effect);
    if (!v.ok()) return unexpected(std::move(v).error());
    return ProgramADNumericValue::scalar(v.value());
}

Expected<ProgramADNumericValue> array_scalar_linalg(const ProgramADEffect& effect, ArrayContext& context) {
    return context.scalar_linalg(effect);
}

Expected<Shape> declared_target_shape(const ProgramADEffect& effect, const ArrayContext& context) {
    auto at = context.declaration(effect.index, effect.target);
    if (!at) return std::move(at).failure();
    return context.ir.ssa_values[*at].shape;
}

const ValueTable& array_values(const ArrayContext& context) noexcept { return context.out.values; }

Expected<Shape> array_target_shape(const ArrayContext& context, const ProgramADEffect& effect) {
    auto declared = context.declared_shape(effect);
    if (!declared) return std::move(declared).failure();
    return **declared;
}

Status array_element_budget(const ArrayContext& context, std::uint64_t effect_index, std::uint64_t count) {
    return context.budget.room(effect_index, count);
}

ReplayBudget& array_budget(ArrayContext& context) noexcept { return context.budget; }

bool builds_arrays(OperationFamily family) noexcept {
    using F = OperationFamily;
    switch (family) {
        case F::parameter:
        case F::sum: case F::mean: case F::prod: case F::var: case F::std: case F::order_statistic:
        case F::trapezoid:
        case F::add: case F::sub: case F::mul: case F::div: case F::pow:
        case F::sin: case F::cos: case F::tanh: case F::abs: case F::exp: case F::expm1: case F::log:
        case F::log1p: case F::sqrt: case F::tan: case F::arcsin: case F::arccos: case F::reciprocal:
        case F::reshape: case F::ravel: case F::transpose: case F::broadcast_to: case F::concatenate:
        case F::stack: case F::index_map:
            return true;
        default:
            return false;
    }
}

namespace {

// An order statistic sorts each group (the whole operand, or its runs along
// an axis, at most its longest dimension): log2 of the group size rounded
// up, at least 1, operations per element.
std::uint64_t sort_depth(const ProgramADEffect& effect, const ValueTable& values) {
    if (effect.inputs.size() != 1) return 1;
    const ProgramADNumericValue* stored = values.find(effect.inputs[0]);
    if (stored == nullptr) return 1;
    std::uint64_t group = stored->values.size();
    if (effect.operation && effect.operation->find(":axis:") != std::string_view::npos) {
        group = 1;
        for (std::uint64_t d : stored->shape) group = d > group ? d : group;
    }
    std::uint64_t depth = 1;
    while (depth < 64 && (std::uint64_t{1} << depth) < group) ++depth;
    return depth;
}

}  // namespace

std::uint64_t effect_operations(const ProgramADEffect& effect, const ValueTable& values, const Shape* target,
                                std::uint64_t target_size, bool reverse) {
    using F = OperationFamily;
    const F family = effect.op.family;
    // Scalar rules read each operand as one float and build one.
    if (!builds_arrays(family)) return saturating_sum(effect.inputs.size(), 1);
    // A transpose works out every coordinate, and so does a broadcast
    // between different shapes (forward, a value of one element is read in
    // place; in reverse, every broadcast operand is summed back coordinate
    // by coordinate).
    const bool moves_coordinates = family == F::transpose || family == F::broadcast_to || family == F::add ||
                                   family == F::sub || family == F::mul || family == F::div || family == F::pow;
    bool walks_axes = family == F::transpose;
    std::uint64_t count = target_size;
    for (const IrText input : effect.inputs) {
        const ProgramADNumericValue* stored = values.find(input);
        if (stored == nullptr) {
            count = saturating_sum(count, 1);
            continue;
        }
        count = saturating_sum(count, stored->values.size());
        if (moves_coordinates && target != nullptr && stored->shape != *target &&
            (reverse || stored->values.size() != 1))
            walks_axes = true;
    }
    if (family == F::order_statistic) return saturating_product({count, sort_depth(effect, values)});
    if (!walks_axes || target == nullptr || target->size() < 2) return count;
    return saturating_product({count, target->size()});
}

ArrayEvaluationOutcome evaluate_program_ad_ir(const ProgramADEffectIR& ir, std::span<const double> inputs,
                                              ReplayBudget& budget) {
    ArrayContext context{ir, inputs, budget};
    return context.run();
}

}  // namespace oqe::program_ad

// Driver of the value-and-gradient replay: objective checks, the reverse
// sweep, the gradient and the compact JSON result.
#include "program_ad/interp/value_and_gradient.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "program_ad/ir/json.hpp"
#include "program_ad/ir/reader.hpp"
#include "program_ad/interp/scalar_forward_ops.hpp"

namespace oqe::program_ad {

ProgramADNativeValueAndGradientResult ProgramADNativeValueAndGradientResult::make_supported(
    std::vector<double> gradient, std::vector<ParameterTargets> labels, std::uint64_t effect_count, double value) {
    ProgramADNativeValueAndGradientResult r;
    r.set_supported(effect_count, value);
    r.gradient = std::move(gradient);
    r.parameter_targets = std::move(labels);
    return r;
}

ProgramADNativeValueAndGradientResult ProgramADNativeValueAndGradientResult::make_unsupported(
    std::uint64_t effect_count, std::uint64_t supported_effect_count, std::vector<std::string> blocked_reasons) {
    ProgramADNativeValueAndGradientResult r;
    r.set_unsupported(effect_count, supported_effect_count, std::move(blocked_reasons));
    return r;
}

std::string ProgramADNativeValueAndGradientResult::to_json() const {
    CompactWriter w;
    write_head(w);
    w.key("gradient");
    w.begin_array();
    for (double g : gradient) w.value_number(g);
    w.end_array();
    w.key("parameter_targets");
    w.begin_array();
    std::string prefix;
    for (const ParameterTargets& parameter : parameter_targets) {
        if (parameter.scalar) {
            w.value_string(parameter.name);
            continue;
        }
        // "name[i]": the name escaped once; brackets and digits need no escape.
        prefix.clear();
        append_string(prefix, parameter.name);
        prefix.back() = '[';
        for (std::uint64_t i = 0; i < parameter.count; ++i) {
            std::string& out = w.raw_value();
            out += prefix;
            append_unsigned(out, i);
            out += "]\"";
        }
    }
    w.end_array();
    write_tail(w, value_and_gradient_claim_boundary);
    return w.take();
}

namespace {

using Result = ProgramADNativeValueAndGradientResult;

Result blocked(std::uint64_t effects, std::string reason) {
    return Result::make_unsupported(effects, effects, {std::move(reason)});
}

bool all_zero(const std::vector<double>& values) {
    for (double v : values) {
        if (v != 0.0) return false;  // NaN is not zero
    }
    return true;
}

/// Charges one effect's reverse rule before it runs: its operations, and
/// the adjoints it will add (one per operand that holds a value and has
/// none yet; scalar rules count one per input).
Status charge_reverse(const ProgramADEffect& effect, const ProgramADNumericValue& cotangent, const ValueTable& values,
                      const AdjointTable& adjoints, ReplayBudget& budget) {
    if (auto refused = budget.charge(
            effect.index, effect_operations(effect, values, &cotangent.shape, cotangent.values.size(), true))) {
        return refused;
    }
    if (!builds_arrays(effect.op.family)) return budget.hold(effect.index, effect.inputs.size());
    std::uint64_t added = 0;
    const std::span<const IrText> inputs = effect.inputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const ProgramADNumericValue* stored = values.find(inputs[i]);
        if (stored == nullptr || adjoints.find(inputs[i]) != nullptr) continue;
        // An operand named twice gets one adjoint; only short lists are
        // searched, longer ones count each name (an upper bound).
        bool repeated = false;
        for (std::size_t j = 0; j < i && inputs.size() <= 8; ++j) repeated = repeated || inputs[j] == inputs[i];
        if (!repeated) added = saturating_sum(added, stored->values.size());
    }
    return budget.hold(effect.index, added);
}

Result replay(const ProgramADEffectIR& ir, std::span<const double> inputs) {
    const std::uint64_t n_effects = ir.effects.size();
    ReplayBudget budget(inputs.size());
    auto outcome = evaluate_program_ad_ir(ir, inputs, budget);
    if (auto* refusal = std::get_if<ArrayEvaluationRefusal>(&outcome)) {
        return Result::make_unsupported(n_effects, refusal->supported_effect_count, {std::move(refusal->reason)});
    }
    auto& evaluation = std::get<ProgramADArrayEvaluation>(outcome);
    const ProgramADEffect& final_effect = *evaluation.effects.back();
    if (final_effect.op.indexed_multi_output) {
        return blocked(n_effects, "indexed multi-output linalg result (inverse/solve) is outside bounded native replay");
    }
    const ProgramADNumericValue& objective = *evaluation.values.find(final_effect.target);
    auto value = objective.scalar_value();
    if (!value) {
        return blocked(n_effects, format("{}; native Program AD value+gradient requires a scalar objective", value.error()));
    }
    if (!std::isfinite(*value)) return blocked(n_effects, "Native Program AD value+gradient final value is not finite");

    // Adjoints are kept only for names that hold a value, so the table never
    // grows past this reservation and a cotangent stays put while the rule
    // that reads it adds into other entries.
    AdjointTable adjoints(evaluation.values.size());
    adjoints.try_emplace(final_effect.target, ProgramADNumericValue::scalar(1.0));
    for (std::size_t k = evaluation.effects.size(); k-- > 0;) {
        const ProgramADEffect& effect = *evaluation.effects[k];
        // A target without an adjoint has the cotangent 0.0 and is skipped.
        const ProgramADNumericValue* entry = adjoints.find(effect.target);
        if (entry == nullptr || all_zero(entry->values)) continue;
        if (effect.op.family == OperationFamily::parameter) continue;
        std::span<const ResolvedOperand> resolved;
        if (const std::size_t begin = evaluation.operand_begin[k]; begin != ProgramADArrayEvaluation::no_operands) {
            resolved = std::span(evaluation.operands).subspan(begin, effect.inputs.size());
        }
        if (auto reason = charge_reverse(effect, *entry, evaluation.values, adjoints, budget)) {
            return blocked(n_effects, std::move(*reason));
        }
        if (auto reason = accumulate_reverse_effect(effect, *entry, evaluation.values, adjoints, budget, resolved)) {
            return blocked(n_effects, std::move(*reason));
        }
    }

    std::uint64_t total = 0;
    for (const ParameterTargets& parameter : evaluation.parameter_targets) total += parameter.count;  // bound inputs
    std::vector<double> gradient;
    gradient.reserve(total);
    for (const ParameterTargets& parameter : evaluation.parameter_targets) {
        // A parameter without an adjoint, or past its end, has gradient 0.0.
        std::span<const double> adjoint;
        if (const ProgramADNumericValue* entry = adjoints.find(parameter.name)) {
            adjoint = std::span(entry->values).first(std::min<std::uint64_t>(entry->values.size(), parameter.count));
        }
        gradient.insert(gradient.end(), adjoint.begin(), adjoint.end());
        gradient.insert(gradient.end(), parameter.count - adjoint.size(), 0.0);
    }
    for (double g : gradient) {
        if (!std::isfinite(g)) return blocked(n_effects, "Native Program AD value+gradient produced a non-finite gradient");
    }
    return Result::make_supported(std::move(gradient), std::move(evaluation.parameter_targets), n_effects, *value);
}

}  // namespace

Expected<ProgramADNativeValueAndGradientResult> interpret_program_ad_effect_ir_value_and_gradient(
    std::string_view serialization, std::span<const double> inputs) {
    auto ir = parse_program_ad_effect_ir(serialization);
    if (!ir.ok()) return unexpected(std::move(ir).error());
    return replay(ir.value(), inputs);
}

}  // namespace oqe::program_ad

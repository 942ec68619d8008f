// Driver of the forward scalar interpreter: the preamble of admission rules,
// one scalar per effect in evaluation order, and the compact JSON result.
#include "program_ad/interp/forward.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "program_ad/interp/operation_table.hpp"
#include "program_ad/ir/admission.hpp"
#include "program_ad/ir/json.hpp"
#include "program_ad/ir/reader.hpp"

namespace oqe::program_ad {

// Both factories start from a default result and fill it through its setter; the driver below
// builds every result it returns through one of them.
ProgramADNativeInterpreterResult ProgramADNativeInterpreterResult::make_supported(
    std::uint64_t effect_count, double value) {
    ProgramADNativeInterpreterResult r;
    r.set_supported(effect_count, value);
    return r;
}

ProgramADNativeInterpreterResult ProgramADNativeInterpreterResult::make_unsupported(
    std::uint64_t effect_count, std::uint64_t supported_effect_count,
    std::vector<std::string> blocked_reasons) {
    ProgramADNativeInterpreterResult r;
    r.set_unsupported(effect_count, supported_effect_count, std::move(blocked_reasons));
    return r;
}

// Reserves room for the claim boundary text plus 160 characters, then writes the head before the
// tail, which closes with that boundary.
std::string ProgramADNativeInterpreterResult::to_json() const {
    CompactWriter w;
    w.buffer().reserve(forward_claim_boundary.size() + 160);
    write_head(w);
    write_tail(w, forward_claim_boundary);
    return w.take();
}

// Only a parse failure comes back as an error; every later refusal is an unsupported result
// holding one reason and the number of effects evaluated before it.
Expected<ProgramADNativeInterpreterResult> interpret_program_ad_effect_ir_forward(
    std::string_view serialization, std::span<const double> inputs) {
    using Result = ProgramADNativeInterpreterResult;
    auto read = parse_program_ad_effect_ir(serialization);
    if (!read) return unexpected(std::move(read).error());
    const ProgramADEffectIR& ir = read.value();
    const std::uint64_t effect_count = ir.effects.size();
    // `evaluated` is 0 for the preamble's refusals, k for a refusal at the k-th effect in
    // evaluation order, and effect_count once the loop has run.
    auto blocked = [&](std::uint64_t evaluated, std::string reason) {
        std::vector<std::string> reasons;
        reasons.push_back(std::move(reason));
        return Result::make_unsupported(effect_count, evaluated, std::move(reasons));
    };

    // The preamble's checks run in order and the first failure wins: a non-finite input in an
    // empty IR is reported as the empty IR.
    if (ir.effects.empty()) return blocked(0, "program AD IR contains no effects");
    for (double x : inputs) {
        if (!std::isfinite(x)) return blocked(0, "Native Program AD interpreter inputs must be finite");
    }
    if (has_replay_unsafe_alias(ir.alias_edges))
        return blocked(0, "non-view alias-bearing Program AD IR is outside the bounded native scalar interpreter");
    if (auto message = validate_executed_branch_metadata(ir)) return blocked(0, std::move(*message));

    const std::vector<std::size_t> order = evaluation_order(ir.effects);
    // Parameters are counted by kind over all effects, before any runs: two parameter effects with
    // three inputs are refused here.
    std::uint64_t parameter_count = 0;
    for (const auto& effect : ir.effects) {
        if (effect.kind == "parameter") ++parameter_count;
    }
    if (parameter_count != inputs.size())
        return blocked(0, format("Program AD IR parameter count {} does not match input count {}",
                                 parameter_count, static_cast<std::uint64_t>(inputs.size())));
    FlatValueTable values(order.size());
    std::size_t cursor = 0;
    ReplayBudget budget(inputs.size());
    ScalarContext context{inputs, cursor, values, budget};
    // k counts the effects already evaluated. Each result is assigned under its target before the
    // next effect runs, so later effects read it from `values`.
    for (std::size_t k = 0; k < order.size(); ++k) {
        const ProgramADEffect& effect = ir.effects[order[k]];
        if (!effect.operation)
            return blocked(k, format("effect {} target {} has no opcode-bearing operation metadata",
                                     effect.index, effect.target));
        // Parameters are counted by kind but bound by operation; an effect on
        // which the two disagree would shift the inputs onto the wrong
        // parameters, so it ends the replay (the reverse case is refused by
        // the parameter rule itself).
        if (effect.kind == "parameter" && effect.op.family != OperationFamily::parameter)
            return blocked(k, format("effect {} kind parameter must have operation parameter",
                                     effect.index));
        // Its operands and its one result; rules of known larger work
        // charge that themselves.
        if (auto refused = budget.charge(effect.index, saturating_sum(effect.inputs.size(), 1)))
            return blocked(k, std::move(*refused));
        auto value = evaluate_effect(effect, context);
        if (!value) return blocked(k, std::move(value).error());
        values.assign(effect.target, value.value());
    }

    // The value is that of the last effect in evaluation order. An indexed multi-output result is
    // refused after every effect has run, so the refusal reports all effects as evaluated.
    const ProgramADEffect& final_effect = ir.effects[order.back()];
    if (final_effect.op.indexed_multi_output)
        return blocked(effect_count,
                       "indexed multi-output linalg result (inverse/solve) is outside bounded native replay");
    // The loop assigned every evaluated target, this one included, so the lookup is dereferenced
    // unchecked.
    double value = *values.find(final_effect.target);
    // A value can still end up non-finite after every effect has been admitted, so it is tested
    // once more before the result is reported as supported.
    if (!std::isfinite(value))
        return blocked(effect_count, "Native Program AD interpreter final value is not finite");
    return Result::make_supported(effect_count, value);
}

}  // namespace oqe::program_ad

// Per-effect evaluation of the forward scalar interpreter: the typed
// operation looked up in the operation table.
#include "program_ad/interp/scalar_forward_ops.hpp"

#include "core/errors.hpp"
#include "program_ad/interp/operation_table.hpp"

namespace oqe::program_ad {

Expected<double> evaluate_branch_effect(const ProgramADEffect& effect) {
    if (effect.op.refused) return unexpected(label_refusal(effect.op, effect.index, *effect.operation));
    return effect.op.taken ? 1.0 : 0.0;
}

Expected<double> evaluate_effect(const ProgramADEffect& effect, ScalarContext& context) {
    if (ScalarRule rule = operation_rules(effect.op.family).scalar) return rule(effect, context);
    // Array operators reach this interpreter as compact scalar effects; until
    // an operator family is wired in here its labels are refused like any
    // other unknown operation.
    return unexpected(format("effect {} operation {} is outside the bounded native scalar interpreter",
                             effect.index, *effect.operation));
}

}  // namespace oqe::program_ad

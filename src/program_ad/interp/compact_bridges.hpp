// Internal to the bridges of the compact scalar operators
// (operator_bridges.cpp, linalg_operator_bridges.cpp): every operand read as
// one float in input order, the operator called with the effect's index and
// label, and in reverse one scalar contribution per operand. The operand
// floats (and in reverse the contributions) are counted as held while the
// rule works, but never refused on their own: the document bounds them,
// and the operator's checks of its operands and label come first.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/errors.hpp"
#include "program_ad/interp/operation_table.hpp"
#include "program_ad/ir/number_literal.hpp"

namespace oqe::program_ad::compact_bridges {

using Operator = Expected<double> (*)(std::uint64_t, std::string_view, std::span<const double>);
/// An operator that charges and holds through the budget, before building
/// them, the work and temporaries it spends beyond reading its operands.
using BudgetedOperator = Expected<double> (*)(std::uint64_t, std::string_view, std::span<const double>,
                                              ReplayBudget&);
/// The operations an operator will spend on these operands, refused as the
/// operator refuses them; asked before the operator runs.
using Work = Expected<std::uint64_t> (*)(std::uint64_t, std::string_view, std::span<const double>);
using Contributions = std::vector<double>;

/// `W` is a Work, or nullptr for an operator whose work its operands bound.
template <auto W>
Status charge_work(const ProgramADEffect& effect, std::span<const double> x, ReplayBudget& budget) {
    if constexpr (!std::is_same_v<decltype(W), std::nullptr_t>) {
        static_assert(std::is_same_v<decltype(W), Work>);
        auto work = W(effect.index, *effect.operation, x);
        if (!work) return work.error();
        return budget.charge(effect.index, *work);
    }
    return std::nullopt;
}

/// `Op` is an Operator or a BudgetedOperator.
template <auto Op>
Expected<double> call_operator(const ProgramADEffect& effect, std::span<const double> x, ReplayBudget& budget) {
    if constexpr (std::is_same_v<decltype(Op), BudgetedOperator>) {
        return Op(effect.index, *effect.operation, x, budget);
    } else {
        static_assert(std::is_same_v<decltype(Op), Operator>);
        return Op(effect.index, *effect.operation, x);
    }
}

template <auto Op, auto W = nullptr>
Expected<double> scalar_rule(const ProgramADEffect& effect, ScalarContext& context) {
    const ScopedElements held = context.budget.count_scoped(effect.inputs.size());
    std::vector<double> x;
    x.reserve(effect.inputs.size());
    for (const IrText input : effect.inputs) {
        auto v = context.values.operand(input);
        if (!v) return unknown_operand(input);
        x.push_back(*v);
    }
    if (Status refused = charge_work<W>(effect, x, context.budget)) return unexpected(std::move(*refused));
    return call_operator<Op>(effect, x, context.budget);
}

/// Every operand as one float, in input order; the first failure decides.
inline Expected<std::vector<double>> operand_floats(const ProgramADEffect& effect, const ValueTable& values) {
    std::vector<double> x;
    x.reserve(effect.inputs.size());
    for (const IrText input : effect.inputs) {
        auto v = operand_scalar_value(input, values);
        if (!v) return std::move(v).failure();
        x.push_back(*v);
    }
    return x;
}

template <auto Op, auto W = nullptr>
Expected<ProgramADNumericValue> numeric_rule(const ProgramADEffect& effect, ArrayContext& context) {
    ReplayBudget& budget = array_budget(context);
    const ScopedElements held = budget.count_scoped(effect.inputs.size());
    auto x = operand_floats(effect, array_values(context));
    if (!x) return std::move(x).failure();
    if (Status refused = charge_work<W>(effect, *x, budget)) return unexpected(std::move(*refused));
    auto v = call_operator<Op>(effect, *x, budget);
    if (!v) return std::move(v).failure();
    return ProgramADNumericValue::scalar(*v);
}

/// The common steps of a reverse bridge: a scalar cotangent, the operands,
/// a finite cotangent (else "effect {} <word> cotangent must be finite"),
/// then `contributions(x, g)`, each added to its operand's adjoint in input
/// order. The operands and one contribution per operand are counted as held
/// meanwhile.
template <class Contribute>
Status reverse_rule(const ProgramADEffect& effect, ReverseContext& context, std::string_view word,
                    Contribute contribute) {
    auto g = context.cotangent.scalar_value();
    if (!g) return g.error();
    const ScopedElements held = context.budget.count_scoped(2 * effect.inputs.size());
    auto x = operand_floats(effect, context.values);
    if (!x) return x.error();
    if (!std::isfinite(*g)) return format("effect {} {} cotangent must be finite", effect.index, word);
    Expected<Contributions> list = contribute(*x, *g);
    if (!list) return list.error();
    const std::size_t count = std::min(effect.inputs.size(), list->size());
    for (std::size_t j = 0; j < count; ++j) {
        if (auto refused = add_scalar_adjoint(effect.inputs[j], (*list)[j], context.values, context.adjoints)) {
            return refused;
        }
    }
    return std::nullopt;
}

}  // namespace oqe::program_ad::compact_bridges

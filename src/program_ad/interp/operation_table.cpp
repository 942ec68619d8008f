// The one table of operation families, and the forward scalar interpreter's
// rules.
//
// Every scalar rule reads its operands in input order, each completely
// before the next, and the first failing operand decides. Fixed-count rules
// test the count before reading any operand.
#include "program_ad/interp/operation_table.hpp"

#include <array>
#include <cmath>

#include "core/errors.hpp"
#include "program_ad/interp/reductions.hpp"
#include "program_ad/interp/elementwise.hpp"
#include "program_ad/interp/elementwise_functions.hpp"
#include "program_ad/interp/linalg_operator_bridges.hpp"
#include "program_ad/interp/operator_bridges.hpp"
#include "program_ad/ops/scalar_linalg.hpp"

namespace oqe::program_ad {

namespace {

// Reads a scalar from the flat table; an absent name becomes unknown_operand's refusal, which the
// rules below pass through unchanged.
Expected<double> operand_in(std::string_view operand, const FlatValueTable& values) {
    if (auto value = values.operand(operand)) return *value;
    return unknown_operand(operand);
}

// Shared refusal for a non-finite result, naming the effect only by its index.
Unexpected fail_result_finite(std::uint64_t index) {
    return unexpected(format("effect {} result must be finite", index));
}

Expected<double> read_one(const ProgramADEffect& effect, const FlatValueTable& values) {
    // The input count is tested before any lookup, so an effect with two inputs is refused for its
    // count even when its first input is unknown.
    if (effect.inputs.size() != 1) return unexpected(format("effect {} requires one input", effect.index));
    return operand_in(effect.inputs[0], values);
}

/// Two operands, then `Rule(effect index, a, b)`.
template <Expected<double> (*Rule)(std::uint64_t, double, double)>
Expected<double> binary(const ProgramADEffect& effect, ScalarContext& context) {
    const FlatValueTable& values = context.values;
    // The count comes first, then a, then b; when a fails, b is never looked up. Rule receives the
    // effect index only for its own refusal texts.
    if (effect.inputs.size() != 2) return unexpected(format("effect {} requires two inputs", effect.index));
    auto a = operand_in(effect.inputs[0], values);
    if (!a) return a;
    auto b = operand_in(effect.inputs[1], values);
    if (!b) return b;
    return Rule(effect.index, a.value(), b.value());
}

/// No test of the result.
template <double (*F)(double)>
Expected<double> unary(const ProgramADEffect& effect, ScalarContext& context) {
    const FlatValueTable& values = context.values;
    // The result of F is returned untested; the table uses this form only for sin, cos, tanh and
    // abs.
    auto a = read_one(effect, values);
    if (!a) return a;
    return F(a.value());
}

/// The result must be finite; the refusal names the function, not the effect.
template <double (*F)(double), const char* Refusal>
Expected<double> unary_checked(const ProgramADEffect& effect, ScalarContext& context) {
    const FlatValueTable& values = context.values;
    const char* refusal = Refusal;
    auto a = read_one(effect, values);
    if (!a) return a;
    double r = F(a.value());
    // Used by exp and expm1: an overflow to infinity gets the function's own refusal text rather
    // than fail_result_finite.
    if (!std::isfinite(r)) return unexpected(refusal);
    return r;
}

/// A domain test on the operand, then a finite result.
template <double (*F)(double), bool (*InDomain)(double), const char* Refusal>
Expected<double> unary_domain(const ProgramADEffect& effect, ScalarContext& context) {
    const FlatValueTable& values = context.values;
    const char* refusal = Refusal;
    auto a = read_one(effect, values);
    if (!a) return a;
    // Two refusals differ here: an operand outside InDomain gets the function's text, while a
    // non-finite result from an in-domain operand gets the effect-indexed fail_result_finite.
    if (!InDomain(a.value())) return unexpected(refusal);
    double r = F(a.value());
    if (!std::isfinite(r)) return fail_result_finite(effect.index);
    return r;
}

using namespace elementwise;

// Shared by add, sub, mul and div, so arithmetic overflow, such as adding two values near the
// double maximum, is refused with the effect's index.
Expected<double> finite_or_fail(std::uint64_t index, double r) {
    if (!std::isfinite(r)) return fail_result_finite(index);
    return r;
}

Expected<double> add(std::uint64_t index, double a, double b) { return finite_or_fail(index, a + b); }
Expected<double> sub(std::uint64_t index, double a, double b) { return finite_or_fail(index, a - b); }
Expected<double> mul(std::uint64_t index, double a, double b) { return finite_or_fail(index, a * b); }
Expected<double> div(std::uint64_t index, double a, double b) {
    // The divisor is tested before dividing, so division by zero gets division_refusal instead of
    // an infinite quotient reaching finite_or_fail.
    if (!nonzero(b)) return unexpected(division_refusal);
    return finite_or_fail(index, a / b);
}
// The effect index is ignored: any non-finite result, such as std::pow(0, -1) giving infinity or a
// negative base with a fractional exponent giving NaN, gets the fixed power_refusal.
Expected<double> pow(std::uint64_t, double a, double b) {
    double r = std::pow(a, b);
    if (!std::isfinite(r)) return unexpected(power_refusal);
    return r;
}

Expected<double> scalar_parameter(const ProgramADEffect& effect, ScalarContext& context) {
    // The kind test runs before the cursor moves. Each call consumes the next entry of
    // context.inputs, so parameter effects take inputs in replay order; running out panics as an
    // internal error rather than returning a refusal.
    if (effect.kind != "parameter")
        return unexpected(format("effect {} operation parameter must have kind parameter", effect.index));
    if (context.cursor >= context.inputs.size())
        panic("parameter effect found no input left after the parameter count matched");
    return context.inputs[context.cursor++];
}

// The context is unused: the branch is evaluated from the effect alone.
Expected<double> scalar_branch(const ProgramADEffect& effect, ScalarContext&) { return evaluate_branch_effect(effect); }

Expected<double> scalar_linalg(const ProgramADEffect& effect, ScalarContext& context) {
    const FlatValueTable& values = context.values;
    // Operands are read on demand through the lambda, which holds the flat table by reference, so
    // this evaluator gets the same lookups and unknown-operand refusals as the other rules;
    // context.budget is passed through and the error is rewrapped.
    auto v = evaluate_scalar_linalg(effect.index, *effect.operation, effect.op, effect.inputs,
                                    [&values](std::string_view text) { return operand_in(text, values); },
                                    context.budget);
    if (!v) return unexpected(v.error());
    return *v;
}

using F = OperationFamily;
namespace ew = elementwise;
namespace lb = linalg_bridges;

// Built at compile time as an array indexed by the family's integer value; each row holds the
// scalar, array and reverse rules in that order, and nullptr marks an interpreter with no rule for
// that family. Rows never assigned keep their value-initialized state.
constexpr std::array<OperationRules, operation_family_count> table = [] {
    std::array<OperationRules, operation_family_count> t{};
    auto row = [&t](F family) -> OperationRules& { return t[static_cast<std::size_t>(family)]; };
    row(F::parameter) = {scalar_parameter, array_parameter, nullptr};
    row(F::branch) = {scalar_branch, array_branch, reverse_branch};
    row(F::add) = {binary<add>, ew::array_add, ew::reverse_add};
    row(F::sub) = {binary<sub>, ew::array_sub, ew::reverse_sub};
    row(F::mul) = {binary<mul>, ew::array_mul, ew::reverse_mul};
    row(F::div) = {binary<div>, ew::array_div, ew::reverse_div};
    row(F::pow) = {binary<pow>, ew::array_pow, ew::reverse_pow};
    row(F::sin) = {unary<ew::sin>, ew::array_sin, ew::reverse_sin};
    row(F::cos) = {unary<ew::cos>, ew::array_cos, ew::reverse_cos};
    row(F::tanh) = {unary<ew::tanh>, ew::array_tanh, ew::reverse_tanh};
    row(F::abs) = {unary<ew::abs>, ew::array_abs, ew::reverse_abs};
    row(F::exp) = {unary_checked<ew::exp, exp_refusal>, ew::array_exp, ew::reverse_exp};
    row(F::expm1) = {unary_checked<ew::expm1, expm1_refusal>, ew::array_expm1, ew::reverse_exp};
    row(F::log) = {unary_domain<ew::log, positive, log_refusal>, ew::array_log, ew::reverse_log};
    row(F::log1p) = {unary_domain<ew::log1p, above_minus_one, log1p_refusal>, ew::array_log1p, ew::reverse_log1p};
    row(F::sqrt) = {unary_domain<ew::sqrt, positive, sqrt_refusal>, ew::array_sqrt, ew::reverse_sqrt};
    row(F::tan) = {unary_domain<ew::tan, nonzero_cosine, tan_refusal>, ew::array_tan, ew::reverse_tan};
    row(F::arcsin) = {unary_domain<ew::asin, strictly_inside_unit, arcsin_refusal>,
                      ew::array_arcsin, ew::reverse_arcsin};
    row(F::arccos) = {unary_domain<ew::acos, strictly_inside_unit, arccos_refusal>,
                      ew::array_arccos, ew::reverse_arccos};
    row(F::reciprocal) = {unary_domain<ew::reciprocal, nonzero, reciprocal_refusal>,
                          ew::array_reciprocal, ew::reverse_reciprocal};
    // These six linalg families share one rule triple; scalar_linalg tells them apart through the
    // operation and op it passes on.
    for (F family : {F::linalg_trace, F::linalg_det_2x2, F::linalg_det_3x3, F::linalg_det, F::linalg_inv,
                     F::linalg_solve}) {
        row(family) = {scalar_linalg, array_scalar_linalg, reverse_scalar_linalg};
    }
    row(F::sum) = {nullptr, array_sum, reverse_sum};
    row(F::mean) = {nullptr, array_mean, reverse_mean};
    row(F::prod) = {nullptr, array_prod, reverse_prod};
    // var and std share one pair of moment rules.
    row(F::var) = {nullptr, array_moment, reverse_moment};
    row(F::std) = {nullptr, array_moment, reverse_moment};
    row(F::order_statistic) = {nullptr, array_order_statistic, reverse_order_statistic};
    row(F::trapezoid) = {nullptr, array_trapezoid, reverse_trapezoid};
    // The nullptr array entry here is replaced further down by ob::numeric_cumulative; rows are
    // plain assignments run in order, so the later one wins.
    row(F::cumulative) = {lb::scalar_cumulative, nullptr, reverse_cumulative};
    row(F::linalg_multi_dot) = {lb::scalar_multi_dot, lb::numeric_multi_dot, lb::accumulate_multi_dot};
    row(F::linalg_matrix_power) = {lb::scalar_matrix_power, lb::numeric_matrix_power, lb::accumulate_matrix_power};
    row(F::linalg_pinv) = {lb::scalar_pinv, lb::numeric_pinv, lb::accumulate_pinv};
    row(F::linalg_svdvals) = {lb::scalar_svdvals, lb::numeric_svdvals, lb::accumulate_svdvals};
    row(F::reshape) = {nullptr, structural::numeric_reshape, structural::accumulate_reshape_like};
    row(F::ravel) = {nullptr, structural::numeric_ravel, structural::accumulate_reshape_like};
    row(F::transpose) = {nullptr, structural::numeric_transpose, structural::accumulate_transpose};
    row(F::broadcast_to) = {nullptr, structural::numeric_broadcast_to, structural::accumulate_broadcast_to};
    row(F::concatenate) = {nullptr, structural::numeric_concatenate, structural::accumulate_concatenate};
    row(F::stack) = {nullptr, structural::numeric_stack, structural::accumulate_stack};
    row(F::index_map) = {nullptr, structural::numeric_index_map, structural::accumulate_index_map};
    {
        namespace ob = operator_bridges;
        // Overrides only the array entry of the cumulative row set above, keeping its scalar and
        // reverse rules.
        row(F::cumulative).array = ob::numeric_cumulative;
        row(F::signal) = {ob::scalar_signal, ob::numeric_signal, ob::accumulate_signal};
        row(F::stencil) = {ob::scalar_stencil, ob::numeric_stencil, ob::accumulate_stencil};
        row(F::interpolation) = {ob::scalar_interpolation, ob::numeric_interpolation, ob::accumulate_interpolation};
        row(F::linalg_eigvalsh) = {ob::scalar_eigvalsh, ob::numeric_eigvalsh, ob::accumulate_eigvalsh};
        row(F::linalg_eigvals) = {ob::scalar_eigvals, ob::numeric_eigvals, ob::accumulate_eigvals};
        row(F::linalg_eig) = {ob::scalar_eig, ob::numeric_eig, ob::accumulate_eig};
        row(F::linalg_eigh) = {ob::scalar_eigh, ob::numeric_eigh, ob::accumulate_eigh};
        row(F::linalg_diag) = {ob::scalar_diag, ob::numeric_diag, ob::accumulate_diag};
        row(F::linalg_diagflat) = {ob::scalar_diagflat, ob::numeric_diagflat, ob::accumulate_diagflat};
    }
    return t;
}();

}  // namespace

const OperationRules& operation_rules(OperationFamily family) noexcept {
    // Indexes the table by the family's integer value without a range check, so family must be
    // below operation_family_count; the reference is to the static table and stays valid for the
    // whole run.
    return table[static_cast<std::size_t>(family)];
}

}  // namespace oqe::program_ad

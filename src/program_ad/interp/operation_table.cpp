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
#include "program_ad/ops/scalar_linalg.hpp"

namespace oqe::program_ad {

namespace {

Expected<double> operand_in(std::string_view operand, const FlatValueTable& values) {
    if (auto value = values.operand(operand)) return *value;
    return unknown_operand(operand);
}

Unexpected fail_result_finite(std::uint64_t index) {
    return unexpected(format("effect {} result must be finite", index));
}

Expected<double> read_one(const ProgramADEffect& effect, const FlatValueTable& values) {
    if (effect.inputs.size() != 1) return unexpected(format("effect {} requires one input", effect.index));
    return operand_in(effect.inputs[0], values);
}

/// Two operands, then `Rule(effect index, a, b)`.
template <Expected<double> (*Rule)(std::uint64_t, double, double)>
Expected<double> binary(const ProgramADEffect& effect, ScalarContext& context) {
    const FlatValueTable& values = context.values;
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
    if (!InDomain(a.value())) return unexpected(refusal);
    double r = F(a.value());
    if (!std::isfinite(r)) return fail_result_finite(effect.index);
    return r;
}

double c_sin(double x) { return std::sin(x); }
double c_cos(double x) { return std::cos(x); }
double c_tanh(double x) { return std::tanh(x); }
double c_abs(double x) { return std::fabs(x); }
double c_exp(double x) { return std::exp(x); }
double c_expm1(double x) { return std::expm1(x); }
double c_log(double x) { return std::log(x); }
double c_log1p(double x) { return std::log1p(x); }
double c_sqrt(double x) { return std::sqrt(x); }
double c_tan(double x) { return std::tan(x); }
double c_asin(double x) { return std::asin(x); }
double c_acos(double x) { return std::acos(x); }
double c_reciprocal(double x) { return 1.0 / x; }

bool positive(double x) { return x > 0.0; }
bool above_minus_one(double x) { return x > -1.0; }
bool nonzero_cosine(double x) { return std::fabs(std::cos(x)) > 1e-15; }
bool strictly_inside_unit(double x) { return std::fabs(x) < 1.0; }
bool nonzero(double x) { return x != 0.0 || std::isnan(x); }

Expected<double> finite_or_fail(std::uint64_t index, double r) {
    if (!std::isfinite(r)) return fail_result_finite(index);
    return r;
}

Expected<double> add(std::uint64_t index, double a, double b) { return finite_or_fail(index, a + b); }
Expected<double> sub(std::uint64_t index, double a, double b) { return finite_or_fail(index, a - b); }
Expected<double> mul(std::uint64_t index, double a, double b) { return finite_or_fail(index, a * b); }
Expected<double> div(std::uint64_t index, double a, double b) {
    if (!nonzero(b)) return unexpected("division denominator must be non-zero");
    return finite_or_fail(index, a / b);
}
Expected<double> pow(std::uint64_t, double a, double b) {
    double r = std::pow(a, b);
    if (!std::isfinite(r)) return unexpected("power result must be finite");
    return r;
}

constexpr char exp_refusal[] = "exp result must be finite";
constexpr char expm1_refusal[] = "expm1 result must be finite";
constexpr char log_refusal[] = "log input must be positive";
constexpr char log1p_refusal[] = "log1p input must be greater than -1";
constexpr char sqrt_refusal[] = "sqrt input must be positive";
constexpr char tan_refusal[] = "tan input must have non-zero cosine";
constexpr char arcsin_refusal[] = "arcsin input must be strictly inside (-1, 1)";
constexpr char arccos_refusal[] = "arccos input must be strictly inside (-1, 1)";
constexpr char reciprocal_refusal[] = "reciprocal input must be non-zero";

Expected<double> scalar_parameter(const ProgramADEffect& effect, ScalarContext& context) {
    if (effect.kind != "parameter")
        return unexpected(format("effect {} operation parameter must have kind parameter", effect.index));
    if (context.cursor >= context.inputs.size())
        panic("parameter effect found no input left after the parameter count matched");
    return context.inputs[context.cursor++];
}

Expected<double> scalar_branch(const ProgramADEffect& effect, ScalarContext&) { return evaluate_branch_effect(effect); }

Expected<double> scalar_linalg(const ProgramADEffect& effect, ScalarContext& context) {
    const FlatValueTable& values = context.values;
    auto v = evaluate_scalar_linalg(effect.index, *effect.operation, effect.op, effect.inputs,
                                    [&values](std::string_view text) { return operand_in(text, values); });
    if (!v) return unexpected(v.error());
    return *v;
}

using F = OperationFamily;

constexpr std::array<OperationRules, operation_family_count> table = [] {
    std::array<OperationRules, operation_family_count> t{};
    auto row = [&t](F family) -> OperationRules& { return t[static_cast<std::size_t>(family)]; };
    row(F::parameter) = {scalar_parameter, array_parameter, nullptr};
    row(F::branch) = {scalar_branch, array_branch, reverse_branch};
    row(F::add) = {binary<add>};
    row(F::sub) = {binary<sub>};
    row(F::mul) = {binary<mul>};
    row(F::div) = {binary<div>};
    row(F::pow) = {binary<pow>};
    row(F::sin) = {unary<c_sin>};
    row(F::cos) = {unary<c_cos>};
    row(F::tanh) = {unary<c_tanh>};
    row(F::abs) = {unary<c_abs>};
    row(F::exp) = {unary_checked<c_exp, exp_refusal>};
    row(F::expm1) = {unary_checked<c_expm1, expm1_refusal>};
    row(F::log) = {unary_domain<c_log, positive, log_refusal>};
    row(F::log1p) = {unary_domain<c_log1p, above_minus_one, log1p_refusal>};
    row(F::sqrt) = {unary_domain<c_sqrt, positive, sqrt_refusal>};
    row(F::tan) = {unary_domain<c_tan, nonzero_cosine, tan_refusal>};
    row(F::arcsin) = {unary_domain<c_asin, strictly_inside_unit, arcsin_refusal>};
    row(F::arccos) = {unary_domain<c_acos, strictly_inside_unit, arccos_refusal>};
    row(F::reciprocal) = {unary_domain<c_reciprocal, nonzero, reciprocal_refusal>};
    for (F family : {F::linalg_trace, F::linalg_det_2x2, F::linalg_det_3x3, F::linalg_det, F::linalg_inv,
                     F::linalg_solve}) {
        row(family) = {scalar_linalg, array_scalar_linalg, reverse_scalar_linalg};
    }
    row(F::sum) = {nullptr, array_sum, reverse_sum};
    row(F::mean) = {nullptr, array_mean, reverse_mean};
    row(F::prod) = {nullptr, array_prod, reverse_prod};
    row(F::var) = {nullptr, array_moment, reverse_moment};
    row(F::std) = {nullptr, array_moment, reverse_moment};
    row(F::order_statistic) = {nullptr, array_order_statistic, reverse_order_statistic};
    row(F::trapezoid) = {nullptr, array_trapezoid, reverse_trapezoid};
    row(F::cumulative) = {nullptr, nullptr, reverse_cumulative};
    return t;
}();

}  // namespace

const OperationRules& operation_rules(OperationFamily family) noexcept {
    return table[static_cast<std::size_t>(family)];
}

}  // namespace oqe::program_ad

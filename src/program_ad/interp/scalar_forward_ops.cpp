// Per-effect evaluation of the forward scalar interpreter: the dispatch on the
// operation label, the parameter and branch rules, the element-wise scalar
// rules and the operand lookup (stored value first, then number literal).
//
// Every rule reads its operands in input order, each completely before the
// next, and the first failing operand decides. Fixed-count rules test the
// count before reading any operand.
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/errors.hpp"
#include "program_ad/interp/scalar_forward_ops.hpp"
#include "program_ad/ops/scalar_linalg.hpp"

namespace oqe::program_ad {

namespace {

Expected<double> operand_in(std::string_view operand, const FlatValueTable& values) {
    if (auto value = values.operand(operand)) return *value;
    return unexpected(format("operand {} is neither an SSA value nor a scalar literal", operand));
}

Unexpected fail_result_finite(std::uint64_t index) {
    return unexpected(format("effect {} result must be finite", index));
}

template <class Table>
Expected<double> read_one(const ProgramADEffect& effect, const Table& values) {
    if (effect.inputs.size() != 1) return unexpected(format("effect {} requires one input", effect.index));
    return operand_in(effect.inputs[0], values);
}

template <class Table, class F>
Expected<double> binary(const ProgramADEffect& effect, const Table& values, F&& rule) {
    if (effect.inputs.size() != 2) return unexpected(format("effect {} requires two inputs", effect.index));
    auto a = operand_in(effect.inputs[0], values);
    if (!a) return a;
    auto b = operand_in(effect.inputs[1], values);
    if (!b) return b;
    return rule(a.value(), b.value());
}

/// No test of the result.
template <double (*F)(double), class Table>
Expected<double> unary(const ProgramADEffect& effect, const Table& values) {
    auto a = read_one(effect, values);
    if (!a) return a;
    return F(a.value());
}

/// The result must be finite; the refusal names the function, not the effect.
template <double (*F)(double), class Table>
Expected<double> unary_checked(const ProgramADEffect& effect, const Table& values,
                              const char* refusal) {
    auto a = read_one(effect, values);
    if (!a) return a;
    double r = F(a.value());
    if (!std::isfinite(r)) return unexpected(refusal);
    return r;
}

/// A domain test on the operand, then a finite result.
template <double (*F)(double), bool (*InDomain)(double), class Table>
Expected<double> unary_domain(const ProgramADEffect& effect, const Table& values,
                             const char* refusal) {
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

/// The element-wise scalar rules; nothing when `label` names none of them.
template <class Table>
std::optional<Expected<double>> evaluate_scalar_rule(const ProgramADEffect& effect,
                                                    std::string_view label, const Table& values) {
    const std::uint64_t index = effect.index;
    auto finite_or_fail = [index](double r) -> Expected<double> {
        if (!std::isfinite(r)) return fail_result_finite(index);
        return r;
    };
    switch (label.size()) {
        case 3:
            if (is_label(label, "add"))
                return binary(effect, values, [&](double a, double b) { return finite_or_fail(a + b); });
            if (is_label(label, "sub"))
                return binary(effect, values, [&](double a, double b) { return finite_or_fail(a - b); });
            if (is_label(label, "mul"))
                return binary(effect, values, [&](double a, double b) { return finite_or_fail(a * b); });
            if (is_label(label, "div"))
                return binary(effect, values, [&](double a, double b) -> Expected<double> {
                    if (!nonzero(b)) return unexpected("division denominator must be non-zero");
                    return finite_or_fail(a / b);
                });
            if (is_label(label, "pow"))
                return binary(effect, values, [](double a, double b) -> Expected<double> {
                    double r = std::pow(a, b);
                    if (!std::isfinite(r)) return unexpected("power result must be finite");
                    return r;
                });
            if (is_label(label, "sin")) return unary<c_sin>(effect, values);
            if (is_label(label, "cos")) return unary<c_cos>(effect, values);
            if (is_label(label, "abs")) return unary<c_abs>(effect, values);
            if (is_label(label, "exp")) return unary_checked<c_exp>(effect, values, "exp result must be finite");
            if (is_label(label, "log"))
                return unary_domain<c_log, positive>(effect, values, "log input must be positive");
            if (is_label(label, "tan"))
                return unary_domain<c_tan, nonzero_cosine>(effect, values,
                                                           "tan input must have non-zero cosine");
            break;
        case 4:
            if (is_label(label, "tanh")) return unary<c_tanh>(effect, values);
            if (is_label(label, "sqrt"))
                return unary_domain<c_sqrt, positive>(effect, values, "sqrt input must be positive");
            break;
        case 5:
            if (is_label(label, "expm1"))
                return unary_checked<c_expm1>(effect, values, "expm1 result must be finite");
            if (is_label(label, "log1p"))
                return unary_domain<c_log1p, above_minus_one>(effect, values,
                                                              "log1p input must be greater than -1");
            break;
        case 6:
            if (is_label(label, "arcsin"))
                return unary_domain<c_asin, strictly_inside_unit>(
                    effect, values, "arcsin input must be strictly inside (-1, 1)");
            if (is_label(label, "arccos"))
                return unary_domain<c_acos, strictly_inside_unit>(
                    effect, values, "arccos input must be strictly inside (-1, 1)");
            break;
        case 10:
            if (is_label(label, "reciprocal"))
                return unary_domain<c_reciprocal, nonzero>(effect, values,
                                                           "reciprocal input must be non-zero");
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace


Expected<double> evaluate_branch_effect(const ProgramADEffect&, std::string_view operation) {
    if (operation.ends_with( ":True")) return 1.0;
    if (operation.ends_with( ":False")) return 0.0;
    return unexpected("branch operation must end with :True or :False");
}

bool final_effect_is_indexed_multi_output_linalg(const ProgramADEffect& effect) noexcept {
    if (!effect.operation) return false;
    std::string_view label = *effect.operation;
    return label.starts_with("linalg:inv:") || label.starts_with("linalg:solve:") ||
           label.starts_with("linalg:pinv:");
}

namespace {

template <class Table>
Expected<double> evaluate_effect_in(const ProgramADEffect& effect, std::string_view operation,
                                   std::span<const double> inputs, std::size_t& cursor,
                                   const Table& values) {
    if (is_label(operation, "parameter")) {
        if (!is_label(effect.kind, "parameter"))
            return unexpected(format("effect {} operation parameter must have kind parameter", effect.index));
        if (cursor >= inputs.size())
            panic("parameter effect found no input left after the parameter count matched");
        return inputs[cursor++];
    }
    if (operation.starts_with("branch:")) return evaluate_branch_effect(effect, operation);
    if (auto scalar = evaluate_scalar_rule(effect, operation, values)) return std::move(*scalar);
    if (is_scalar_linalg_label(operation)) {
        auto v = evaluate_scalar_linalg(effect.index, operation, effect.inputs,
                                        [&values](std::string_view text) { return operand_in(text, values); });
        if (!v) return unexpected(v.error());
        return *v;
    }
    // Array operators reach this interpreter as compact scalar effects; until
    // an operator family is wired in here its labels are refused like any
    // other unknown operation.
    return unexpected(format("effect {} operation {} is outside the bounded native scalar interpreter",
                          effect.index, operation));
}

}  // namespace

Expected<double> evaluate_effect(const ProgramADEffect& effect, std::string_view operation,
                                std::span<const double> inputs, std::size_t& cursor,
                                const FlatValueTable& values) {
    return evaluate_effect_in(effect, operation, inputs, cursor, values);
}

}  // namespace oqe::program_ad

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
#include "program_ad/ir/program_ad_ir.hpp"
#include "program_ad/interp/scalar_forward_ops.hpp"
#include "program_ad/ops/scalar_linalg.hpp"

namespace oqe::program_ad_ir {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view s, std::string_view suffix) noexcept {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view s, std::string_view lower) noexcept {
    if (s.size() != lower.size()) return false;
    for (std::size_t k = 0; k < s.size(); ++k) {
        char c = s[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[k]) return false;
    }
    return true;
}

/// Decimal exponent of the first significant digit of a validated unsigned
/// literal (digits, optional point, optional exponent), saturated; used only
/// to tell overflow from underflow when the conversion leaves the double range.
bool literal_overflows(std::string_view body) noexcept {
    std::size_t i = 0;
    std::int64_t magnitude = 0;
    std::int64_t int_digits = 0;
    bool found = false;
    for (; i < body.size() && is_digit(body[i]); ++i) {
        if (found || body[i] != '0') {
            found = true;
            ++int_digits;
        }
    }
    if (found) {
        magnitude = int_digits - 1;
        if (i < body.size() && body[i] == '.') ++i;
        while (i < body.size() && is_digit(body[i])) ++i;
    } else {
        if (i < body.size() && body[i] == '.') ++i;
        std::int64_t zeros = 0;
        while (i < body.size() && body[i] == '0') {
            ++zeros;
            ++i;
        }
        magnitude = -(zeros + 1);
        while (i < body.size() && is_digit(body[i])) ++i;
    }
    if (i < body.size()) {
        ++i;  // 'e' or 'E'
        bool negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
        std::int64_t e = 0;
        for (; i < body.size(); ++i) {
            if (e < 1'000'000'000) e = e * 10 + (body[i] - '0');
        }
        magnitude += negative ? -e : e;
    }
    return magnitude >= 0;
}

Outcome<double> operand_in(std::string_view operand, const FlatValueTable& values) {
    if (auto value = values.operand(operand)) return *value;
    return Failure{format("operand {} is neither an SSA value nor a scalar literal", operand)};
}

Failure fail_result_finite(std::uint64_t index) {
    return Failure{format("effect {} result must be finite", index)};
}

template <class Table>
Outcome<double> read_one(const ProgramADEffect& effect, const Table& values) {
    if (effect.inputs.size() != 1) return Failure{format("effect {} requires one input", effect.index)};
    return operand_in(effect.inputs[0], values);
}

template <class Table, class F>
Outcome<double> binary(const ProgramADEffect& effect, const Table& values, F&& rule) {
    if (effect.inputs.size() != 2) return Failure{format("effect {} requires two inputs", effect.index)};
    auto a = operand_in(effect.inputs[0], values);
    if (!a) return a;
    auto b = operand_in(effect.inputs[1], values);
    if (!b) return b;
    return rule(a.value(), b.value());
}

/// No test of the result.
template <double (*F)(double), class Table>
Outcome<double> unary(const ProgramADEffect& effect, const Table& values) {
    auto a = read_one(effect, values);
    if (!a) return a;
    return F(a.value());
}

/// The result must be finite; the refusal names the function, not the effect.
template <double (*F)(double), class Table>
Outcome<double> unary_checked(const ProgramADEffect& effect, const Table& values,
                              const char* refusal) {
    auto a = read_one(effect, values);
    if (!a) return a;
    double r = F(a.value());
    if (!std::isfinite(r)) return Failure{refusal};
    return r;
}

/// A domain test on the operand, then a finite result.
template <double (*F)(double), bool (*InDomain)(double), class Table>
Outcome<double> unary_domain(const ProgramADEffect& effect, const Table& values,
                             const char* refusal) {
    auto a = read_one(effect, values);
    if (!a) return a;
    if (!InDomain(a.value())) return Failure{refusal};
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
std::optional<Outcome<double>> evaluate_scalar_rule(const ProgramADEffect& effect,
                                                    std::string_view label, const Table& values) {
    const std::uint64_t index = effect.index;
    auto finite_or_fail = [index](double r) -> Outcome<double> {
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
                return binary(effect, values, [&](double a, double b) -> Outcome<double> {
                    if (!nonzero(b)) return Failure{"division denominator must be non-zero"};
                    return finite_or_fail(a / b);
                });
            if (is_label(label, "pow"))
                return binary(effect, values, [](double a, double b) -> Outcome<double> {
                    double r = std::pow(a, b);
                    if (!std::isfinite(r)) return Failure{"power result must be finite"};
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

std::optional<double> parse_scalar_literal(std::string_view text) noexcept {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (equals_ignoring_case(body, "nan"))
        return negative ? -std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::quiet_NaN();
    // Grammar: digits with at most one point and at least one digit, then an
    // optional exponent with at least one digit.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    bool point = false;
    for (; i < body.size(); ++i) {
        char c = body[i];
        if (is_digit(c)) {
            ++mantissa_digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (mantissa_digits == 0) return std::nullopt;
    if (i < body.size()) {
        if (body[i] != 'e' && body[i] != 'E') return std::nullopt;
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        for (; i < body.size() && is_digit(body[i]); ++i) ++exponent_digits;
        if (exponent_digits == 0 || i != body.size()) return std::nullopt;
    }
    double value = 0.0;
    auto res = std::from_chars(body.data(), body.data() + body.size(), value,
                               std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        value = literal_overflows(body) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
        // "5." and ".5" are valid literals that the conversion may stop short
        // of; read them through the equivalent "5.0" / "0.5" spelling.
        std::string spelled;
        spelled.reserve(body.size() + 2);
        for (std::size_t k = 0; k < body.size(); ++k) {
            char c = body[k];
            if (c == '.' && (k == 0 || !is_digit(body[k - 1]))) spelled += '0';
            spelled += c;
            if (c == '.' && (k + 1 == body.size() || !is_digit(body[k + 1]))) spelled += '0';
        }
        auto again = std::from_chars(spelled.data(), spelled.data() + spelled.size(), value,
                                     std::chars_format::general);
        if (again.ec == std::errc::result_out_of_range) {
            value = literal_overflows(body) ? std::numeric_limits<double>::infinity() : 0.0;
        } else if (again.ec != std::errc() || again.ptr != spelled.data() + spelled.size()) {
            return std::nullopt;
        }
    }
    return negative ? -value : value;
}

Outcome<double> evaluate_branch_effect(const ProgramADEffect&, std::string_view operation) {
    if (ends_with(operation, ":True")) return 1.0;
    if (ends_with(operation, ":False")) return 0.0;
    return Failure{"branch operation must end with :True or :False"};
}

bool final_effect_is_indexed_multi_output_linalg(const ProgramADEffect& effect) noexcept {
    if (!effect.operation) return false;
    std::string_view label = *effect.operation;
    return starts_with(label, "linalg:inv:") || starts_with(label, "linalg:solve:") ||
           starts_with(label, "linalg:pinv:");
}

namespace {

template <class Table>
Outcome<double> evaluate_effect_in(const ProgramADEffect& effect, std::string_view operation,
                                   std::span<const double> inputs, std::size_t& cursor,
                                   const Table& values) {
    if (is_label(operation, "parameter")) {
        if (!is_label(effect.kind, "parameter"))
            return Failure{format("effect {} operation parameter must have kind parameter", effect.index)};
        if (cursor >= inputs.size())
            panic("parameter effect found no input left after the parameter count matched");
        return inputs[cursor++];
    }
    if (starts_with(operation, "branch:")) return evaluate_branch_effect(effect, operation);
    if (auto scalar = evaluate_scalar_rule(effect, operation, values)) return std::move(*scalar);
    if (is_scalar_linalg_label(operation)) {
        auto v = evaluate_scalar_linalg(effect.index, operation, effect.inputs,
                                        [&values](std::string_view text) { return operand_in(text, values); });
        if (!v) return Failure{v.error()};
        return *v;
    }
    // Array operators reach this interpreter as compact scalar effects; until
    // an operator family is wired in here its labels are refused like any
    // other unknown operation.
    return Failure{format("effect {} operation {} is outside the bounded native scalar interpreter",
                          effect.index, operation)};
}

}  // namespace

Outcome<double> evaluate_effect(const ProgramADEffect& effect, std::string_view operation,
                                std::span<const double> inputs, std::size_t& cursor,
                                const FlatValueTable& values) {
    return evaluate_effect_in(effect, operation, inputs, cursor, values);
}

}  // namespace oqe::program_ad_ir

// Element-wise operations of the value-and-gradient replay: forward rules
// over broadcast operands and their reverse rules.
//
// Every array a rule builds passes the checks of ProgramADNumericValue::create
// (count, finite entries); the rules test finiteness themselves where they
// build in place, with the same message. Broadcast operands are read in
// place at their broadcast positions, never gathered into copies; a reverse
// rule builds one operand's contribution at a time, summed down to the
// operand's shape as it goes, and holds it while it works.
#include "program_ad/interp/elementwise.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"
#include "program_ad/interp/elementwise_functions.hpp"

namespace oqe::program_ad {

Expected<OperandRef> read_operand(std::string_view text, const ValueTable& values) {
    if (const ProgramADNumericValue* stored = values.find(text)) return OperandRef(stored);
    auto literal = literal_operand(text);
    if (!literal) return std::move(literal).failure();
    return OperandRef(*literal);
}

Expected<OperandRef> read_single_operand(const ProgramADEffect& effect, const ValueTable& values,
                                         std::string_view count_refusal) {
    if (effect.inputs.size() != 1) return unexpected(format(count_refusal, effect.index));
    return read_operand(effect.inputs[0], values);
}

namespace elementwise {

namespace {

using validation::all_finite;

/// The refusal of a broadcast of `value` to the broadcast of both operands,
/// which every two-operand rule makes whatever the shapes (a scalar to a
/// scalar included), read in place: values of non-empty shape were built
/// finite, while a value of empty shape (a literal, or an overflowed sum)
/// may hold an infinity or NaN, which the broadcast refuses.
Status broadcast_refusal(const ProgramADNumericValue& value) {
    if (value.shape.empty() && !std::isfinite(value.values[0])) return std::string(entries_must_be_finite);
    return std::nullopt;
}

/// out[i] = f(x_i, y_i) over the `size` positions of `shape`, each operand
/// read at its broadcast position in place: one loop per access pattern
/// where each operand has the shape or one element, a strided walk
/// otherwise.
template <class F>
void zip(const ProgramADNumericValue& x, const ProgramADNumericValue& y, const Shape& shape, double* out,
         std::size_t n, F f) {
    const double* a = x.values.data();
    const double* b = y.values.data();
    const bool x_repeated = x.shape != shape;
    const bool y_repeated = y.shape != shape;
    if ((x_repeated && x.values.size() != 1) || (y_repeated && y.values.size() != 1)) {
        for_each_broadcast_pair(x.shape, y.shape, shape, n, [&](std::uint64_t i, std::uint64_t p, std::uint64_t q) {
            out[i] = f(a[p], b[q]);
        });
    } else if (!x_repeated && !y_repeated) {
        for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], b[i]);
    } else if (!x_repeated) {
        const double b0 = b[0];
        for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], b0);
    } else if (!y_repeated) {
        const double a0 = a[0];
        for (std::size_t i = 0; i < n; ++i) out[i] = f(a0, b[i]);
    } else {
        const double v = f(a[0], b[0]);
        for (std::size_t i = 0; i < n; ++i) out[i] = v;
    }
}

std::vector<double> buffer(std::uint64_t count) {
    std::vector<double> out = allocate_values(count);
    out.resize(count);
    return out;
}

Expected<ProgramADNumericValue> finite_value(Shape shape, std::vector<double> values) {
    if (!all_finite(values)) return unexpected(std::string(entries_must_be_finite));
    return ProgramADNumericValue{std::move(shape), std::move(values)};
}

struct BinaryOperands {
    OperandRef a;
    OperandRef b;
    Shape shape;
};

Expected<BinaryOperands> binary_operands(const ProgramADEffect& effect, const ValueTable& values) {
    if (effect.inputs.size() != 2) return unexpected(format("effect {} requires two inputs", effect.index));
    auto a = read_operand(effect.inputs[0], values);
    if (!a) return std::move(a).failure();
    auto b = read_operand(effect.inputs[1], values);
    if (!b) return std::move(b).failure();
    auto shape = broadcast_shape((*a)->shape, (*b)->shape);
    if (!shape) return std::move(shape).failure();
    return BinaryOperands{std::move(*a), std::move(*b), std::move(*shape)};
}

enum class Binary { add, sub, mul, div, pow };

template <Binary K>
Expected<ProgramADNumericValue> numeric_binary(const ProgramADEffect& effect, ArrayContext& context) {
    auto operands = binary_operands(effect, array_values(context));
    if (!operands) return std::move(operands).failure();
    const ProgramADNumericValue& a = *operands->a;
    const ProgramADNumericValue& b = *operands->b;
    const Shape& shape = operands->shape;
    auto size = shape_size(shape);
    if (!size) return std::move(size).failure();
    if (auto refusal = array_element_budget(context, effect.index, *size)) return unexpected(std::move(*refusal));
    if (auto refusal = broadcast_refusal(a)) return unexpected(std::move(*refusal));
    if (auto refusal = broadcast_refusal(b)) return unexpected(std::move(*refusal));
    if constexpr (K == Binary::div) {
        // Every element of b reaches the broadcast denominator, so a zero
        // anywhere wins over an overflowing quotient.
        for (double v : b.values) {
            if (v == 0.0) return unexpected(division_refusal);
        }
    }
    std::vector<double> out = buffer(*size);
    if constexpr (K == Binary::add) zip(a, b, shape, out.data(), out.size(), [](double p, double q) { return p + q; });
    if constexpr (K == Binary::sub) zip(a, b, shape, out.data(), out.size(), [](double p, double q) { return p - q; });
    if constexpr (K == Binary::mul) zip(a, b, shape, out.data(), out.size(), [](double p, double q) { return p * q; });
    if constexpr (K == Binary::div) zip(a, b, shape, out.data(), out.size(), [](double p, double q) { return p / q; });
    if constexpr (K == Binary::pow) {
        zip(a, b, shape, out.data(), out.size(), [](double p, double q) { return std::pow(p, q); });
        if (!all_finite(out)) return unexpected(power_refusal);
    }
    return finite_value(shape, std::move(out));
}

enum class Unary { plain, checked, domain };

bool any_input(double) { return true; }

/// F applied to every element, after the domain test. `domain_pass`: the
/// test calls a function of every element (the tangent's cosine), one more
/// pass over the operand than the driver charges.
template <Unary K, double (*F)(double), bool (*InDomain)(double) = any_input, const char* Refusal = nullptr,
          bool domain_pass = false>
Expected<ProgramADNumericValue> numeric_unary(const ProgramADEffect& effect, ArrayContext& context) {
    auto x = read_single_operand(effect, array_values(context), "effect {} requires one input");
    if (!x) return std::move(x).failure();
    const std::vector<double>& xs = (*x)->values;
    if constexpr (domain_pass) {
        if (auto refused = array_budget(context).charge(effect.index, xs.size())) return unexpected(std::move(*refused));
    }
    if constexpr (K == Unary::domain) {
        for (double v : xs) {
            if (!InDomain(v)) return unexpected(Refusal);
        }
    }
    if (auto refusal = array_element_budget(context, effect.index, xs.size())) return unexpected(std::move(*refusal));
    std::vector<double> out = buffer(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) out[i] = F(xs[i]);
    if constexpr (K == Unary::checked) {
        if (!all_finite(out)) return unexpected(Refusal);
    }
    return finite_value((*x)->shape, std::move(out));
}

/// The contribution of operand `k` of a binary effect whose element i is
/// value(c_i, a_p, b_q, i), a_p and b_q the operands' elements that i reads.
template <class Value>
Status add_binary_contribution(ReverseContext& context, const ProgramADEffect& effect, std::size_t k,
                               const ProgramADNumericValue& a, const ProgramADNumericValue& b, Value value) {
    const ProgramADNumericValue& g = context.cotangent;
    const double* c = g.values.data();
    const double* x = a.values.data();
    const double* y = b.values.data();
    return add_contribution(context, effect.index, effect.inputs[k], g.shape, g.values.size(), [&](auto sink) {
        for_each_broadcast_pair(a.shape, b.shape, g.shape, g.values.size(),
                                [&](std::uint64_t i, std::uint64_t p, std::uint64_t q) {
                                    sink(i, k == 0 ? p : q, value(c[i], x[p], y[q], i));
                                });
    });
}

/// The reverse rule of the binary operations: each operand's contribution
/// built (or summed down to its shape) and added in turn, the first
/// operand's first. A contribution's element is value(c, p, q, i): the
/// cotangent, the operands' elements and the position in the cotangent.
template <Binary K>
Status accumulate_binary(const ProgramADEffect& effect, ReverseContext& context) {
    using I = std::uint64_t;
    auto operands = binary_operands(effect, context.values);
    if (!operands) return operands.error();
    const ProgramADNumericValue& a = *operands->a;
    const ProgramADNumericValue& b = *operands->b;
    const ProgramADNumericValue& g = context.cotangent;
    // The cotangent has the shape of the forward value, the broadcast of
    // the operands, which the walks rely on.
    if (g.shape != operands->shape) {
        return format("Program AD value with shape {} cannot broadcast to {}", format_shape(operands->shape),
                      format_shape(g.shape));
    }
    auto both = [&](auto first, auto second) -> Status {
        if (auto s = add_binary_contribution(context, effect, 0, a, b, first)) return s;
        return add_binary_contribution(context, effect, 1, a, b, second);
    };
    auto same = [](double c, double, double, I) { return c * 1.0; };
    if constexpr (K == Binary::add) return both(same, same);
    if constexpr (K == Binary::sub) return both(same, [](double c, double, double, I) { return c * -1.0; });
    if constexpr (K == Binary::div) {
        for (double v : b.values) {
            if (v == 0.0) return std::string(division_refusal);
        }
    }
    if constexpr (K == Binary::pow) {
        // On the base alone: an integer exponent does not lift it. NaN passes.
        for (double v : a.values) {
            if (v <= 0.0) return std::string("pow gradient requires a positive base");
        }
        // Two calls per element, pow for the base's contribution and log for
        // the exponent's: the second is one more pass over the cotangent.
        if (auto refused = context.budget.charge(effect.index, g.values.size())) return refused;
    }
    if (auto refusal = broadcast_refusal(a)) return refusal;
    if (auto refusal = broadcast_refusal(b)) return refusal;
    if constexpr (K == Binary::mul) {
        return both([](double c, double, double q, I) { return c * q; },
                    [](double c, double p, double, I) { return c * p; });
    }
    if constexpr (K == Binary::div) {
        return both([](double c, double, double q, I) { return c / q; },
                    [](double c, double p, double q, I) { return c * (-p / (q * q)); });
    }
    if constexpr (K == Binary::pow) {
        auto base = [](double c, double p, double q, I) { return std::pow(p, q - 1.0) * (c * q); };
        // pow(p, q) is the forward value, stored under the target: read
        // rather than computed again.
        const ProgramADNumericValue* forward = context.values.find(effect.target);
        if (forward != nullptr && forward->shape == g.shape) {
            const double* power = forward->values.data();
            return both(base, [power](double c, double p, double, I i) { return (c * power[i]) * std::log(p); });
        }
        return both(base, [](double c, double p, double q, I) { return (c * std::pow(p, q)) * std::log(p); });
    }
}

/// The cotangent times the derivative into the operand's adjoint, after the
/// domain test on every element, which refuses first: derivative(x, d)
/// stores D(x) in d, or returns false where x is outside the domain.
template <const char* Refusal, class Derivative>
Status accumulate_derivative(const ProgramADEffect& effect, ReverseContext& context, const ProgramADNumericValue& x,
                             Derivative derivative) {
    const std::vector<double>& xs = x.values;
    auto held = context.budget.hold_scoped(effect.index, xs.size());
    if (!held) return held.error();
    std::vector<double> d = buffer(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (!derivative(xs[i], d[i])) return std::string(Refusal);
    }
    if (!all_finite(d)) return std::string(entries_must_be_finite);
    const ProgramADNumericValue& g = context.cotangent;
    if (g.shape != x.shape) {
        return format("Program AD elementwise operands must share shape, got {} and {}", format_shape(g.shape),
                      format_shape(x.shape));
    }
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = g.values[i] * d[i];
    auto contribution = finite_value(x.shape, std::move(d));
    if (!contribution) return contribution.error();
    return add_numeric_adjoint(effect.inputs[0], std::move(*contribution), context.values, context.adjoints);
}

inline constexpr char no_refusal[] = "";

/// The cotangent times D(x).
template <double (*D)(double)>
Status accumulate_unary(const ProgramADEffect& effect, ReverseContext& context) {
    auto x = read_single_operand(effect, context.values, "effect {} requires one input");
    if (!x) return x.error();
    return accumulate_derivative<no_refusal>(effect, context, **x, [](double v, double& d) {
        d = D(v);
        return true;
    });
}

/// accumulate_unary after the forward rule's domain test on every element.
template <double (*D)(double), bool (*InDomain)(double), const char* Refusal>
Status accumulate_unary_domain(const ProgramADEffect& effect, ReverseContext& context) {
    auto x = read_single_operand(effect, context.values, "effect {} requires one input");
    if (!x) return x.error();
    for (double v : (*x)->values) {
        if (!InDomain(v)) return std::string(Refusal);
    }
    return accumulate_derivative<Refusal>(effect, context, **x, [](double v, double& d) {
        d = D(v);
        return true;
    });
}

/// The tangent's reverse rule: one cosine per element serves the domain
/// test and the derivative 1 / cos^2.
Status accumulate_tan(const ProgramADEffect& effect, ReverseContext& context) {
    auto x = read_single_operand(effect, context.values, "effect {} requires one input");
    if (!x) return x.error();
    return accumulate_derivative<tan_refusal>(effect, context, **x, [](double v, double& d) {
        const double c = std::cos(v);
        if (!nonzero_cosine_value(c)) return false;
        d = 1.0 / (c * c);
        return true;
    });
}

double d_sin(double x) { return std::cos(x); }
double d_cos(double x) { return -std::sin(x); }
double d_tanh(double x) {
    const double t = std::tanh(x);
    return 1.0 - t * t;
}
double d_exp(double x) { return std::exp(x); }
double d_log(double x) { return 1.0 / x; }
double d_log1p(double x) { return 1.0 / (x + 1.0); }
double d_sqrt(double x) { return 0.5 / std::sqrt(x); }
double d_asin(double x) { return 1.0 / std::sqrt(1.0 - x * x); }
double d_acos(double x) { return -1.0 / std::sqrt(1.0 - x * x); }
double d_reciprocal(double x) { return -1.0 / (x * x); }
// NaN stays NaN, and is then refused as a non-finite derivative.
double d_abs(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : x); }

}  // namespace

using ArrayRuleResult = Expected<ProgramADNumericValue>;
using E = const ProgramADEffect&;

ArrayRuleResult array_add(E e, ArrayContext& c) { return numeric_binary<Binary::add>(e, c); }
ArrayRuleResult array_sub(E e, ArrayContext& c) { return numeric_binary<Binary::sub>(e, c); }
ArrayRuleResult array_mul(E e, ArrayContext& c) { return numeric_binary<Binary::mul>(e, c); }
ArrayRuleResult array_div(E e, ArrayContext& c) { return numeric_binary<Binary::div>(e, c); }
ArrayRuleResult array_pow(E e, ArrayContext& c) { return numeric_binary<Binary::pow>(e, c); }
ArrayRuleResult array_sin(E e, ArrayContext& c) { return numeric_unary<Unary::plain, sin>(e, c); }
ArrayRuleResult array_cos(E e, ArrayContext& c) { return numeric_unary<Unary::plain, cos>(e, c); }
ArrayRuleResult array_tanh(E e, ArrayContext& c) { return numeric_unary<Unary::plain, tanh>(e, c); }
ArrayRuleResult array_abs(E e, ArrayContext& c) { return numeric_unary<Unary::plain, abs>(e, c); }
ArrayRuleResult array_exp(E e, ArrayContext& c) {
    return numeric_unary<Unary::checked, exp, any_input, exp_refusal>(e, c);
}
ArrayRuleResult array_expm1(E e, ArrayContext& c) {
    return numeric_unary<Unary::checked, expm1, any_input, expm1_refusal>(e, c);
}
ArrayRuleResult array_log(E e, ArrayContext& c) {
    return numeric_unary<Unary::domain, log, positive, log_refusal>(e, c);
}
ArrayRuleResult array_log1p(E e, ArrayContext& c) {
    return numeric_unary<Unary::domain, log1p, above_minus_one, log1p_refusal>(e, c);
}
ArrayRuleResult array_sqrt(E e, ArrayContext& c) {
    return numeric_unary<Unary::domain, sqrt, positive, sqrt_refusal>(e, c);
}
ArrayRuleResult array_tan(E e, ArrayContext& c) {
    return numeric_unary<Unary::domain, tan, nonzero_cosine, tan_refusal, true>(e, c);
}
ArrayRuleResult array_arcsin(E e, ArrayContext& c) {
    return numeric_unary<Unary::domain, asin, strictly_inside_unit, arcsin_refusal>(e, c);
}
ArrayRuleResult array_arccos(E e, ArrayContext& c) {
    return numeric_unary<Unary::domain, acos, strictly_inside_unit, arccos_refusal>(e, c);
}
ArrayRuleResult array_reciprocal(E e, ArrayContext& c) {
    return numeric_unary<Unary::domain, reciprocal, nonzero, reciprocal_refusal>(e, c);
}

Status reverse_add(E e, ReverseContext& c) { return accumulate_binary<Binary::add>(e, c); }
Status reverse_sub(E e, ReverseContext& c) { return accumulate_binary<Binary::sub>(e, c); }
Status reverse_mul(E e, ReverseContext& c) { return accumulate_binary<Binary::mul>(e, c); }
Status reverse_div(E e, ReverseContext& c) { return accumulate_binary<Binary::div>(e, c); }
Status reverse_pow(E e, ReverseContext& c) { return accumulate_binary<Binary::pow>(e, c); }
Status reverse_sin(E e, ReverseContext& c) { return accumulate_unary<d_sin>(e, c); }
Status reverse_cos(E e, ReverseContext& c) { return accumulate_unary<d_cos>(e, c); }
Status reverse_tanh(E e, ReverseContext& c) { return accumulate_unary<d_tanh>(e, c); }
Status reverse_exp(E e, ReverseContext& c) { return accumulate_unary<d_exp>(e, c); }
Status reverse_abs(E e, ReverseContext& c) {
    return accumulate_unary_domain<d_abs, nonzero, abs_gradient_refusal>(e, c);
}
Status reverse_log(E e, ReverseContext& c) { return accumulate_unary_domain<d_log, positive, log_refusal>(e, c); }
Status reverse_log1p(E e, ReverseContext& c) {
    return accumulate_unary_domain<d_log1p, above_minus_one, log1p_refusal>(e, c);
}
Status reverse_sqrt(E e, ReverseContext& c) {
    return accumulate_unary_domain<d_sqrt, positive, sqrt_refusal>(e, c);
}
Status reverse_tan(E e, ReverseContext& c) { return accumulate_tan(e, c); }
Status reverse_arcsin(E e, ReverseContext& c) {
    return accumulate_unary_domain<d_asin, strictly_inside_unit, arcsin_refusal>(e, c);
}
Status reverse_arccos(E e, ReverseContext& c) {
    return accumulate_unary_domain<d_acos, strictly_inside_unit, arccos_refusal>(e, c);
}
Status reverse_reciprocal(E e, ReverseContext& c) {
    return accumulate_unary_domain<d_reciprocal, nonzero, reciprocal_refusal>(e, c);
}

}  // namespace elementwise

}  // namespace oqe::program_ad

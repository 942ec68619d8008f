// Element-wise operations of the value-and-gradient replay: forward rules
// over broadcast operands and their reverse rules.
//
// Every array a rule builds passes the checks of ProgramADNumericValue::create
// (count, finite entries); the rules test finiteness themselves where they
// build in place, with the same message. Broadcast operands are read in
// place where the broadcast is the identity or repeats one element.
#include "program_ad/interp/elementwise.hpp"

#include <cmath>

#include "core/errors.hpp"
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

constexpr std::string_view entries_must_be_finite = "Program AD shaped value entries must be finite";

/// An operand read at the row-major positions of a broadcast shape: in
/// place (`repeated`: its one element everywhere) or gathered.
struct Broadcast {
    const double* data = nullptr;
    bool repeated = false;
    std::vector<double> gathered;

    Broadcast() = default;
    Broadcast(const Broadcast&) = delete;
    Broadcast(Broadcast&&) = default;  // `data` follows a moved `gathered` buffer

    double at(std::size_t i) const { return repeated ? data[0] : data[i]; }
};

/// broadcast_to(value, shape) with the same refusals, without the copy
/// where it can.
Expected<Broadcast> broadcast_view(const ProgramADNumericValue& value, const Shape& shape) {
    Broadcast out;
    if (value.shape != shape && value.values.size() != 1) {
        auto gathered = broadcast_to(value, shape);
        if (!gathered) return std::move(gathered).failure();
        out.gathered = std::move(gathered->values);
        out.data = out.gathered.data();
        return out;
    }
    if (value.shape != shape) {
        auto common = broadcast_shape(value.shape, shape);
        if (!common) return std::move(common).failure();
        if (*common != shape) {
            return unexpected(format("Program AD value with shape {} cannot broadcast to {}",
                                     format_shape(value.shape), format_shape(shape)));
        }
    }
    // Values of non-empty shape were built finite; a scalar may hold a
    // literal's infinity or NaN, which a broadcast refuses.
    if (value.shape.empty() && !std::isfinite(value.values[0])) return unexpected(std::string(entries_must_be_finite));
    out.data = value.values.data();
    out.repeated = value.shape != shape;
    return out;
}

/// out[i] = f(x_i, y_i) over n positions, one loop per access pattern.
template <class F>
void zip(const Broadcast& x, const Broadcast& y, double* out, std::size_t n, F f) {
    const double* a = x.data;
    const double* b = y.data;
    if (!x.repeated && !y.repeated) {
        for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], b[i]);
    } else if (!x.repeated) {
        const double b0 = b[0];
        for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], b0);
    } else if (!y.repeated) {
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
    auto x = broadcast_view(a, shape);
    if (!x) return std::move(x).failure();
    auto y = broadcast_view(b, shape);
    if (!y) return std::move(y).failure();
    if constexpr (K == Binary::div) {
        // Every element of b reaches the broadcast denominator, so a zero
        // anywhere wins over an overflowing quotient.
        for (double v : b.values) {
            if (v == 0.0) return unexpected(division_refusal);
        }
    }
    std::vector<double> out = buffer(*size);
    if constexpr (K == Binary::add) zip(*x, *y, out.data(), out.size(), [](double p, double q) { return p + q; });
    if constexpr (K == Binary::sub) zip(*x, *y, out.data(), out.size(), [](double p, double q) { return p - q; });
    if constexpr (K == Binary::mul) zip(*x, *y, out.data(), out.size(), [](double p, double q) { return p * q; });
    if constexpr (K == Binary::div) zip(*x, *y, out.data(), out.size(), [](double p, double q) { return p / q; });
    if constexpr (K == Binary::pow) {
        zip(*x, *y, out.data(), out.size(), [](double p, double q) { return std::pow(p, q); });
        if (!all_finite(out)) return unexpected(power_refusal);
    }
    return finite_value(shape, std::move(out));
}

enum class Unary { plain, checked, domain };

bool any_input(double) { return true; }

template <Unary K, double (*F)(double), bool (*InDomain)(double) = any_input, const char* Refusal = nullptr>
Expected<ProgramADNumericValue> numeric_unary(const ProgramADEffect& effect, ArrayContext& context) {
    auto x = read_single_operand(effect, array_values(context), "effect {} requires one input");
    if (!x) return std::move(x).failure();
    const std::vector<double>& xs = (*x)->values;
    if constexpr (K == Unary::domain) {
        for (double v : xs) {
            if (!InDomain(v)) return unexpected(Refusal);
        }
    }
    std::vector<double> out = buffer(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) out[i] = F(xs[i]);
    if constexpr (K == Unary::checked) {
        if (!all_finite(out)) return unexpected(Refusal);
    }
    return finite_value((*x)->shape, std::move(out));
}

template <double Sign>
Status accumulate_add_sub(const ProgramADEffect& effect, ReverseContext& context) {
    if (effect.inputs.size() != 2) return format("effect {} requires two inputs", effect.index);
    auto first = scale_value(context.cotangent, 1.0);
    if (!first) return first.error();
    if (auto s = add_numeric_adjoint(effect.inputs[0], std::move(*first), context.values, context.adjoints)) return s;
    auto second = scale_value(context.cotangent, Sign);
    if (!second) return second.error();
    return add_numeric_adjoint(effect.inputs[1], std::move(*second), context.values, context.adjoints);
}

/// The contributions of mul, div and pow: both formed, then added in order.
template <Binary K>
Status accumulate_binary(const ProgramADEffect& effect, ReverseContext& context) {
    auto operands = binary_operands(effect, context.values);
    if (!operands) return operands.error();
    const ProgramADNumericValue& a = *operands->a;
    const ProgramADNumericValue& b = *operands->b;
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
    }
    const ProgramADNumericValue& g = context.cotangent;
    auto x = broadcast_view(a, g.shape);
    if (!x) return x.error();
    auto y = broadcast_view(b, g.shape);
    if (!y) return y.error();
    const std::size_t n = g.values.size();
    std::vector<double> first = buffer(n);
    std::vector<double> second = buffer(n);
    const double* c = g.values.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double p = x->at(i);
        const double q = y->at(i);
        if constexpr (K == Binary::mul) {
            first[i] = c[i] * q;
            second[i] = c[i] * p;
        } else if constexpr (K == Binary::div) {
            first[i] = c[i] / q;
            second[i] = c[i] * (-p / (q * q));
        } else {
            first[i] = std::pow(p, q - 1.0) * (c[i] * q);
            second[i] = (c[i] * std::pow(p, q)) * std::log(p);
        }
    }
    auto first_value = finite_value(g.shape, std::move(first));
    if (!first_value) return first_value.error();
    auto second_value = finite_value(g.shape, std::move(second));
    if (!second_value) return second_value.error();
    if (auto s = add_numeric_adjoint(effect.inputs[0], std::move(*first_value), context.values, context.adjoints)) {
        return s;
    }
    return add_numeric_adjoint(effect.inputs[1], std::move(*second_value), context.values, context.adjoints);
}

/// The cotangent times the derivative array D(x) into the operand's adjoint.
template <double (*D)(double)>
Status accumulate_derivative(const ProgramADEffect& effect, ReverseContext& context, const ProgramADNumericValue& x) {
    const std::vector<double>& xs = x.values;
    std::vector<double> d = buffer(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) d[i] = D(xs[i]);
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

template <double (*D)(double)>
Status accumulate_unary(const ProgramADEffect& effect, ReverseContext& context) {
    auto x = read_single_operand(effect, context.values, "effect {} requires one input");
    if (!x) return x.error();
    return accumulate_derivative<D>(effect, context, **x);
}

/// accumulate_unary after the forward rule's domain test (abs: x != 0).
template <double (*D)(double), bool (*InDomain)(double), const char* Refusal>
Status accumulate_unary_domain(const ProgramADEffect& effect, ReverseContext& context) {
    auto x = read_single_operand(effect, context.values, "effect {} requires one input");
    if (!x) return x.error();
    for (double v : (*x)->values) {
        if (!InDomain(v)) return std::string(Refusal);
    }
    return accumulate_derivative<D>(effect, context, **x);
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
double d_tan(double x) {
    const double c = std::cos(x);
    return 1.0 / (c * c);
}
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
    return numeric_unary<Unary::domain, tan, nonzero_cosine, tan_refusal>(e, c);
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

Status reverse_add(E e, ReverseContext& c) { return accumulate_add_sub<1.0>(e, c); }
Status reverse_sub(E e, ReverseContext& c) { return accumulate_add_sub<-1.0>(e, c); }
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
Status reverse_sqrt(E e, ReverseContext& c) { return accumulate_unary_domain<d_sqrt, positive, sqrt_refusal>(e, c); }
Status reverse_tan(E e, ReverseContext& c) { return accumulate_unary_domain<d_tan, nonzero_cosine, tan_refusal>(e, c); }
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

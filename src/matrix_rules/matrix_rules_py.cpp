// Python functions of the matrix differentiation rules. One declaration per
// rule family emits its four functions: value, JVP, VJP and gradient (or
// sum-gradient).
//
// Every function runs the same calling frame: the array checks below, then
// the family's kernel (its own dimension, length and domain checks, then
// its formula), then a new 1-D float64 array of the result.
#include <cstdint>
#include <span>
#include <string_view>

#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "matrix_rules/kernels/generic.hpp"
#include "matrix_rules/kernels/specialized_2x2.hpp"

namespace oqe::matrix_rules {

namespace {

using Operands = std::span<const double>;

/// `values` for a mode that reads nothing else: contiguous, then finite.
Operands rule_values(const ArrayF64& values) {
    auto v = validation::validate_contiguous_slice(values, "values");
    validation::validate_finite(v, "values");
    return v;
}

struct RuleOperands {
    Operands values;
    Operands direction;  // the tangent or cotangent
};

/// `values` and a tangent or cotangent: the layout of each in turn, then the
/// finiteness of each in turn. So a badly laid out tangent is reported even
/// when `values` holds a NaN, and a non-finite tangent before any dimension
/// or length refusal.
RuleOperands rule_operands(const ArrayF64& values, const ArrayF64& direction,
                           std::string_view direction_name) {
    auto v = validation::validate_contiguous_slice(values, "values");
    auto d = validation::validate_contiguous_slice(direction, direction_name);
    validation::validate_finite(v, "values");
    validation::validate_finite(d, direction_name);
    return {v, d};
}

/// The four Python functions of a rule family whose kernels are `Rules`
/// (static value, jvp, vjp and gradient over the checked spans, and its
/// `fourth`). `Dimension` is std::uint64_t for a family sized by a leading
/// `dimension` argument, and empty for a family of fixed size.
template <class Rules, class... Dimension>
struct RuleFunctions {
    static constexpr bool sized = sizeof...(Dimension) != 0;
    static constexpr std::string_view value_signature = sized ? "(dimension, values)" : "(values)";
    static constexpr std::string_view jvp_signature =
        sized ? "(dimension, values, tangent)" : "(values, tangent)";
    static constexpr std::string_view vjp_signature =
        sized ? "(dimension, values, cotangent)" : "(values, cotangent)";
    static constexpr std::string_view fourth_name =
        Rules::fourth == kernels::Fourth::gradient ? "gradient" : "sum_gradient";

    static NdArray<double> value(Dimension... dimension, const ArrayF64& values) {
        return array1<double>(Rules::value(dimension..., rule_values(values)));
    }

    static NdArray<double> jvp(Dimension... dimension, const ArrayF64& values,
                               const ArrayF64& tangent) {
        auto [v, t] = rule_operands(values, tangent, "tangent");
        return array1<double>(Rules::jvp(dimension..., v, t));
    }

    static NdArray<double> vjp(Dimension... dimension, const ArrayF64& values,
                               const ArrayF64& cotangent) {
        auto [v, c] = rule_operands(values, cotangent, "cotangent");
        return array1<double>(Rules::vjp(dimension..., v, c));
    }

    static NdArray<double> gradient(Dimension... dimension, const ArrayF64& values) {
        return array1<double>(Rules::gradient(dimension..., rule_values(values)));
    }
};

template <class Family>
using sized_rules = RuleFunctions<kernels::generic::SizedRules<Family>, std::uint64_t>;

template <class Family>
using fixed_rules = RuleFunctions<kernels::specialized_2x2::FixedRules<Family>>;

}  // namespace

/// Declares stem_value, stem_jvp, stem_vjp and stem_<suffix> (`gradient` or
/// `sum_gradient`, as the family's `fourth` says) from the RuleFunctions
/// type `functions`, with the four docstring lines given.
#define OQE_RULE_FUNCTIONS(stem, suffix, functions, value_doc, jvp_doc, vjp_doc, fourth_doc) \
    static_assert(std::string_view(#suffix) == functions::fourth_name,                        \
                  "the fourth function's name disagrees with the family");                   \
    OQE_FUNCTION(stem##_value, functions::value_signature, functions::value, value_doc);     \
    OQE_FUNCTION(stem##_jvp, functions::jvp_signature, functions::jvp, jvp_doc);             \
    OQE_FUNCTION(stem##_vjp, functions::vjp_signature, functions::vjp, vjp_doc);             \
    OQE_FUNCTION(stem##_##suffix, functions::value_signature, functions::gradient, fourth_doc)

#define OQE_RULE_DOC_gradient(phrase) "binding wrapper for " phrase " gradient evaluation."
#define OQE_RULE_DOC_sum_gradient(phrase) \
    "binding wrapper for " phrase " sum-output gradient provenance."

/// The four functions of a family whose docstrings all follow the pattern
/// "binding wrapper for {phrase} {mode} evaluation." (the sum-gradient:
/// "... {phrase} sum-output gradient provenance.").
#define OQE_RULE_FAMILY(stem, suffix, functions, phrase)                       \
    OQE_RULE_FUNCTIONS(stem, suffix, functions,                                \
                       "binding wrapper for " phrase " value evaluation.",     \
                       "binding wrapper for " phrase " JVP evaluation.",       \
                       "binding wrapper for " phrase " VJP evaluation.",       \
                       OQE_RULE_DOC_##suffix(phrase))

using namespace kernels::generic;

OQE_RULE_FAMILY(vector_dot, gradient, sized_rules<vector_dot>, "native vector dot");
OQE_RULE_FAMILY(vector_squared_norm, gradient, sized_rules<vector_squared_norm>,
                "native vector squared-norm");
OQE_RULE_FAMILY(matrix_trace, gradient, sized_rules<matrix_trace>, "native matrix trace");
OQE_RULE_FAMILY(matrix_quadratic_form, gradient, sized_rules<matrix_quadratic_form>,
                "native matrix quadratic-form");
OQE_RULE_FAMILY(matrix_frobenius_norm_squared, gradient, sized_rules<matrix_frobenius_norm_squared>,
                "native matrix Frobenius-squared");
OQE_RULE_FAMILY(matrix_vector_product, sum_gradient, sized_rules<matrix_vector_product>,
                "native matrix-vector product");
OQE_RULE_FAMILY(matrix_matrix_product, sum_gradient, sized_rules<matrix_matrix_product>,
                "native matrix-matrix product");

#define OQE_RULE_DOC(text) "binding wrapper for " text "."

using namespace kernels::specialized_2x2;

OQE_RULE_FAMILY(matrix_2x2_determinant, gradient, fixed_rules<matrix_2x2_determinant>,
                "native 2x2 determinant");
OQE_RULE_FAMILY(matrix_2x2_inverse, sum_gradient, fixed_rules<matrix_2x2_inverse>,
                "bounded native 2x2 inverse");
OQE_RULE_FAMILY(matrix_2x2_solve, sum_gradient, fixed_rules<matrix_2x2_solve>,
                "bounded native 2x2 solve");
// The spectral and Cholesky families' value and sum-gradient lines break the pattern.
OQE_RULE_FUNCTIONS(matrix_2x2_eigenvalues, sum_gradient, fixed_rules<matrix_2x2_eigenvalues>,
                   OQE_RULE_DOC("bounded native eigenvalue evaluation"),
                   OQE_RULE_DOC("bounded native eigenvalue JVP evaluation"),
                   OQE_RULE_DOC("bounded native eigenvalue VJP evaluation"),
                   OQE_RULE_DOC("bounded native eigenvalue sum-output gradient provenance"));
OQE_RULE_FUNCTIONS(matrix_2x2_eigensystem, sum_gradient, fixed_rules<matrix_2x2_eigensystem>,
                   OQE_RULE_DOC("bounded native eigensystem value evaluation"),
                   OQE_RULE_DOC("bounded native eigensystem JVP evaluation"),
                   OQE_RULE_DOC("bounded native eigensystem VJP evaluation"),
                   OQE_RULE_DOC("bounded native sum-output gradient provenance"));
OQE_RULE_FUNCTIONS(symmetric_2x2_cholesky, sum_gradient, fixed_rules<symmetric_2x2_cholesky>,
                   OQE_RULE_DOC("bounded native SPD symmetric 2x2 Cholesky value evaluation"),
                   OQE_RULE_DOC("bounded native SPD symmetric 2x2 Cholesky JVP evaluation"),
                   OQE_RULE_DOC("bounded native SPD symmetric 2x2 Cholesky VJP evaluation"),
                   OQE_RULE_DOC("bounded native SPD symmetric 2x2 Cholesky sum-gradient provenance"));
OQE_RULE_FUNCTIONS(symmetric_2x2_eigenvalues, sum_gradient, fixed_rules<symmetric_2x2_eigenvalues>,
                   OQE_RULE_DOC("bounded native distinct symmetric 2x2 eigenvalue evaluation"),
                   OQE_RULE_DOC("bounded native distinct symmetric 2x2 eigenvalue JVP evaluation"),
                   OQE_RULE_DOC("bounded native distinct symmetric 2x2 eigenvalue VJP evaluation"),
                   OQE_RULE_DOC("bounded native symmetric 2x2 eigenvalue sum-gradient provenance"));

}  // namespace oqe::matrix_rules

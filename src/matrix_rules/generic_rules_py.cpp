// Python functions of the sized differentiation rules: value, JVP, VJP and
// gradient (or sum-gradient) of the seven kernels sized by `dimension`.
//
// Each runs the rule frame's array checks, then its kernel's dimension and
// length checks in one block, then the formula of kernels::generic.
#include <cstdint>
#include <vector>

#include "frame/binding.hpp"
#include "matrix_rules/kernels/checked_vector.hpp"
#include "matrix_rules/kernels/generic.hpp"
#include "matrix_rules/rule_frame.hpp"

namespace oqe::compiler_ad {

namespace {

using kernels::checked_vector;
using kernels::KernelLabel;
using namespace kernels::generic;

/// The single cotangent value of a scalar-output kernel.
double scalar_cotangent(std::span<const double> cotangent, KernelLabel label) {
    // Count 1 makes checked_vector refuse any cotangent that is not exactly one finite value, so
    // element 0 exists when it is read; an empty or two-value cotangent fails before any kernel
    // runs.
    return checked_vector(cotangent, 1, "cotangent", label)[0];
}

// ---------------------------------------------------------------- vector dot

NdArray<double> py_vector_dot_value(std::uint64_t dimension, const ArrayF64& values) {
    // Values hold x then y, dimension values each, and the kernel check refuses a wrong dimension
    // or length before the value kernel reads them. With x = (1, 2) and y = (3, 4) the result is
    // 1·3 + 2·4 = 11.
    auto v = rule_values(values);
    checked_vector_dot_values(dimension, v, "values", KernelLabel::vector_dot_value);
    return rule_result(vector_dot_value(dimension, v));
}

NdArray<double> py_vector_dot_jvp(std::uint64_t dimension, const ArrayF64& values,
                                  const ArrayF64& tangent) {
    auto [v, t] = rule_operands(values, tangent, "tangent");
    // The tangent passes the same layout check as the values, so both have the same length; the
    // JVP of x·y is Σ (x_i·dy_i + dx_i·y_i).
    checked_vector_dot_values(dimension, v, "values", KernelLabel::vector_dot_jvp);
    checked_vector_dot_values(dimension, t, "tangent", KernelLabel::vector_dot_jvp);
    return rule_result(vector_dot_jvp(dimension, v, t));
}

NdArray<double> py_vector_dot_vjp(std::uint64_t dimension, const ArrayF64& values,
                                  const ArrayF64& cotangent) {
    // The values are checked before the cotangent, so when both are wrong the values' refusal is
    // the one raised.
    auto [v, c] = rule_operands(values, cotangent, "cotangent");
    checked_vector_dot_values(dimension, v, "values", KernelLabel::vector_dot_vjp);
    double cbar = scalar_cotangent(c, KernelLabel::vector_dot_vjp);
    // The dot's gradient is y followed by x, and scaling it by the scalar cotangent gives the VJP:
    // x = (1, 2), y = (3, 4) with cotangent 2 gives (6, 8, 2, 4).
    std::vector<double> g = vector_dot_gradient_inner(dimension, v);
    scale_by(g, cbar);
    return rule_result(std::move(g));
}

NdArray<double> py_vector_dot_gradient(std::uint64_t dimension, const ArrayF64& values) {
    // Only the frame's array check runs in this wrapper; the inner gradient call receives the
    // dimension with the values. The result equals the VJP with cotangent 1.
    return rule_result(vector_dot_gradient_inner(dimension, rule_values(values)));
}

// ------------------------------------------------------- vector squared norm

NdArray<double> py_vector_squared_norm_value(std::uint64_t dimension, const ArrayF64& values) {
    auto v = rule_values(values);
    // The whole values span is squared and summed, so the dimension serves only the length check:
    // (1, 2, 2) gives 9.
    checked_vector_squared_norm_values(dimension, v, "values", KernelLabel::vector_squared_norm_value);
    return rule_result(squared_sum(v));
}

NdArray<double> py_vector_squared_norm_jvp(std::uint64_t dimension, const ArrayF64& values,
                                           const ArrayF64& tangent) {
    auto [v, t] = rule_operands(values, tangent, "tangent");
    checked_vector_squared_norm_values(dimension, v, "values", KernelLabel::vector_squared_norm_jvp);
    checked_vector_squared_norm_values(dimension, t, "tangent", KernelLabel::vector_squared_norm_jvp);
    // The JVP of Σ v_k² is Σ 2·v_k·t_k, so values (1, 2) with tangent (3, 4) give 2·1·3 + 2·2·4 =
    // 22.
    return rule_result(squared_sum_jvp(v, t));
}

NdArray<double> py_vector_squared_norm_vjp(std::uint64_t dimension, const ArrayF64& values,
                                           const ArrayF64& cotangent) {
    auto [v, c] = rule_operands(values, cotangent, "cotangent");
    checked_vector_squared_norm_values(dimension, v, "values", KernelLabel::vector_squared_norm_vjp);
    double cbar = scalar_cotangent(c, KernelLabel::vector_squared_norm_vjp);
    // Each VJP entry is 2·v_k times the cotangent, computed inside squared_sum_vjp, so no separate
    // scale step follows as in the dot and trace rules.
    return rule_result(squared_sum_vjp(v, cbar));
}

NdArray<double> py_vector_squared_norm_gradient(std::uint64_t dimension, const ArrayF64& values) {
    auto v = rule_values(values);
    // The kernel check runs here before squared_sum_gradient, which takes no dimension and returns
    // 2·v_k for each entry.
    checked_vector_squared_norm_values(dimension, v, "values",
                                       KernelLabel::vector_squared_norm_gradient);
    return rule_result(squared_sum_gradient(v));
}

// -------------------------------------------------------------- matrix trace

NdArray<double> py_matrix_trace_value(std::uint64_t dimension, const ArrayF64& values) {
    auto v = rule_values(values);
    // Values are one n×n row-major matrix of dimension² values, and the trace sums the diagonal
    // entries values[i·n + i].
    checked_matrix_square_values(dimension, v, "values", KernelLabel::matrix_trace_value);
    return rule_result(matrix_trace_value(dimension, v));
}

NdArray<double> py_matrix_trace_jvp(std::uint64_t dimension, const ArrayF64& values,
                                    const ArrayF64& tangent) {
    auto [v, t] = rule_operands(values, tangent, "tangent");
    checked_matrix_square_values(dimension, v, "values", KernelLabel::matrix_trace_jvp);
    checked_matrix_square_values(dimension, t, "tangent", KernelLabel::matrix_trace_jvp);
    // The trace is linear, so its JVP is the trace of the tangent alone and the values are only
    // checked; a 2×2 tangent with diagonal 1 and 2 gives 3.
    return rule_result(matrix_trace_value(dimension, t));
}

NdArray<double> py_matrix_trace_vjp(std::uint64_t dimension, const ArrayF64& values,
                                    const ArrayF64& cotangent) {
    auto [v, c] = rule_operands(values, cotangent, "cotangent");
    checked_matrix_square_values(dimension, v, "values", KernelLabel::matrix_trace_vjp);
    double cbar = scalar_cotangent(c, KernelLabel::matrix_trace_vjp);
    // The trace's gradient is the identity matrix whatever the values, so the VJP is the cotangent
    // on the diagonal and zero elsewhere.
    std::vector<double> g = matrix_trace_gradient_inner(dimension, v);
    scale_by(g, cbar);
    return rule_result(std::move(g));
}

NdArray<double> py_matrix_trace_gradient(std::uint64_t dimension, const ArrayF64& values) {
    // As with the dot gradient, only the frame check runs before the inner call; the result is the
    // n×n identity.
    return rule_result(matrix_trace_gradient_inner(dimension, rule_values(values)));
}

// ----------------------------------------------------- matrix quadratic form

NdArray<double> py_matrix_quadratic_form_value(std::uint64_t dimension, const ArrayF64& values) {
    auto v = rule_values(values);
    // Values are A (n² row-major) then x (n), and the value is Σ_i Σ_j A[i][j]·x_i·x_j; with n =
    // 1, A = [3] and x = [2] it is 12.
    checked_matrix_quadratic_form_values(dimension, v, KernelLabel::matrix_quadratic_form_value);
    return rule_result(matrix_quadratic_form_value(dimension, v));
}

NdArray<double> py_matrix_quadratic_form_jvp(std::uint64_t dimension, const ArrayF64& values,
                                             const ArrayF64& tangent) {
    auto [v, t] = rule_operands(values, tangent, "tangent");
    checked_matrix_quadratic_form_values(dimension, v, KernelLabel::matrix_quadratic_form_jvp);
    checked_matrix_quadratic_form_values(dimension, t, KernelLabel::matrix_quadratic_form_jvp);
    // The JVP is the gradient dotted with the tangent entry by entry in storage order. With A =
    // [3], x = [2] the gradient is (x², 2·A·x) = (4, 12), so tangent (1, 1) gives 16.
    std::vector<double> g = matrix_quadratic_form_gradient_inner(dimension, v);
    return rule_result(matrix_quadratic_form_jvp(g, t));
}

NdArray<double> py_matrix_quadratic_form_vjp(std::uint64_t dimension, const ArrayF64& values,
                                             const ArrayF64& cotangent) {
    auto [v, c] = rule_operands(values, cotangent, "cotangent");
    checked_matrix_quadratic_form_values(dimension, v, KernelLabel::matrix_quadratic_form_vjp);
    double cbar = scalar_cotangent(c, KernelLabel::matrix_quadratic_form_vjp);
    // The gradient holds x_i·x_j for each A entry, then (A + Aᵀ)x for the x part; scaling it by
    // the cotangent gives the VJP.
    std::vector<double> g = matrix_quadratic_form_gradient_inner(dimension, v);
    scale_by(g, cbar);
    return rule_result(std::move(g));
}

NdArray<double> py_matrix_quadratic_form_gradient(std::uint64_t dimension, const ArrayF64& values) {
    return rule_result(matrix_quadratic_form_gradient_inner(dimension, rule_values(values)));
}

// --------------------------------------------- matrix Frobenius norm squared

NdArray<double> py_matrix_frobenius_norm_squared_value(std::uint64_t dimension,
                                                       const ArrayF64& values) {
    auto v = rule_values(values);
    // The Frobenius square shares squared_sum with the vector squared norm; only the layout check
    // differs, requiring the dimension² values of a square matrix.
    checked_matrix_square_values(dimension, v, "values",
                                 KernelLabel::matrix_frobenius_norm_squared_value);
    return rule_result(squared_sum(v));
}

NdArray<double> py_matrix_frobenius_norm_squared_jvp(std::uint64_t dimension, const ArrayF64& values,
                                                     const ArrayF64& tangent) {
    auto [v, t] = rule_operands(values, tangent, "tangent");
    checked_matrix_square_values(dimension, v, "values", KernelLabel::matrix_frobenius_norm_squared_jvp);
    checked_matrix_square_values(dimension, t, "tangent", KernelLabel::matrix_frobenius_norm_squared_jvp);
    return rule_result(squared_sum_jvp(v, t));
}

NdArray<double> py_matrix_frobenius_norm_squared_vjp(std::uint64_t dimension, const ArrayF64& values,
                                                     const ArrayF64& cotangent) {
    auto [v, c] = rule_operands(values, cotangent, "cotangent");
    checked_matrix_square_values(dimension, v, "values", KernelLabel::matrix_frobenius_norm_squared_vjp);
    // Same VJP as the vector squared norm: 2·v_k times the cotangent for each of the n² entries.
    double cbar = scalar_cotangent(c, KernelLabel::matrix_frobenius_norm_squared_vjp);
    return rule_result(squared_sum_vjp(v, cbar));
}

NdArray<double> py_matrix_frobenius_norm_squared_gradient(std::uint64_t dimension,
                                                          const ArrayF64& values) {
    auto v = rule_values(values);
    checked_matrix_square_values(dimension, v, "values",
                                 KernelLabel::matrix_frobenius_norm_squared_gradient);
    return rule_result(squared_sum_gradient(v));
}

// ----------------------------------------------------- matrix-vector product

NdArray<double> py_matrix_vector_product_value(std::uint64_t dimension, const ArrayF64& values) {
    auto v = rule_values(values);
    // Values are A (n² row-major) then x (n), and the result is the n-vector A·x.
    checked_matrix_vector_product_values(dimension, v, "values", KernelLabel::matrix_vector_product_value);
    return rule_result(matrix_vector_product_value(dimension, v));
}

NdArray<double> py_matrix_vector_product_jvp(std::uint64_t dimension, const ArrayF64& values,
                                             const ArrayF64& tangent) {
    auto [v, t] = rule_operands(values, tangent, "tangent");
    checked_matrix_vector_product_values(dimension, v, "values", KernelLabel::matrix_vector_product_jvp);
    checked_matrix_vector_product_values(dimension, t, "tangent", KernelLabel::matrix_vector_product_jvp);
    // The JVP is dA·x + A·dx row by row, with the tangent in the same A-then-x layout as the
    // values.
    return rule_result(matrix_vector_product_jvp(dimension, v, t));
}

NdArray<double> py_matrix_vector_product_vjp(std::uint64_t dimension, const ArrayF64& values,
                                             const ArrayF64& cotangent) {
    auto [v, c] = rule_operands(values, cotangent, "cotangent");
    // This wrapper runs no kernel check of its own and hands all three to the inner VJP, whose
    // result is ȳxᵀ for the A part followed by Aᵀȳ for the x part.
    return rule_result(matrix_vector_product_vjp_inner(dimension, v, c));
}

NdArray<double> py_matrix_vector_product_sum_gradient(std::uint64_t dimension,
                                                      const ArrayF64& values) {
    auto v = rule_values(values);
    // Refusals here carry the VJP's label, since this is that VJP with an all-ones cotangent.
    checked_matrix_vector_product_values(dimension, v, "values", KernelLabel::matrix_vector_product_vjp);
    // Built only now: its size n is bounded by the checked length of values.
    const std::vector<double> ones(dimension, 1.0);
    // With ȳ all ones the result is the gradient of Σ_i y_i: each row of the A part is xᵀ and the
    // x part holds A's column sums. With n = 1, A = [a], x = [x] it is (x, a).
    return rule_result(matrix_vector_product_vjp_inner(dimension, v, ones));
}

// ----------------------------------------------------- matrix-matrix product

NdArray<double> py_matrix_matrix_product_value(std::uint64_t dimension, const ArrayF64& values) {
    auto v = rule_values(values);
    // Values are A then B, each n×n row-major, and the value is the n×n product A·B.
    checked_matrix_matrix_product_values(dimension, v, "values", KernelLabel::matrix_matrix_product_value);
    return rule_result(matrix_matrix_product_value(dimension, v));
}

NdArray<double> py_matrix_matrix_product_jvp(std::uint64_t dimension, const ArrayF64& values,
                                             const ArrayF64& tangent) {
    auto [v, t] = rule_operands(values, tangent, "tangent");
    checked_matrix_matrix_product_values(dimension, v, "values", KernelLabel::matrix_matrix_product_jvp);
    checked_matrix_matrix_product_values(dimension, t, "tangent", KernelLabel::matrix_matrix_product_jvp);
    // The JVP is dA·B + A·dB, with the tangent in the same A-then-B layout as the values.
    return rule_result(matrix_matrix_product_jvp(dimension, v, t));
}

NdArray<double> py_matrix_matrix_product_vjp(std::uint64_t dimension, const ArrayF64& values,
                                             const ArrayF64& cotangent) {
    auto [v, c] = rule_operands(values, cotangent, "cotangent");
    // As with the matrix-vector VJP, no check runs in this wrapper; the inner call returns C̄Bᵀ
    // for the A part followed by AᵀC̄ for the B part.
    return rule_result(matrix_matrix_product_vjp_inner(dimension, v, c));
}

NdArray<double> py_matrix_matrix_product_sum_gradient(std::uint64_t dimension,
                                                      const ArrayF64& values) {
    auto v = rule_values(values);
    // Refusals again carry the VJP label. The sum gradient is the VJP with C̄ all ones: every row
    // of the A part lists B's row sums, and row i of the B part repeats A's column sum i. With n =
    // 1 it is (b, a).
    checked_matrix_matrix_product_values(dimension, v, "values", KernelLabel::matrix_matrix_product_vjp);
    return rule_result(matrix_matrix_product_sum_gradient(dimension, v));
}

}  // namespace

// Each registration binds a Python name, the argument text shown to callers, the function above
// and its docstring; a kernel's rules sit together as value, JVP, VJP, gradient.
OQE_FUNCTION(vector_dot_value, "(dimension, values)", py_vector_dot_value,
             "binding wrapper for native vector dot value evaluation.");
OQE_FUNCTION(vector_dot_jvp, "(dimension, values, tangent)", py_vector_dot_jvp,
             "binding wrapper for native vector dot JVP evaluation.");
OQE_FUNCTION(vector_dot_vjp, "(dimension, values, cotangent)", py_vector_dot_vjp,
             "binding wrapper for native vector dot VJP evaluation.");
OQE_FUNCTION(vector_dot_gradient, "(dimension, values)", py_vector_dot_gradient,
             "binding wrapper for native vector dot gradient evaluation.");
OQE_FUNCTION(vector_squared_norm_value, "(dimension, values)", py_vector_squared_norm_value,
             "binding wrapper for native vector squared-norm value evaluation.");
OQE_FUNCTION(vector_squared_norm_jvp, "(dimension, values, tangent)", py_vector_squared_norm_jvp,
             "binding wrapper for native vector squared-norm JVP evaluation.");
OQE_FUNCTION(vector_squared_norm_vjp, "(dimension, values, cotangent)", py_vector_squared_norm_vjp,
             "binding wrapper for native vector squared-norm VJP evaluation.");
OQE_FUNCTION(vector_squared_norm_gradient, "(dimension, values)", py_vector_squared_norm_gradient,
             "binding wrapper for native vector squared-norm gradient evaluation.");
// From here on, dimension is the side n of a square matrix rather than a vector length.
OQE_FUNCTION(matrix_trace_value, "(dimension, values)", py_matrix_trace_value,
             "binding wrapper for native matrix trace value evaluation.");
OQE_FUNCTION(matrix_trace_jvp, "(dimension, values, tangent)", py_matrix_trace_jvp,
             "binding wrapper for native matrix trace JVP evaluation.");
OQE_FUNCTION(matrix_trace_vjp, "(dimension, values, cotangent)", py_matrix_trace_vjp,
             "binding wrapper for native matrix trace VJP evaluation.");
OQE_FUNCTION(matrix_trace_gradient, "(dimension, values)", py_matrix_trace_gradient,
             "binding wrapper for native matrix trace gradient evaluation.");
OQE_FUNCTION(matrix_quadratic_form_value, "(dimension, values)", py_matrix_quadratic_form_value,
             "binding wrapper for native matrix quadratic-form value evaluation.");
OQE_FUNCTION(matrix_quadratic_form_jvp, "(dimension, values, tangent)", py_matrix_quadratic_form_jvp,
             "binding wrapper for native matrix quadratic-form JVP evaluation.");
OQE_FUNCTION(matrix_quadratic_form_vjp, "(dimension, values, cotangent)", py_matrix_quadratic_form_vjp,
             "binding wrapper for native matrix quadratic-form VJP evaluation.");
OQE_FUNCTION(matrix_quadratic_form_gradient, "(dimension, values)", py_matrix_quadratic_form_gradient,
             "binding wrapper for native matrix quadratic-form gradient evaluation.");
OQE_FUNCTION(matrix_frobenius_norm_squared_value, "(dimension, values)", py_matrix_frobenius_norm_squared_value,
             "binding wrapper for native matrix Frobenius-squared value evaluation.");
OQE_FUNCTION(matrix_frobenius_norm_squared_jvp, "(dimension, values, tangent)", py_matrix_frobenius_norm_squared_jvp,
             "binding wrapper for native matrix Frobenius-squared JVP evaluation.");
OQE_FUNCTION(matrix_frobenius_norm_squared_vjp, "(dimension, values, cotangent)", py_matrix_frobenius_norm_squared_vjp,
             "binding wrapper for native matrix Frobenius-squared VJP evaluation.");
OQE_FUNCTION(matrix_frobenius_norm_squared_gradient, "(dimension, values)", py_matrix_frobenius_norm_squared_gradient,
             "binding wrapper for native matrix Frobenius-squared gradient evaluation.");
OQE_FUNCTION(matrix_vector_product_value, "(dimension, values)", py_matrix_vector_product_value,
             "binding wrapper for native matrix-vector product value evaluation.");
OQE_FUNCTION(matrix_vector_product_jvp, "(dimension, values, tangent)", py_matrix_vector_product_jvp,
             "binding wrapper for native matrix-vector product JVP evaluation.");
OQE_FUNCTION(matrix_vector_product_vjp, "(dimension, values, cotangent)", py_matrix_vector_product_vjp,
             "binding wrapper for native matrix-vector product VJP evaluation.");
// The sum-gradient entries take no cotangent; they expose the all-ones VJP under their own names.
OQE_FUNCTION(matrix_vector_product_sum_gradient, "(dimension, values)", py_matrix_vector_product_sum_gradient,
             "binding wrapper for native matrix-vector product sum-output gradient provenance.");
OQE_FUNCTION(matrix_matrix_product_value, "(dimension, values)", py_matrix_matrix_product_value,
             "binding wrapper for native matrix-matrix product value evaluation.");
OQE_FUNCTION(matrix_matrix_product_jvp, "(dimension, values, tangent)", py_matrix_matrix_product_jvp,
             "binding wrapper for native matrix-matrix product JVP evaluation.");
OQE_FUNCTION(matrix_matrix_product_vjp, "(dimension, values, cotangent)", py_matrix_matrix_product_vjp,
             "binding wrapper for native matrix-matrix product VJP evaluation.");
// Like the matrix-vector sum gradient, this last entry takes only dimension and values.
OQE_FUNCTION(matrix_matrix_product_sum_gradient, "(dimension, values)", py_matrix_matrix_product_sum_gradient,
             "binding wrapper for native matrix-matrix product sum-output gradient provenance.");

}  // namespace oqe::compiler_ad

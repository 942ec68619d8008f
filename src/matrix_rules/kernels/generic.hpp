// Sized differentiation kernels: vector dot, squared norm, trace, quadratic
// form, Frobenius norm squared, and the matrix-vector and matrix-matrix
// products, each with value, JVP, VJP and gradient formulas.
//
// Operands arrive as one flat block `values` (vectors of length n, n×n
// matrices row-major). Every sum runs with its index ascending, one rounding
// per operation and no fused multiply-add; the dot, squared-norm, trace and
// Frobenius sums start from -0.0, the quadratic form and the products from
// +0.0, which decides the sign of an all-zero result.
//
// The checking functions refuse with ValueError messages that open with the
// kernel label; the formula functions expect operands that passed them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "matrix_rules/kernels/kernel_label.hpp"

namespace oqe::compiler_ad::kernels::generic {

// ------------------------------------------------------------------ checks
//
// Each refuses, in order: a zero dimension ("{label} dimension must be
// positive"), a length other than the exact required one (a required length
// that does not fit in 64 bits matches no array), then the first non-finite
// element "{name}[{i}] is not finite ({v})".

/// 2n values: "{label} requires 2 * dimension {name} value(s)".
void checked_vector_dot_values(std::uint64_t dimension, std::span<const double> slice,
                               std::string_view name, KernelLabel label);
/// n values: "{label} requires dimension {name} value(s)".
void checked_vector_squared_norm_values(std::uint64_t dimension, std::span<const double> slice,
                                        std::string_view name, KernelLabel label);
/// n² values: "{label} requires dimension * dimension {name} value(s)".
void checked_matrix_square_values(std::uint64_t dimension, std::span<const double> slice,
                                  std::string_view name, KernelLabel label);
/// n² + n values, with one text for `values` and `tangent` alike:
/// "{label} requires dimension * dimension + dimension values"; elements
/// are reported as "values[{i}]".
void checked_matrix_quadratic_form_values(std::uint64_t dimension, std::span<const double> slice,
                                          KernelLabel label);
/// n² + n values: "{label} requires dimension * dimension + dimension {name} value(s)".
void checked_matrix_vector_product_values(std::uint64_t dimension, std::span<const double> slice,
                                          std::string_view name, KernelLabel label);
/// 2n² values: "{label} requires 2 * dimension * dimension {name} value(s)".
void checked_matrix_matrix_product_values(std::uint64_t dimension, std::span<const double> slice,
                                          std::string_view name, KernelLabel label);

// ---------------------------------------------------------------- builders
//
// Each checks `values` (and the cotangent where it takes one) with the label
// of its kernel named below, then builds a result in the layout of `values`.

/// y followed by x; vector-dot gradient label.
std::vector<double> vector_dot_gradient_inner(std::uint64_t dimension, std::span<const double> values);
/// The n×n identity; matrix-trace gradient label.
std::vector<double> matrix_trace_gradient_inner(std::uint64_t dimension,
                                                std::span<const double> values);
/// x xᵀ followed by (A + Aᵀ)x; quadratic-form gradient label.
std::vector<double> matrix_quadratic_form_gradient_inner(std::uint64_t dimension,
                                                         std::span<const double> values);
/// ȳ xᵀ followed by Aᵀȳ; matrix-vector VJP label. The cotangent must hold n
/// values: "{label} requires {n} cotangent value(s)".
std::vector<double> matrix_vector_product_vjp_inner(std::uint64_t dimension,
                                                    std::span<const double> values,
                                                    std::span<const double> cotangent);
/// C̄ Bᵀ followed by Aᵀ C̄; matrix-matrix VJP label. The cotangent is checked
/// as an n×n block named "cotangent".
std::vector<double> matrix_matrix_product_vjp_inner(std::uint64_t dimension,
                                                    std::span<const double> values,
                                                    std::span<const double> cotangent);

// ---------------------------------------------------------------- formulas
//
// n is the dimension; the blocks have passed their checking function.

double vector_dot_value(std::size_t n, std::span<const double> values) noexcept;
double vector_dot_jvp(std::size_t n, std::span<const double> values,
                      std::span<const double> tangent) noexcept;

/// Σ v[k]·v[k] from -0.0: the squared norm, and the Frobenius norm squared.
double squared_sum(std::span<const double> values) noexcept;
/// Σ (2·v[k])·t[k] from -0.0: the JVP of squared_sum.
double squared_sum_jvp(std::span<const double> values, std::span<const double> tangent) noexcept;
/// Entry k is 2·v[k]: the gradient of squared_sum.
std::vector<double> squared_sum_gradient(std::span<const double> values);
/// Entry k is (2·v[k])·c̄.
std::vector<double> squared_sum_vjp(std::span<const double> values, double cotangent);

/// Σ A[i][i] from -0.0; the trace JVP is this on the tangent.
double matrix_trace_value(std::size_t n, std::span<const double> block) noexcept;

/// Σ over i, j ascending of (A[i][j]·x[i])·x[j] in one running sum from +0.0.
double matrix_quadratic_form_value(std::size_t n, std::span<const double> values) noexcept;
/// Σ G[k]·t[k] from +0.0.
double matrix_quadratic_form_jvp(std::span<const double> gradient,
                                 std::span<const double> tangent) noexcept;

/// Every entry multiplied by c̄, in place.
void scale_by(std::vector<double>& entries, double cotangent) noexcept;

/// y = Ax, each entry summed from +0.0.
std::vector<double> matrix_vector_product_value(std::size_t n, std::span<const double> values);
/// ẏ[i] = Σ_k ((s + Ȧ[i][k]·x[k]) + A[i][k]·ẋ[k]) from +0.0.
std::vector<double> matrix_vector_product_jvp(std::size_t n, std::span<const double> values,
                                              std::span<const double> tangent);

/// C = AB, row-major, each entry summed from +0.0.
std::vector<double> matrix_matrix_product_value(std::size_t n, std::span<const double> values);
/// Ċ[i][j] = Σ_k ((s + Ȧ[i][k]·B[k][j]) + A[i][k]·Ḃ[k][j]) from +0.0.
std::vector<double> matrix_matrix_product_jvp(std::size_t n, std::span<const double> values,
                                              std::span<const double> tangent);

/// The VJP with C̄ = n² ones, without the cubic work: every product with a
/// cotangent entry of 1.0 is exact, so entry i·n + j is the +0.0-started sum
/// of row j of B and entry n² + i·n + j that of column i of A, bit for bit
/// what the full VJP gives.
std::vector<double> matrix_matrix_product_sum_gradient(std::size_t n, std::span<const double> values);

}  // namespace oqe::compiler_ad::kernels::generic

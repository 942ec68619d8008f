// Kernel labels: the fixed text naming a differentiation kernel and mode.
// A label opens every message of a rule's own dimension, length and domain
// checks, so a refusal says which kernel and which mode refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace oqe::compiler_ad::kernels {

/// One entry per label text below, in the same order. A mode without a
/// label of its own (every sum-gradient and the 2x2 determinant gradient)
/// uses its kernel's VJP label; the eigensystem's value label carries no
/// mode word and also serves that kernel's `values` checks in other modes.
enum class KernelLabel : std::uint8_t {
    vector_dot_value,
    vector_dot_jvp,
    vector_dot_vjp,
    vector_dot_gradient,
    vector_squared_norm_value,
    vector_squared_norm_jvp,
    vector_squared_norm_vjp,
    vector_squared_norm_gradient,
    matrix_trace_value,
    matrix_trace_jvp,
    matrix_trace_vjp,
    matrix_trace_gradient,
    matrix_quadratic_form_value,
    matrix_quadratic_form_jvp,
    matrix_quadratic_form_vjp,
    matrix_quadratic_form_gradient,
    matrix_frobenius_norm_squared_value,
    matrix_frobenius_norm_squared_jvp,
    matrix_frobenius_norm_squared_vjp,
    matrix_frobenius_norm_squared_gradient,
    matrix_vector_product_value,
    matrix_vector_product_jvp,
    matrix_vector_product_vjp,
    matrix_matrix_product_value,
    matrix_matrix_product_jvp,
    matrix_matrix_product_vjp,
    matrix_2x2_determinant_value,
    matrix_2x2_determinant_jvp,
    matrix_2x2_determinant_vjp,
    matrix_2x2_inverse_value,
    matrix_2x2_inverse_jvp,
    matrix_2x2_inverse_vjp,
    matrix_2x2_solve_value,
    matrix_2x2_solve_jvp,
    matrix_2x2_solve_vjp,
    matrix_2x2_eigenvalues_value,
    matrix_2x2_eigenvalues_jvp,
    matrix_2x2_eigenvalues_vjp,
    matrix_2x2_eigensystem,
    matrix_2x2_eigensystem_jvp,
    matrix_2x2_eigensystem_vjp,
    symmetric_2x2_cholesky_value,
    symmetric_2x2_cholesky_jvp,
    symmetric_2x2_cholesky_vjp,
    symmetric_2x2_eigenvalues_value,
    symmetric_2x2_eigenvalues_jvp,
    symmetric_2x2_eigenvalues_vjp,
};

inline constexpr std::array<std::string_view, 47> kernel_label_texts = {
    "native vector dot native value kernel",
    "native vector dot native JVP kernel",
    "native vector dot native VJP kernel",
    "native vector dot native gradient kernel",
    "native vector squared norm native value kernel",
    "native vector squared norm native JVP kernel",
    "native vector squared norm native VJP kernel",
    "native vector squared norm native gradient kernel",
    "native matrix trace native value kernel",
    "native matrix trace native JVP kernel",
    "native matrix trace native VJP kernel",
    "native matrix trace native gradient kernel",
    "native matrix quadratic form native value kernel",
    "native matrix quadratic form native JVP kernel",
    "native matrix quadratic form native VJP kernel",
    "native matrix quadratic form native gradient kernel",
    "native matrix Frobenius-squared native value kernel",
    "native matrix Frobenius-squared native JVP kernel",
    "native matrix Frobenius-squared native VJP kernel",
    "native matrix Frobenius-squared native gradient kernel",
    "native matrix-vector product native value kernel",
    "native matrix-vector product native JVP kernel",
    "native matrix-vector product native VJP kernel",
    "native matrix-matrix product native value kernel",
    "native matrix-matrix product native JVP kernel",
    "native matrix-matrix product native VJP kernel",
    "native matrix 2x2 determinant native value kernel",
    "native matrix 2x2 determinant native JVP kernel",
    "native matrix 2x2 determinant native VJP kernel",
    "native matrix 2x2 inverse native value kernel",
    "native matrix 2x2 inverse native JVP kernel",
    "native matrix 2x2 inverse native VJP kernel",
    "native matrix 2x2 solve native value kernel",
    "native matrix 2x2 solve native JVP kernel",
    "native matrix 2x2 solve native VJP kernel",
    "native matrix 2x2 eigenvalue native value kernel",
    "native matrix 2x2 eigenvalue native JVP kernel",
    "native matrix 2x2 eigenvalue native VJP kernel",
    "native matrix 2x2 eigensystem native kernel",
    "native matrix 2x2 eigensystem native JVP kernel",
    "native matrix 2x2 eigensystem native VJP kernel",
    "native symmetric 2x2 Cholesky native value kernel",
    "native symmetric 2x2 Cholesky native JVP kernel",
    "native symmetric 2x2 Cholesky native VJP kernel",
    "native symmetric 2x2 eigenvalue native value kernel",
    "native symmetric 2x2 eigenvalue native JVP kernel",
    "native symmetric 2x2 eigenvalue native VJP kernel",
};

static_assert(static_cast<std::size_t>(KernelLabel::symmetric_2x2_eigenvalues_vjp) + 1 ==
                  kernel_label_texts.size(),
              "every label has exactly one text");

constexpr std::string_view text(KernelLabel label) noexcept {
    return kernel_label_texts[static_cast<std::size_t>(label)];
}

}  // namespace oqe::compiler_ad::kernels

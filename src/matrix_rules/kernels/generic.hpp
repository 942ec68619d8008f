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
// Each family is one descriptor: its label words, the layout of `values`,
// its fourth function and its formulas. SizedRules composes the four modes
// from it: the checks, refusing with ValueError messages that open with the
// mode's label, then the formula.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sizes.hpp"
#include "core/validation.hpp"
#include "matrix_rules/kernels/checked_vector.hpp"
#include "matrix_rules/kernels/kernel_label.hpp"

namespace oqe::matrix_rules::kernels::generic {

using Operands = std::span<const double>;

// ------------------------------------------------------------------ layouts

/// The exact length of an operand block for dimension n.
enum class Length { n, two_n, n_squared, n_squared_plus_n, two_n_squared };

/// The layout of a family's `values` (and `tangent`): its length, and the
/// length refusal, filled with the label and the parameter name.
struct SizedLayout {
    Length length;
    std::string_view message;
    /// When set, the name every message gives the block, whatever its
    /// parameter.
    std::string_view fixed_name = {};
};

inline constexpr SizedLayout square_layout{Length::n_squared,
                                           "{} requires dimension * dimension {} value(s)"};

namespace detail {

/// The exact length of a block; false when it does not fit in 64 bits, so
/// that no array can match it.
inline bool required_length(std::uint64_t n, Length length, std::size_t& out) noexcept {
    std::size_t nn;
    switch (length) {
        case Length::n:
            out = n;
            return true;
        case Length::two_n:
            return checked_mul(n, 2, out);
        case Length::n_squared:
            return checked_mul(n, n, out);
        case Length::n_squared_plus_n:
            return checked_mul(n, n, nn) && checked_add(nn, n, out);
        case Length::two_n_squared:
            return checked_mul(n, n, nn) && checked_mul(nn, 2, out);
    }
    return false;
}

/// The dimension or length refusal of check_operand.
[[noreturn, gnu::cold]] void refuse_operand(const SizedLayout& layout, std::uint64_t dimension,
                                            std::string_view name, KernelLabel label);

}  // namespace detail

/// Refuses, in order: a zero dimension ("{label} dimension must be
/// positive"), a length other than the exact required one (a required
/// length that does not fit in 64 bits matches no array), then the first
/// non-finite element "{name}[{i}] is not finite ({v})". Inline, so that a
/// family's layout folds into its checks.
inline void check_operand(const SizedLayout& layout, std::uint64_t dimension, Operands block,
                          std::string_view name, KernelLabel label) {
    std::size_t length;
    if (dimension == 0 || !detail::required_length(dimension, layout.length, length) ||
        block.size() != length) [[unlikely]]
        detail::refuse_operand(layout, dimension, name, label);
    validation::validate_finite(block, layout.fixed_name.empty() ? name : layout.fixed_name);
}

// -------------------------------------------------------------- descriptors
//
// The formulas take n = dimension and blocks that passed check_operand. A
// scalar family's VJP is its gradient times the single cotangent value c̄,
// unless it gives `vjp(n, values, c̄)` computing the same entries in one
// pass; a family with several outputs gives `vjp(n, values, cotangent)`,
// which checks its cotangent itself, with its VJP label.

/// x·y of `values` = x, then y. The value sums from x[0]·y[0].
struct vector_dot {
    static constexpr const LabelWords& words = label_words::vector_dot;
    static constexpr SizedLayout layout{Length::two_n, "{} requires 2 * dimension {} value(s)"};
    static constexpr Fourth fourth = Fourth::gradient;

    static double value(std::size_t n, Operands values) noexcept;
    /// Σ (x[i]·ẏ[i] + ẋ[i]·y[i]) from -0.0.
    static double jvp(std::size_t n, Operands values, Operands tangent) noexcept;
    /// y followed by x.
    static std::vector<double> gradient(std::size_t n, Operands values);
};

/// Σ v[k]·v[k] over the whole block from -0.0, and its derivatives: the
/// squared norm and the Frobenius norm squared.
struct squared_sum {
    static double value(std::size_t n, Operands values) noexcept;
    /// Σ (2·v[k])·t[k] from -0.0.
    static double jvp(std::size_t n, Operands values, Operands tangent) noexcept;
    /// Entry k is (2·v[k])·c̄.
    static std::vector<double> vjp(std::size_t n, Operands values, double cotangent);
    /// Entry k is 2·v[k].
    static std::vector<double> gradient(std::size_t n, Operands values);
};

/// x·x of `values` = x.
struct vector_squared_norm : squared_sum {
    static constexpr const LabelWords& words = label_words::vector_squared_norm;
    static constexpr SizedLayout layout{Length::n, "{} requires dimension {} value(s)"};
    static constexpr Fourth fourth = Fourth::gradient;
};

/// The sum of squares of the entries of `values` = A.
struct matrix_frobenius_norm_squared : squared_sum {
    static constexpr const LabelWords& words = label_words::matrix_frobenius_norm_squared;
    static constexpr SizedLayout layout = square_layout;
    static constexpr Fourth fourth = Fourth::gradient;
};

/// The trace of `values` = A.
struct matrix_trace {
    static constexpr const LabelWords& words = label_words::matrix_trace;
    static constexpr SizedLayout layout = square_layout;
    static constexpr Fourth fourth = Fourth::gradient;

    /// Σ A[i][i] from -0.0.
    static double value(std::size_t n, Operands values) noexcept;
    /// The value of the tangent.
    static double jvp(std::size_t n, Operands values, Operands tangent) noexcept;
    /// The n×n identity.
    static std::vector<double> gradient(std::size_t n, Operands values);
};

/// xᵀAx of `values` = A, then x. Its messages name every block "values".
struct matrix_quadratic_form {
    static constexpr const LabelWords& words = label_words::matrix_quadratic_form;
    static constexpr SizedLayout layout{Length::n_squared_plus_n,
                                        "{} requires dimension * dimension + dimension values",
                                        "values"};
    static constexpr Fourth fourth = Fourth::gradient;

    /// Σ over i, j ascending of (A[i][j]·x[i])·x[j] in one running sum from +0.0.
    static double value(std::size_t n, Operands values) noexcept;
    /// Σ G[k]·t[k] from +0.0, G the gradient.
    static double jvp(std::size_t n, Operands values, Operands tangent);
    /// x xᵀ followed by (A + Aᵀ)x.
    static std::vector<double> gradient(std::size_t n, Operands values);
};

/// y = Ax of `values` = A, then x.
struct matrix_vector_product {
    static constexpr const LabelWords& words = label_words::matrix_vector_product;
    static constexpr SizedLayout layout{
        Length::n_squared_plus_n, "{} requires dimension * dimension + dimension {} value(s)"};
    static constexpr Fourth fourth = Fourth::sum_gradient;

    /// Each entry summed from +0.0.
    static std::vector<double> value(std::size_t n, Operands values);
    /// ẏ[i] = Σ_k ((s + Ȧ[i][k]·x[k]) + A[i][k]·ẋ[k]) from +0.0.
    static std::vector<double> jvp(std::size_t n, Operands values, Operands tangent);
    /// ȳ xᵀ followed by Aᵀȳ. The cotangent must hold n values:
    /// "{label} requires {n} cotangent value(s)".
    static std::vector<double> vjp(std::size_t n, Operands values, Operands cotangent);
    /// The VJP with ȳ = n ones.
    static std::vector<double> gradient(std::size_t n, Operands values);
};

/// C = AB of `values` = A, then B; C row-major.
struct matrix_matrix_product {
    static constexpr const LabelWords& words = label_words::matrix_matrix_product;
    static constexpr SizedLayout layout{Length::two_n_squared,
                                        "{} requires 2 * dimension * dimension {} value(s)"};
    static constexpr Fourth fourth = Fourth::sum_gradient;

    /// Each entry summed from +0.0.
    static std::vector<double> value(std::size_t n, Operands values);
    /// Ċ[i][j] = Σ_k ((s + Ȧ[i][k]·B[k][j]) + A[i][k]·Ḃ[k][j]) from +0.0.
    static std::vector<double> jvp(std::size_t n, Operands values, Operands tangent);
    /// C̄ Bᵀ followed by Aᵀ C̄. The cotangent is checked as an n×n block
    /// named "cotangent".
    static std::vector<double> vjp(std::size_t n, Operands values, Operands cotangent);
    /// The VJP with C̄ = n² ones, without the cubic work: every product with
    /// a cotangent entry of 1.0 is exact, so entry i·n + j is the
    /// +0.0-started sum of row j of B and entry n² + i·n + j that of column
    /// i of A, bit for bit what the full VJP gives.
    static std::vector<double> gradient(std::size_t n, Operands values);
};

// -------------------------------------------------------------------- modes

/// The four modes of sized family F, each refusing with the label of its
/// mode: `dimension` and the length of `values`, then the tangent's (JVP)
/// or cotangent's (VJP) length, then the formula. Every result is the
/// entries of a new 1-D array.
template <class F>
struct SizedRules {
    static constexpr Fourth fourth = F::fourth;

    static std::vector<double> value(std::uint64_t dimension, Operands values) {
        check_operand(F::layout, dimension, values, "values", label<F::words, Mode::value>);
        return entries(F::value(dimension, values));
    }

    static std::vector<double> jvp(std::uint64_t dimension, Operands values, Operands tangent) {
        constexpr KernelLabel l = label<F::words, Mode::jvp>;
        check_operand(F::layout, dimension, values, "values", l);
        check_operand(F::layout, dimension, tangent, "tangent", l);
        return entries(F::jvp(dimension, values, tangent));
    }

    static std::vector<double> vjp(std::uint64_t dimension, Operands values, Operands cotangent) {
        constexpr KernelLabel l = label<F::words, Mode::vjp>;
        check_operand(F::layout, dimension, values, "values", l);
        if constexpr (F::fourth == Fourth::gradient) {  // one scalar output
            const double cbar = checked_vector(cotangent, 1, "cotangent", l)[0];
            if constexpr (requires { F::vjp(dimension, values, cbar); }) {
                return F::vjp(dimension, values, cbar);
            } else {
                std::vector<double> g = F::gradient(dimension, values);
                for (double& e : g) e = e * cbar;
                return g;
            }
        } else {
            return F::vjp(dimension, values, cotangent);
        }
    }

    static std::vector<double> gradient(std::uint64_t dimension, Operands values) {
        check_operand(F::layout, dimension, values, "values", label<F::words, Mode::gradient>);
        return F::gradient(dimension, values);
    }

private:
    static std::vector<double> entries(double scalar) { return {scalar}; }
    static std::vector<double> entries(std::vector<double>&& out) { return std::move(out); }
};

}  // namespace oqe::matrix_rules::kernels::generic

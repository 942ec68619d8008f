// Fixed-size 2x2 differentiation kernels: determinant, inverse, linear
// solve, the eigenvalues and eigensystem of a general 2x2 matrix, and the
// Cholesky factor and eigenvalues of a symmetric one, each with value, JVP,
// VJP and (sum-)gradient formulas.
//
// A general matrix is [a, b, c, d] (rows (a, b) and (c, d)), a symmetric one
// its upper triangle [a, b, d]; solve appends the right-hand side (r0, r1).
// Every formula is written with its grouping, one rounding per operation
// and no fused multiply-add. All but the determinant refuse inputs outside a
// guarded domain, each threshold refused when reached exactly.
//
// Each family is one descriptor: its label words, operand and output counts,
// length messages, the place of its direction check, its guard and its
// formulas. FixedRules composes the four modes from it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "matrix_rules/kernels/checked_vector.hpp"
#include "matrix_rules/kernels/kernel_label.hpp"

namespace oqe::matrix_rules::kernels::specialized_2x2 {

using Operands = std::span<const double>;

template <std::size_t N>
using Entries = std::array<double, N>;

// ------------------------------------------------------------------- checks

namespace detail {

[[noreturn, gnu::cold]] void refuse_length(std::string_view message, KernelLabel label,
                                           std::string_view name);

}  // namespace detail

/// The N entries of `block`; any other length is refused with `message`
/// filled with the label, then `name`.
template <std::size_t N>
Entries<N> checked_entries(Operands block, std::string_view message, std::string_view name,
                           KernelLabel label) {
    if (block.size() != N) [[unlikely]]
        detail::refuse_length(message, label, name);
    Entries<N> out;
    std::copy_n(block.data(), N, out.begin());
    return out;
}

/// The N entries of a tangent or cotangent checked by count:
/// "{label} requires {N} {name} value(s)".
template <std::size_t N>
Entries<N> counted_entries(Operands block, std::string_view name, KernelLabel label) {
    checked_vector(block, N, name, label);
    Entries<N> out;
    std::copy_n(block.data(), N, out.begin());
    return out;
}

/// How a family checks the length of its tangent: with its `values`
/// message and the name "tangent", or by count like a cotangent.
enum class TangentCheck { layout, count };

// ------------------------------------------------------------------ layouts
//
// A family's operand settings: `inputs` (the length of values and of the
// tangent), `values_message` (its length refusal, label then name),
// `tangent_check`, `direction_first` (the tangent or cotangent length is
// checked before the guard rather than after it) and `shared_values_label`
// (the values checks carry the value label in every mode).

/// [a, b, c, d] of the determinant and the inverse.
struct row_major_matrix {
    static constexpr std::size_t inputs = 4;
    static constexpr std::string_view values_message = "{} requires row-major 2x2 matrix {} values";
    static constexpr TangentCheck tangent_check = TangentCheck::layout;
    static constexpr bool direction_first = false;
    static constexpr bool shared_values_label = false;
};

/// [a, b, c, d, r0, r1].
struct matrix_with_rhs : row_major_matrix {
    static constexpr std::size_t inputs = 6;
    static constexpr std::string_view values_message =
        "{} requires row-major 2x2 matrix plus rhs {} values";
};

/// [a, b, c, d] of the spectral families, whose tangent is checked by count.
struct spectral_matrix : row_major_matrix {
    static constexpr std::string_view values_message = "{} requires row-major matrix values";
    static constexpr TangentCheck tangent_check = TangentCheck::count;
};

/// [a, b, d], with the direction checked before the guard.
struct symmetric_matrix : row_major_matrix {
    static constexpr std::size_t inputs = 3;
    static constexpr std::string_view values_message =
        "{} requires upper-triangle symmetric 2x2 {} values";
    static constexpr bool direction_first = true;
};

// -------------------------------------------------------------- descriptors
//
// A descriptor is its layout, its label words, `outputs` (the length of its
// result) and, over a `State` built by `guarded(values, label)` from checked
// entries, its value, jvp and vjp.

/// det = (a·d) − (b·c); never refused.
struct matrix_2x2_determinant : row_major_matrix {
    static constexpr const LabelWords& words = label_words::matrix_2x2_determinant;
    static constexpr Fourth fourth = Fourth::gradient;
    static constexpr std::size_t outputs = 1;

    using State = Entries<4>;
    static State guarded(const Entries<4>& v, KernelLabel) noexcept { return v; }

    static Entries<1> value(const State& s) noexcept;
    /// ((d·ta + a·td) − c·tb) − b·tc.
    static Entries<1> jvp(const State& s, const Entries<4>& t) noexcept;
    /// [d·g, c·(−g), b·(−g), a·g].
    static Entries<4> vjp(const State& s, const Entries<1>& g) noexcept;
};

/// The nonsingular matrix of the inverse and solve families.
struct Nonsingular {
    double a, b, c, d;
    double det;
};

/// Refuses det = (a·d) − (b·c) when not finite or |det| ≤ 1e-12:
/// "{label} requires a nonsingular row-major 2x2 matrix".
Nonsingular nonsingular(double a, double b, double c, double d, KernelLabel label);

/// X = A⁻¹ = [d/det, (−b)/det, (−c)/det, a/det].
struct matrix_2x2_inverse : row_major_matrix {
    static constexpr const LabelWords& words = label_words::matrix_2x2_inverse;
    static constexpr Fourth fourth = Fourth::sum_gradient;
    static constexpr std::size_t outputs = 4;

    using State = Nonsingular;
    static State guarded(const Entries<4>& v, KernelLabel label) {
        return nonsingular(v[0], v[1], v[2], v[3], label);
    }

    static Entries<4> value(const State& s) noexcept;
    /// −(X·DA)·X: P = X·DA first, entry (i, j) −(P_i0·X_0j + P_i1·X_1j).
    static Entries<4> jvp(const State& s, const Entries<4>& t) noexcept;
    /// −(Xᵀ·G)·Xᵀ: T = Xᵀ·G first, entry (i, j) −(T_i0·X_j0 + T_i1·X_j1).
    static Entries<4> vjp(const State& s, const Entries<4>& g) noexcept;
};

/// x solving A·x = r by Cramer's rule: x0 = ((d·r0) − (b·r1))/det,
/// x1 = ((a·r1) − (c·r0))/det.
struct matrix_2x2_solve : matrix_with_rhs {
    static constexpr const LabelWords& words = label_words::matrix_2x2_solve;
    static constexpr Fourth fourth = Fourth::sum_gradient;
    static constexpr std::size_t outputs = 2;

    struct State {
        Nonsingular m;
        double r0, r1;
    };
    static State guarded(const Entries<6>& v, KernelLabel label) {
        return {nonsingular(v[0], v[1], v[2], v[3], label), v[4], v[5]};
    }

    static Entries<2> value(const State& s) noexcept;
    /// Cramer's rule on s = tr − DA·x: s0 = (tr0 − ta·x0) − tb·x1,
    /// s1 = (tr1 − tc·x0) − td·x1.
    static Entries<2> jvp(const State& s, const Entries<6>& t) noexcept;
    /// λ0 = (d/det)·g0 − (c/det)·g1, λ1 = (a/det)·g1 − (b/det)·g0; then
    /// [−λ0·x0, −λ0·x1, −λ1·x0, −λ1·x1, λ0, λ1].
    static Entries<6> vjp(const State& s, const Entries<2>& g) noexcept;
};

/// A general matrix with real distinct eigenvalues: δ = a − d, t = a + d,
/// D = ((4·b)·c) + δ·δ and s = √D.
struct Spectrum {
    double a, b, c, d;
    double delta, trace, root;
};

/// Refuses D when not finite or D ≤ 1e-24:
/// "{label} requires real distinct eigenvalues".
Spectrum spectrum(const Entries<4>& v, KernelLabel label);

/// [λ1, λ2] = [(t − s)·0.5, (t + s)·0.5], ascending.
struct matrix_2x2_eigenvalues : spectral_matrix {
    static constexpr const LabelWords& words = label_words::matrix_2x2_eigenvalues;
    static constexpr Fourth fourth = Fourth::sum_gradient;
    static constexpr std::size_t outputs = 2;

    using State = Spectrum;
    static State guarded(const Entries<4>& v, KernelLabel label) { return spectrum(v, label); }

    static Entries<2> value(const State& s) noexcept;
    /// t′ = ta + td, D′ = 4·(b·tc + c·tb) + (2δ)·(ta − td), s′ = D′/(2s);
    /// [(t′ − s′)·0.5, (s′ + t′)·0.5].
    static Entries<2> jvp(const State& s, const Entries<4>& t) noexcept;
    /// m = (g0 + g1)·0.5, τ = (g1 − g0)/(s·4);
    /// [m + (2δ)·τ, (4·c)·τ, (4·b)·τ, m − (2δ)·τ].
    static Entries<4> vjp(const State& s, const Entries<2>& g) noexcept;
};

/// One eigenvector in the chart of first component b: the norm n of
/// (b, w), w = λ − a, and the unit vector (x, y) = (b/n, w/n).
struct ChartVector {
    double norm, x, y;
};

/// The eigenvalues with unit eigenvectors u1, u2 (u1 of the smaller one),
/// laid out [λ1, λ2, u1x, u2x, u1y, u2y]. Also refuses |b| ≤ 1e-12:
/// "{label} requires a non-zero upper off-diagonal eigenvector chart".
///
/// w1 = (−δ − s)·0.5, w2 = (s − δ)·0.5 and n = √(b·b + w·w). Where that
/// is not finite or zero (b·b overflows beyond |b| ≈ 1e154), n is taken as
/// k·√((b/k)² + (w/k)²) with k = max(|b|, |w|), and u = ((b/k)/√(…),
/// (w/k)/√(…)), so that u stays a unit vector; every other input gets the
/// plain formula bit for bit.
struct matrix_2x2_eigensystem : spectral_matrix {
    static constexpr const LabelWords& words = label_words::matrix_2x2_eigensystem;
    static constexpr Fourth fourth = Fourth::sum_gradient;
    static constexpr std::size_t outputs = 6;
    static constexpr bool shared_values_label = true;

    struct State {
        Spectrum spectrum;
        ChartVector u1, u2;
    };
    static State guarded(const Entries<4>& v, KernelLabel label);

    static Entries<6> value(const State& s) noexcept;
    /// λ′ as the eigenvalue JVP; w′ = λ′ − ta, p = (y·w′) + (x·tb),
    /// x′ = (tb − x·p)/n and y′ = (w′ − y·p)/n for each vector.
    static Entries<6> jvp(const State& s, const Entries<4>& t) noexcept;
    /// q = (gy·y) + (gx·x), x̄ = (gx − x·q)/n, w̄ = (gy − y·q)/n per vector;
    /// the eigenvalue VJP of (g0 + w̄1, g1 + w̄2), then a −= (w̄2 + w̄1) and
    /// b += (x̄1 + x̄2).
    static Entries<4> vjp(const State& s, const Entries<6>& g) noexcept;
};

/// L = [[L11, 0], [L21, L22]] with S = L·Lᵀ: L11 = √a, L21 = b/L11,
/// q = d − L21·L21, L22 = √q. Refuses a ≤ 1e-12, then q not finite or
/// q ≤ 1e-12: "{label} requires a positive definite symmetric 2x2 matrix".
struct symmetric_2x2_cholesky : symmetric_matrix {
    static constexpr const LabelWords& words = label_words::symmetric_2x2_cholesky;
    static constexpr Fourth fourth = Fourth::sum_gradient;
    static constexpr std::size_t outputs = 3;

    struct State {
        double b;
        double l11, l21, l22;
    };
    static State guarded(const Entries<3>& v, KernelLabel label);

    static Entries<3> value(const State& s) noexcept;
    /// L11′ = ta/(L11 + L11), L21′ = tb/L11 − (L21·L11′)/L11,
    /// L22′ = (td − (L21 + L21)·L21′)/(L22 + L22).
    static Entries<3> jvp(const State& s, const Entries<3>& t) noexcept;
    /// d̄ = g2/(L22 + L22), β = g1 − (L21 + L21)·d̄,
    /// ā = (g0 − (b·β)/(L11·L11))/(L11·2), b̄ = β/L11.
    static Entries<3> vjp(const State& s, const Entries<3>& g) noexcept;
};

/// h = (a − d)·0.5, m = (a + d)·0.5, r² = (b·b) + (h·h), r = √r²;
/// [m − r, m + r]. Refuses r² not finite or r² ≤ 1e-12:
/// "{label} requires distinct symmetric 2x2 eigenvalues".
struct symmetric_2x2_eigenvalues : symmetric_matrix {
    static constexpr const LabelWords& words = label_words::symmetric_2x2_eigenvalues;
    static constexpr Fourth fourth = Fourth::sum_gradient;
    static constexpr std::size_t outputs = 2;

    struct State {
        double b;
        double half_difference, mean, radius;
    };
    static State guarded(const Entries<3>& v, KernelLabel label);

    static Entries<2> value(const State& s) noexcept;
    /// m′ = (ta + td)·0.5, h′ = (ta − td)·0.5, r′ = ((b·tb) + (h·h′))/r;
    /// [m′ − r′, r′ + m′].
    static Entries<2> jvp(const State& s, const Entries<3>& t) noexcept;
    /// k = h/(r + r): [(k + 0.5)·g1 + (0.5 − k)·g0, (g1 − g0)·(b/r),
    /// (k + 0.5)·g0 + (0.5 − k)·g1].
    static Entries<3> vjp(const State& s, const Entries<2>& g) noexcept;
};

// -------------------------------------------------------------------- modes

/// The four modes of 2x2 family F. Each checks, in order: the length of
/// `values`; the length of the tangent or cotangent when F checks it first;
/// the guard; otherwise then the tangent or cotangent. The values checks
/// carry the label of the mode (the value label throughout when
/// `shared_values_label`), the direction check that of the JVP or VJP. The
/// fourth function is the VJP with a cotangent of ones. Every result is the
/// entries of a new 1-D array.
template <class F>
struct FixedRules {
    static constexpr Fourth fourth = F::fourth;
    static constexpr std::size_t L = F::inputs;
    static constexpr std::size_t M = F::outputs;

    static std::vector<double> value(Operands values) {
        constexpr KernelLabel l = label<F::words, Mode::value>;
        return entries(F::value(F::guarded(checked_values(values, l), l)));
    }

    static std::vector<double> jvp(Operands values, Operands tangent) {
        constexpr KernelLabel l = label<F::words, Mode::jvp>;
        return with_direction<Mode::jvp>(values, [&] { return checked_tangent(tangent, l); });
    }

    static std::vector<double> vjp(Operands values, Operands cotangent) {
        constexpr KernelLabel l = label<F::words, Mode::vjp>;
        return with_direction<Mode::vjp>(
            values, [&] { return counted_entries<M>(cotangent, "cotangent", l); });
    }

    static std::vector<double> gradient(Operands values) {
        constexpr KernelLabel l = values_label<Mode::gradient>;
        Entries<M> ones;
        ones.fill(1.0);
        return entries(F::vjp(F::guarded(checked_values(values, l), l), ones));
    }

private:
    template <Mode mode>
    static constexpr KernelLabel values_label =
        F::shared_values_label ? label<F::words, Mode::value> : label<F::words, mode>;

    static Entries<L> checked_values(Operands values, KernelLabel l) {
        return checked_entries<L>(values, F::values_message, "values", l);
    }

    static Entries<L> checked_tangent(Operands tangent, KernelLabel l) {
        if constexpr (F::tangent_check == TangentCheck::layout)
            return checked_entries<L>(tangent, F::values_message, "tangent", l);
        else
            return counted_entries<L>(tangent, "tangent", l);
    }

    /// The JVP or VJP: `values`, the direction (`check` returns its entries)
    /// and the guard in the family's order, then the formula.
    template <Mode mode, class Check>
    static std::vector<double> with_direction(Operands values, Check check) {
        constexpr KernelLabel l = values_label<mode>;
        const Entries<L> v = checked_values(values, l);
        auto formula = [](const typename F::State& s, const auto& direction) {
            if constexpr (mode == Mode::jvp)
                return entries(F::jvp(s, direction));
            else
                return entries(F::vjp(s, direction));
        };
        if constexpr (F::direction_first) {
            const auto direction = check();
            return formula(F::guarded(v, l), direction);
        } else {
            const typename F::State s = F::guarded(v, l);
            return formula(s, check());
        }
    }

    template <std::size_t N>
    static std::vector<double> entries(const Entries<N>& e) {
        return std::vector<double>(e.begin(), e.end());
    }
};

}  // namespace oqe::matrix_rules::kernels::specialized_2x2

// Fixed-size 2x2 differentiation kernels: the guards and the formulas.
#include "matrix_rules/kernels/specialized_2x2.hpp"

#include <cfloat>
#include <cmath>

#include "core/errors.hpp"

namespace oqe::matrix_rules::kernels::specialized_2x2 {

namespace {

// A value equal to its threshold is refused, not accepted.
constexpr double singular_threshold = 1e-12;       // on |det|
// 1e-24 is the square of 1e-12, so this refuses whenever s = √D, the gap between the two
// eigenvalues, would be at most 1e-12, and also refuses complex pairs.
constexpr double discriminant_threshold = 1e-24;   // on D = 4bc + (a − d)²
constexpr double chart_threshold = 1e-12;          // on |b|
constexpr double pivot_threshold = 1e-12;          // on a and on the Schur complement
// r² ≤ 1e-12 means a radius of at most 1e-6, and the eigenvalues differ by twice the radius, so
// symmetric eigenvalues closer than 2e-6 are refused.
constexpr double gap_threshold = 1e-12;            // on r² = b² + ((a − d)/2)²

/// True when v is NaN or infinite, or at most `threshold`.
bool refused(double v, double threshold) noexcept {
    // The isfinite test is needed because NaN compares false with <=, so without it a NaN
    // determinant or discriminant would pass. Negative values, such as a negative discriminant,
    // fall under v <= threshold.
    return !std::isfinite(v) || v <= threshold;
}

/// The eigenvector (b, w) of the chart, normalised.
ChartVector chart_vector(double b, double w) noexcept {
    // For example, b = 1 and w = −1 give n = √2 and unit components (0.7071, −0.7071).
    const double n = std::sqrt(b * b + w * w);
    if (n > 0.0 && n <= DBL_MAX) return {n, b / n, w / n};
    // The sum of squares overflowed (|b| beyond about 1e154; |b| > 1e-12
    // keeps it from underflowing to zero). Scaled by the larger magnitude it
    // lies in [1, 2], and n = k·√(…) stays finite: (4·b)·c is finite, so
    // |b| < DBL_MAX/4.
    const double k = std::fmax(std::fabs(b), std::fabs(w));
    const double bk = b / k;
    const double wk = w / k;
    // For example, b = 1e200 and w = −3e200 give k = 3e200, bk = 1/3, wk = −1, unit ≈ 1.054 and
    // norm ≈ 3.16e200, with no intermediate overflow.
    const double unit = std::sqrt(bk * bk + wk * wk);
    return {k * unit, bk / unit, wk / unit};
}

}  // namespace

void detail::refuse_length(std::string_view message, KernelLabel label, std::string_view name) {
    // The message's placeholders are filled in order, with the label text first and then the name.
    fail(message, text(label), name);
}

// -------------------------------------------------------------- determinant

Entries<1> matrix_2x2_determinant::value(const State& s) noexcept {
    // A row-major state (a, b, c, d) is [[a, b], [c, d]]; for example, (1, 2, 3, 4) gives 4 − 6 =
    // −2.
    const auto [a, b, c, d] = s;
    return {(a * d) - (b * c)};
}

Entries<1> matrix_2x2_determinant::jvp(const State& s, const Entries<4>& t) noexcept {
    const auto [a, b, c, d] = s;
    const auto [ta, tb, tc, td] = t;
    // The partial derivatives for a, b, c, d are d, −c, −b, a, and the terms are added left to
    // right in that grouping.
    return {((d * ta + a * td) - c * tb) - b * tc};
}

Entries<4> matrix_2x2_determinant::vjp(const State& s, const Entries<1>& g) noexcept {
    const auto [a, b, c, d] = s;
    const double gv = g[0];
    // Each entry is its gradient entry times the cotangent, and negating gv first is exact.
    return {d * gv, c * (-gv), b * (-gv), a * gv};
}

// ------------------------------------------------------- inverse and solve

Nonsingular nonsingular(double a, double b, double c, double d, KernelLabel label) {
    // det is computed once and carried in Nonsingular, so the inverse and solve formulas divide by
    // the same rounded value the guard tested. For example, (1, 2, 2, 4) has det 0 and is refused.
    const double det = (a * d) - (b * c);
    if (refused(std::fabs(det), singular_threshold))
        fail("{} requires a nonsingular row-major 2x2 matrix", text(label));
    return {a, b, c, d, det};
}

Entries<4> matrix_2x2_inverse::value(const State& s) noexcept {
    // This is the adjugate over det: (1, 2, 3, 4) with det −2 gives (−2, 1, 1.5, −0.5).
    return {s.d / s.det, (-s.b) / s.det, (-s.c) / s.det, s.a / s.det};
}

Entries<4> matrix_2x2_inverse::jvp(const State& s, const Entries<4>& t) noexcept {
    // The derivative of X = A⁻¹ is −X·Ȧ·X. The first loop forms P = X·Ȧ and the second forms −P·X,
    // each entry as a two-term sum.
    const Entries<4> x = value(s);
    Entries<4> p;  // X·DA
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) p[2 * i + j] = x[2 * i] * t[j] + x[2 * i + 1] * t[2 + j];
    Entries<4> out;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) out[2 * i + j] = -(p[2 * i] * x[j] + p[2 * i + 1] * x[2 + j]);
    return out;
}

Entries<4> matrix_2x2_inverse::vjp(const State& s, const Entries<4>& g) noexcept {
    // The cotangent of A is −Xᵀ·Ḡ·Xᵀ. The first loop forms t = Xᵀ·Ḡ, and each output entry is
    // −(t·Xᵀ)[i][j], reading row j of X as column j of Xᵀ.
    const Entries<4> x = value(s);
    Entries<4> t;  // Xᵀ·G
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) t[2 * i + j] = x[i] * g[j] + x[2 + i] * g[2 + j];
    Entries<4> out;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            out[2 * i + j] = -(t[2 * i] * x[2 * j] + t[2 * i + 1] * x[2 * j + 1]);
    return out;
}

namespace {

/// A⁻¹r by Cramer's rule.
Entries<2> cramer(const Nonsingular& m, double r0, double r1) noexcept {
    // For example, A = (1, 2, 3, 4) and r = (5, 6) with det −2 give x0 = (20 − 12)/−2 = −4 and x1
    // = (6 − 15)/−2 = 4.5.
    return {((m.d * r0) - (m.b * r1)) / m.det, ((m.a * r1) - (m.c * r0)) / m.det};
}

}  // namespace

Entries<2> matrix_2x2_solve::value(const State& s) noexcept { return cramer(s.m, s.r0, s.r1); }

Entries<2> matrix_2x2_solve::jvp(const State& s, const Entries<6>& t) noexcept {
    const auto [x0, x1] = value(s);
    const auto [ta, tb, tc, td, tr0, tr1] = t;
    // Differentiating Ax = r gives ẋ = A⁻¹(ṙ − Ȧx); the tangent order is a, b, c, d, r0, r1.
    return cramer(s.m, (tr0 - ta * x0) - tb * x1, (tr1 - tc * x0) - td * x1);
}

Entries<6> matrix_2x2_solve::vjp(const State& s, const Entries<2>& g) noexcept {
    const auto [x0, x1] = value(s);
    const Nonsingular& m = s.m;
    // λ = A⁻ᵀg, each matrix entry scaled before it multiplies.
    const double l0 = (m.d / m.det) * g[0] - (m.c / m.det) * g[1];
    const double l1 = (m.a / m.det) * g[1] - (m.b / m.det) * g[0];
    // The cotangent of A is −λxᵀ in row-major order, and the right-hand side's cotangent is λ
    // itself.
    return {-l0 * x0, -l0 * x1, -l1 * x0, -l1 * x1, l0, l1};
}

// ------------------------------------------------------ general eigenvalues

Spectrum spectrum(const Entries<4>& v, KernelLabel label) {
    const auto [a, b, c, d] = v;
    const double delta = a - d;
    // D = (a − d)² + 4bc, which equals trace² − 4·det. For example, (2, 1, 1, 2) gives δ = 0, D =
    // 4, s = 2 and eigenvalues 1 and 3.
    const double discriminant = ((4.0 * b) * c) + delta * delta;
    if (refused(discriminant, discriminant_threshold))
        fail("{} requires real distinct eigenvalues", text(label));
    return {a, b, c, d, delta, a + d, std::sqrt(discriminant)};
}

Entries<2> matrix_2x2_eigenvalues::value(const State& s) noexcept {
    // s > 0 after the guard, so the smaller eigenvalue comes first.
    return {(s.trace - s.root) * 0.5, (s.trace + s.root) * 0.5};
}

Entries<2> matrix_2x2_eigenvalues::jvp(const State& s, const Entries<4>& t) noexcept {
    const auto [ta, tb, tc, td] = t;
    const double dt = ta + td;
    // dd is the derivative of D, and ds = dd/(2s) because s = √D.
    const double dd = 4.0 * (s.b * tc + s.c * tb) + (2.0 * s.delta) * (ta - td);
    const double ds = dd / (2.0 * s.root);
    return {(dt - ds) * 0.5, (ds + dt) * 0.5};
}

Entries<4> matrix_2x2_eigenvalues::vjp(const State& s, const Entries<2>& g) noexcept {
    const double m = (g[0] + g[1]) * 0.5;
    // With s̄ = (g1 − g0)/2, the cotangent of D is s̄/(2s), which is tau. It reaches b and c
    // through 4bc and reaches a and d through δ², while m comes in through the trace.
    const double tau = (g[1] - g[0]) / (s.root * 4.0);
    return {m + (2.0 * s.delta) * tau, (4.0 * s.c) * tau, (4.0 * s.b) * tau,
            m - (2.0 * s.delta) * tau};
}

// ------------------------------------------------------------- eigensystem

matrix_2x2_eigensystem::State matrix_2x2_eigensystem::guarded(const Entries<4>& v,
                                                              KernelLabel label) {
    const Spectrum sp = spectrum(v, label);
    // Each eigenvector is taken as (b, λ − a), and one of the two vanishes when b is zero. For
    // example, (2, 1, 1, 2) gives w = −1 and w = 1, so the unit vectors are (1, −1)/√2 and (1,
    // 1)/√2.
    if (std::fabs(sp.b) <= chart_threshold)
        fail("{} requires a non-zero upper off-diagonal eigenvector chart", text(label));
    // From δ and s directly, not from the rounded eigenvalues.
    return {sp, chart_vector(sp.b, (-sp.delta - sp.root) * 0.5),
            chart_vector(sp.b, (sp.root - sp.delta) * 0.5)};
}

Entries<6> matrix_2x2_eigensystem::value(const State& s) noexcept {
    const auto [l1, l2] = matrix_2x2_eigenvalues::value(s.spectrum);
    // Entries 2 to 5 hold the two eigenvectors as the columns of a row-major 2x2 matrix, with the
    // x components first and then the y components.
    return {l1, l2, s.u1.x, s.u2.x, s.u1.y, s.u2.y};
}

Entries<6> matrix_2x2_eigensystem::jvp(const State& s, const Entries<4>& t) noexcept {
    const auto [dl1, dl2] = matrix_2x2_eigenvalues::jvp(s.spectrum, t);
    const double ta = t[0];
    const double tb = t[1];
    struct Derivative {
        double x, y;
    };
    auto vector_jvp = [&](const ChartVector& u, double dl) -> Derivative {
        // Because w = λ − a, the unnormalised vector (b, w) has tangent (ḃ, λ̇ − ȧ), and the unit
        // vector's tangent is (v̇ − u(u·v̇))/‖v‖.
        const double dw = dl - ta;
        const double p = (u.y * dw) + (u.x * tb);  // the derivative of the norm
        return {(tb - u.x * p) / u.norm, (dw - u.y * p) / u.norm};
    };
    const Derivative d1 = vector_jvp(s.u1, dl1);
    const Derivative d2 = vector_jvp(s.u2, dl2);
    return {dl1, dl2, d1.x, d2.x, d1.y, d2.y};
}

Entries<4> matrix_2x2_eigensystem::vjp(const State& s, const Entries<6>& g) noexcept {
    struct Cotangent {
        double x, w;  // of the unnormalised vector (b, w)
    };
    auto vector_vjp = [](const ChartVector& u, double gx, double gy) -> Cotangent {
        // This pulls the output cotangent back through the normalisation as (ḡ − u(u·ḡ))/‖v‖.
        // Entries 2 and 4 belong to the first vector, and entries 3 and 5 to the second.
        const double q = (gy * u.y) + (gx * u.x);
        return {(gx - u.x * q) / u.norm, (gy - u.y * q) / u.norm};
    };
    const Cotangent c1 = vector_vjp(s.u1, g[2], g[4]);
    const Cotangent c2 = vector_vjp(s.u2, g[3], g[5]);
    // w = λ − a: the eigenvalue cotangents take w̄, and a gives it back.
    Entries<4> out = matrix_2x2_eigenvalues::vjp(s.spectrum, {g[0] + c1.w, g[1] + c2.w});
    out[0] = out[0] - (c2.w + c1.w);
    // b is the first component of both unnormalised vectors, so both x cotangents are added to the
    // b entry from the eigenvalue path.
    out[1] = out[1] + (c1.x + c2.x);
    return out;
}

// ---------------------------------------------------------------- Cholesky

symmetric_2x2_cholesky::State symmetric_2x2_cholesky::guarded(const Entries<3>& v,
                                                              KernelLabel label) {
    const auto [a, b, d] = v;
    constexpr std::string_view message = "{} requires a positive definite symmetric 2x2 matrix";
    if (a <= pivot_threshold) fail(message, text(label));
    // The input (a, b, d) is the symmetric [[a, b], [b, d]], and the factor is [[l11, 0], [l21,
    // l22]]. Testing a first means the square root sees a positive value. For example, (4, 2, 5)
    // gives l11 = 2, l21 = 1, q = 4 and l22 = 2.
    const double l11 = std::sqrt(a);
    const double l21 = b / l11;
    const double q = d - l21 * l21;
    if (refused(q, pivot_threshold)) fail(message, text(label));
    // b is kept in the state for the VJP.
    return {b, l11, l21, std::sqrt(q)};
}

Entries<3> symmetric_2x2_cholesky::value(const State& s) noexcept { return {s.l11, s.l21, s.l22}; }

Entries<3> symmetric_2x2_cholesky::jvp(const State& s, const Entries<3>& t) noexcept {
    const auto [ta, tb, td] = t;
    // Differentiating a = l11², b = l21·l11 and d = l21² + l22², in that order, gives each tangent
    // from the ones computed before it.
    const double d11 = ta / (s.l11 + s.l11);
    const double d21 = tb / s.l11 - (s.l21 * d11) / s.l11;
    const double d22 = (td - (s.l21 + s.l21) * d21) / (s.l22 + s.l22);
    return {d11, d21, d22};
}

Entries<3> symmetric_2x2_cholesky::vjp(const State& s, const Entries<3>& g) noexcept {
    // This runs the JVP chain backwards. d̄ comes from l22 first. beta, the cotangent of l21 after
    // its share through l22, then gives b̄ = beta/l11. Finally l11 collects −beta·b/l11², because
    // l21 = b/l11.
    const double dbar = g[2] / (s.l22 + s.l22);
    const double beta = g[1] - (s.l21 + s.l21) * dbar;
    const double abar = (g[0] - (s.b * beta) / (s.l11 * s.l11)) / (s.l11 * 2.0);
    return {abar, beta / s.l11, dbar};
}

// ---------------------------------------------------- symmetric eigenvalues

symmetric_2x2_eigenvalues::State symmetric_2x2_eigenvalues::guarded(const Entries<3>& v,
                                                                    KernelLabel label) {
    const auto [a, b, d] = v;
    // For example, (3, 0, 1) gives h = 1, r² = 1, mean 2 and eigenvalues 1 and 3.
    const double h = (a - d) * 0.5;
    const double r2 = (b * b) + (h * h);
    if (refused(r2, gap_threshold))
        fail("{} requires distinct symmetric 2x2 eigenvalues", text(label));
    return {b, h, (a + d) * 0.5, std::sqrt(r2)};
}

Entries<2> symmetric_2x2_eigenvalues::value(const State& s) noexcept {
    return {s.mean - s.radius, s.mean + s.radius};
}

Entries<2> symmetric_2x2_eigenvalues::jvp(const State& s, const Entries<3>& t) noexcept {
    const auto [ta, tb, td] = t;
    const double dm = (ta + td) * 0.5;
    const double dh = (ta - td) * 0.5;
    // From r² = b² + h², ṙ = (b·ḃ + h·ḣ)/r.
    const double dr = ((s.b * tb) + (s.half_difference * dh)) / s.radius;
    return {dm - dr, dr + dm};
}

Entries<3> symmetric_2x2_eigenvalues::vjp(const State& s, const Entries<2>& g) noexcept {
    // k = h/(2r) equals ∂r/∂a and −∂r/∂d. So ∂λ2/∂a = 0.5 + k and ∂λ1/∂a = 0.5 − k, with the two
    // swapped for d, and b̄ = (g1 − g0)·b/r.
    const double k = s.half_difference / (s.radius + s.radius);
    return {(k + 0.5) * g[1] + (0.5 - k) * g[0], (g[1] - g[0]) * (s.b / s.radius),
            (k + 0.5) * g[0] + (0.5 - k) * g[1]};
}

}  // namespace oqe::matrix_rules::kernels::specialized_2x2

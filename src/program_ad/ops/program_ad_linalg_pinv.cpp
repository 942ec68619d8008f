// Pseudoinverse; see program_ad_linalg_pinv.hpp.
#include "program_ad/ops/program_ad_linalg_pinv.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/errors.hpp"
#include "core/validation.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ir/number_literal.hpp"
#include "program_ad/ops/matrix_shape_field.hpp"

namespace oqe::program_ad::program_ad_linalg_pinv {

using validation::is_finite_bits;

namespace {

Unexpected full_rank_refusal(std::uint64_t index) {
    return unexpected(format("effect {} pinv requires a constant full-rank matrix above cutoff", index));
}

}  // namespace

Matrix identity(std::uint64_t n) {
    Matrix out(n * n, 0.0);
    for (std::uint64_t i = 0; i < n; ++i) out[i * n + i] = 1.0;
    return out;
}

Matrix transpose(const Matrix& a, std::uint64_t rows, std::uint64_t cols) {
    Matrix out(rows * cols);
    for (std::uint64_t i = 0; i < rows; ++i)
        for (std::uint64_t j = 0; j < cols; ++j) out[j * rows + i] = a[i * cols + j];
    return out;
}

Matrix matmul(const Matrix& left, std::uint64_t n, std::uint64_t k, const Matrix& right, std::uint64_t m) {
    Matrix out(n * m);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < m; ++j) {
            double sum = left[i * k] * right[j];
            for (std::uint64_t t = 1; t < k; ++t) sum += left[i * k + t] * right[t * m + j];
            out[i * m + j] = sum;
        }
    }
    return out;
}

Status ensure_constant_rank2(std::uint64_t index, const double g[4], double cutoff) {
    const double a = g[0], b = g[1], c = g[2], e = g[3];
    const double mid = (a + e) * 0.5;
    const double off = (b + c) * 0.5;
    const double diff = a - e;
    const double r = std::sqrt((4.0 * off) * off + diff * diff) * 0.5;
    const double lmax = mid + r, lmin = mid - r;
    if (!is_finite_bits(lmax) || !is_finite_bits(lmin))
        return format("effect {} pinv Gram eigenvalues must be finite", index);
    if (lmin <= 0.0) return full_rank_refusal(index).message;
    const double smin = std::sqrt(lmin), smax = std::sqrt(lmax);
    if (!(smin > cutoff * std::max(smin, std::max(smax, 1.0)))) return full_rank_refusal(index).message;
    return std::nullopt;
}

Expected<PinvMetadata> parse_pinv(std::uint64_t index, std::string_view label, std::span<const double> values,
                                  ReplayBudget& budget) {
    auto fail = [index](std::string_view what) { return unexpected(format("effect {} pinv {}", index, what)); };
    const auto fields = split_fields(label);
    if (fields.size() != 6 || fields[0] != "linalg" || fields[1] != "pinv")
        return fail("operation metadata is malformed");
    auto shape = read_matrix_shape_field(fields[2], fail);
    if (!shape) return std::move(shape).failure();
    const std::optional<std::uint64_t> rows = shape->rows, cols = shape->cols;
    if (*rows == 0 || *cols == 0) return fail("shape metadata must be positive");
    auto cutoff = parse_scalar_literal(fields[3]);
    if (!cutoff) return fail("cutoff metadata is malformed");
    if (!is_finite_bits(*cutoff) || *cutoff < 0.0) return fail("cutoff metadata must be finite and non-negative");
    auto out_row = parse_unsigned_field(fields[4]);
    if (!out_row) return fail("output-row metadata is malformed");
    auto out_col = parse_unsigned_field(fields[5]);
    if (!out_col) return fail("output-column metadata is malformed");
    const std::uint64_t R = *rows, C = *cols;
    if (R > 2 && C > 2) return fail("native replay supports only rank-1, Nx2, and 2xN matrices");
    // With one side at most 2 the product could still wrap for an absurd
    // other side: such a label is refused before any value is read.
    std::uint64_t count;
    if (__builtin_mul_overflow(R, C, &count)) return fail("shape size overflows");
    if (values.size() != count)
        return unexpected(format("effect {} pinv requires {} flattened matrix operands", index, count));
    if (!validation::all_finite(values)) return fail("inputs must be finite");
    if (*out_row >= C || *out_col >= R) return fail("output index is outside pseudoinverse shape");

    // A vector: its copy, squared norm and quotients; N×2 and 2×N: the copy,
    // the Gram matrix (two multiply-adds per entry), Aᵀ and the product of
    // two terms per entry of X. The copy and X are kept, Aᵀ is a temporary.
    const bool vector = R == 1 || C == 1;
    if (Status refused = budget.charge(index, saturating_product({vector ? 3u : 6u, count})))
        return unexpected(std::move(*refused));
    auto held = budget.hold_scoped(index, saturating_product({2, count}));
    if (!held) return std::move(held).failure();
    auto transposed = budget.hold_scoped(index, vector ? 0 : count);
    if (!transposed) return std::move(transposed).failure();

    PinvMetadata meta{Matrix(values.begin(), values.end()), {}, R, C, *out_row, *out_col, std::move(*held)};
    const Matrix& a = meta.matrix;
    if (vector) {
        double s = -0.0;
        for (double v : a) s += v * v;
        if (!is_finite_bits(s)) return fail("singular value must be finite");
        const double sigma = std::sqrt(s);
        if (s <= 0.0 || sigma <= *cutoff * std::max(sigma, 1.0)) return full_rank_refusal(index);
        meta.pseudoinverse.resize(count);
        for (std::size_t k = 0; k < count; ++k) meta.pseudoinverse[k] = a[k] / s;
        return meta;
    }
    const bool column_class = C == 2;
    double g[4] = {0.0, 0.0, 0.0, 0.0};
    if (column_class) {
        for (std::uint64_t i = 0; i < R; ++i) {
            const double p = a[i * 2], q = a[i * 2 + 1];
            g[0] += p * p;
            g[1] += p * q;
            g[2] += q * p;
            g[3] += q * q;
        }
    } else {
        for (std::uint64_t j = 0; j < C; ++j) {
            const double p = a[j], q = a[C + j];
            g[0] += p * p;
            g[1] += p * q;
            g[2] += q * p;
            g[3] += q * q;
        }
    }
    if (Status s = ensure_constant_rank2(index, g, *cutoff)) return unexpected(std::move(*s));
    const double det = g[0] * g[3] - g[1] * g[2];
    if (det == 0.0 || !is_finite_bits(det))
        return unexpected(format("effect {} pinv {} is singular", index,
                                 column_class ? "column Gram matrix" : "row Gram matrix"));
    const Matrix inverse = {g[3] / det, -g[1] / det, -g[2] / det, g[0] / det};
    if (column_class) {
        meta.pseudoinverse = matmul(inverse, 2, 2, transpose(a, R, 2), R);
    } else {
        meta.pseudoinverse = matmul(transpose(a, 2, C), C, 2, inverse, 2);
    }
    return meta;
}

Expected<double> pinv_output_value(std::uint64_t index, std::string_view label, std::span<const double> values,
                                   ReplayBudget& budget) {
    auto meta = parse_pinv(index, label, values, budget);
    if (!meta) return std::move(meta).failure();
    return meta->pseudoinverse[meta->output_row * meta->rows + meta->output_col];
}

namespace {

Unexpected non_finite_adjoint(std::uint64_t index) {
    return unexpected(format("effect {} pinv adjoint matrix must be finite", index));
}

/// The adjoint with every product formed, as the closed form reads.
Expected<Matrix> adjoint_by_products(std::uint64_t index, const PinvMetadata& meta, double c, ReplayBudget& budget) {
    const std::uint64_t R = meta.rows, C = meta.cols;
    // matmul work n·k·m per product: X·A, A·X, then T1 (two), T2 (three)
    // and T3 (three); the identities, transposes, seeds and sums are
    // charged one per entry. Held: every matrix below at once.
    const std::uint64_t RC = R * C, R2 = saturating_product({R, R}), C2 = C * C;
    const std::uint64_t RRC = saturating_product({R2, C}), RCC = saturating_product({RC, C});
    std::uint64_t work = saturating_product({8, RRC});
    work = saturating_sum(work, saturating_product({2, RCC}));
    work = saturating_sum(work, saturating_product({3, saturating_sum(R2, C2)}));
    work = saturating_sum(work, saturating_product({5, RC}));
    if (Status refused = budget.charge(index, work)) return unexpected(std::move(*refused));
    std::uint64_t elements = saturating_product({4, R2});
    elements = saturating_sum(elements, saturating_product({3, C2}));
    elements = saturating_sum(elements, saturating_product({9, RC}));
    auto held = budget.hold_scoped(index, elements);
    if (!held) return std::move(held).failure();

    const Matrix& a = meta.matrix;
    const Matrix& pinv = meta.pseudoinverse;  // X, C×R
    Matrix gbar(C * R, 0.0);
    gbar[meta.output_row * R + meta.output_col] = c;

    // P = I_C − X·A (C×C), Q = I_R − A·X (R×R), entry by entry.
    const Matrix xa = matmul(pinv, C, R, a, C), ax = matmul(a, R, C, pinv, R);
    Matrix p = identity(C), q = identity(R);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = p[i] - xa[i];
    for (std::size_t i = 0; i < q.size(); ++i) q[i] = q[i] - ax[i];
    const Matrix xt = transpose(pinv, C, R), gt = transpose(gbar, C, R);
    const Matrix pt = transpose(p, C, C), qt = transpose(q, R, R);
    // T1 = (Xᵀ·Ḡ)·Xᵀ; T2 = ((Qᵀ·Ḡᵀ)·X)·Xᵀ; T3 = ((Xᵀ·X)·Ḡᵀ)·Pᵀ; all R×C.
    const Matrix t1 = matmul(matmul(xt, R, C, gbar, R), R, R, xt, C);
    const Matrix t2 = matmul(matmul(matmul(qt, R, R, gt, C), R, C, pinv, R), R, R, xt, C);
    const Matrix t3 = matmul(matmul(matmul(xt, R, C, pinv, R), R, R, gt, C), R, C, pt, C);
    Matrix abar(R * C);
    for (std::size_t i = 0; i < abar.size(); ++i) abar[i] = (t2[i] - t1[i]) + t3[i];
    if (!validation::all_finite(abar)) return non_finite_adjoint(index);
    return abar;
}

/// Whether no sum or product of `adjoint_by_products` can leave the finite
/// range: each is bounded by its count of terms times the bounds of its
/// factors (a product by its sum's bound), and a margin of 2^4 covers the
/// rounding of the sums and of these bounds.
bool products_stay_finite(const PinvMetadata& meta, double c) {
    const double R = static_cast<double>(meta.rows), C = static_cast<double>(meta.cols);
    double a = 0.0, x = 0.0;
    for (double v : meta.matrix) a = std::max(a, std::fabs(v));
    for (double v : meta.pseudoinverse) x = std::max(x, std::fabs(v));
    const double g = std::fabs(c);
    const double projector = 1.0 + std::max(R, C) * x * a;  // X·A, A·X, P, Q
    const double m1 = C * x * g, t1 = R * m1 * x;            // Xᵀ·Ḡ, then ·Xᵀ
    const double m2 = R * projector * g, m3 = C * m2 * x, t2 = R * m3 * x;  // Qᵀ·Ḡᵀ, ·X, ·Xᵀ
    const double m4 = C * x * x, m5 = R * m4 * g, t3 = C * m5 * projector;  // Xᵀ·X, ·Ḡᵀ, ·Pᵀ
    // An infinite bound fails the test, and so does a NaN one.
    const double limit = 0x1p1020;
    for (double bound : {projector, m1, t1, m2, m3, t2, m4, m5, t3})
        if (!(bound <= limit)) return false;
    return true;
}

/// The adjoint of `adjoint_by_products` without its R×R and C×C matrices.
/// Ḡ has one entry c at (u, v) and +0 elsewhere, so each product with Ḡ or
/// Ḡᵀ has one column (or row) of real sums and zeros elsewhere; with every
/// product finite, a sum of one real term and zeros is that term, up to the
/// sign of a zero. That sign never shows: every adjoint starts at +0.0, and
/// +0.0 plus a zero of either sign is +0.0. The one sum with R real terms
/// per entry, T2's, is summed as `matmul` sums it.
class SeededAdjoint {
public:
    SeededAdjoint(std::uint64_t index, const PinvMetadata& meta, double c, ReplayBudget& budget)
        : index_(index), R_(meta.rows), C_(meta.cols), u_(meta.output_row), v_(meta.output_col), c_(c),
          a_(meta.matrix), x_(meta.pseudoinverse), budget_(budget) {}

    Expected<Matrix> run() {
        const std::uint64_t R = R_, C = C_, u = u_, v = v_;
        // T2's sums and M3's rows, R²(C + 1); the seeded columns, P's
        // column, T1, T3 and the sums, at most 8RC.
        const std::uint64_t RC = R * C;
        const std::uint64_t work = saturating_sum(saturating_product({R, R, C + 1}), saturating_product({8, RC}));
        if (Status refused = budget_.charge(index_, work)) return unexpected(std::move(*refused));
        // Three seeded columns and M3's row (R each), P's column u and T2's
        // row (C each).
        auto held = budget_.hold_scoped(index_, 4 * R + 2 * C);
        if (!held) return std::move(held).failure();

        std::vector<double> m1(R), m2(R), m5(R), p_column(C), m3(R), t2(C);
        for (std::uint64_t i = 0; i < R; ++i) {
            m1[i] = X(u, i) * c_;     // Xᵀ·Ḡ, column v
            m2[i] = q(v, i) * c_;     // Qᵀ·Ḡᵀ, column u
            m5[i] = m4(i, v) * c_;    // M4·Ḡᵀ, column u, M4 = Xᵀ·X
        }
        for (std::uint64_t l = 0; l < C; ++l) p_column[l] = p(l, u);

        Matrix abar(R * C);
        for (std::uint64_t i = 0; i < R; ++i) {
            for (std::uint64_t j = 0; j < R; ++j) m3[j] = m2[i] * X(u, j);  // (Qᵀ·Ḡᵀ)·X, row i
            for (std::uint64_t l = 0; l < C; ++l) {
                double sum = m3[0] * X(l, 0);
                for (std::uint64_t j = 1; j < R; ++j) sum += m3[j] * X(l, j);
                t2[l] = sum;
            }
            for (std::uint64_t l = 0; l < C; ++l) {
                const double t1 = m1[i] * X(l, v);
                const double t3 = m5[i] * p_column[l];
                abar[i * C + l] = (t2[l] - t1) + t3;
            }
        }
        if (!validation::all_finite(abar)) return non_finite_adjoint(index_);
        return abar;
    }

private:
    double A(std::uint64_t t, std::uint64_t s) const { return a_[t * C_ + s]; }
    double X(std::uint64_t t, std::uint64_t i) const { return x_[t * R_ + i]; }

    // Entries of A·X, X·A and Xᵀ·X as `matmul` sums them, and of Q and P.
    double ax(std::uint64_t t, std::uint64_t i) const {
        double sum = A(t, 0) * X(0, i);
        for (std::uint64_t s = 1; s < C_; ++s) sum += A(t, s) * X(s, i);
        return sum;
    }
    double xa(std::uint64_t l, std::uint64_t k) const {
        double sum = X(l, 0) * A(0, k);
        for (std::uint64_t t = 1; t < R_; ++t) sum += X(l, t) * A(t, k);
        return sum;
    }
    double m4(std::uint64_t i, std::uint64_t j) const {
        double sum = X(0, i) * X(0, j);
        for (std::uint64_t t = 1; t < C_; ++t) sum += X(t, i) * X(t, j);
        return sum;
    }
    double q(std::uint64_t t, std::uint64_t i) const { return (t == i ? 1.0 : 0.0) - ax(t, i); }
    double p(std::uint64_t l, std::uint64_t k) const { return (l == k ? 1.0 : 0.0) - xa(l, k); }

    std::uint64_t index_, R_, C_, u_, v_;
    double c_;
    const Matrix& a_;
    const Matrix& x_;
    ReplayBudget& budget_;
};

}  // namespace

Expected<Matrix> pinv_adjoint(std::uint64_t index, const PinvMetadata& meta, double c, ReplayBudget& budget) {
    // A non-finite entry X[t][i] meets Ḡ's zeros in every entry of row i of
    // Xᵀ·Ḡ off column v (there is one: a non-finite X needs the N×2 or 2×N
    // form, so R ≥ 2), which spreads NaN over row i of T1 and of the adjoint.
    if (meta.rows >= 2 && !validation::all_finite(meta.pseudoinverse)) return non_finite_adjoint(index);
    if (!validation::all_finite(meta.pseudoinverse) || !products_stay_finite(meta, c))
        return adjoint_by_products(index, meta, c, budget);
    return SeededAdjoint(index, meta, c, budget).run();
}

}  // namespace oqe::program_ad::program_ad_linalg_pinv

// Pseudoinverse; see program_ad_linalg_pinv.hpp.
#include "program_ad/ops/program_ad_linalg_pinv.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/validation.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ops/matrix_shape_field.hpp"
#include "program_ad/ir/number_literal.hpp"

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

Expected<PinvMetadata> parse_pinv(std::uint64_t index, std::string_view label, std::span<const double> values) {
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

    PinvMetadata meta{Matrix(values.begin(), values.end()), {}, R, C, *out_row, *out_col};
    const Matrix& a = meta.matrix;
    if (R == 1 || C == 1) {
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

Expected<double> pinv_output_value(std::uint64_t index, std::string_view label, std::span<const double> values) {
    auto meta = parse_pinv(index, label, values);
    if (!meta) return std::move(meta).failure();
    return meta->pseudoinverse[meta->output_row * meta->rows + meta->output_col];
}

}  // namespace oqe::program_ad::program_ad_linalg_pinv

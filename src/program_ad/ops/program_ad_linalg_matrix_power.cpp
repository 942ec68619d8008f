// Matrix power; see program_ad_linalg_matrix_power.hpp.
#include "program_ad/ops/program_ad_linalg_matrix_power.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ops/matrix_shape_field.hpp"

namespace oqe::program_ad::program_ad_linalg_matrix_power {

namespace {

// Two caps on one evaluation: 2^30 multiply-adds, and 2^26 stored matrix entries.
constexpr std::uint64_t work_bound = std::uint64_t{1} << 30;
constexpr std::uint64_t stored_bound = std::uint64_t{1} << 26;

}  // namespace

// A label such as "linalg:matrix_power:3x3:power:-2:0:2" splits into seven fields. Field 3 must be
// the literal "power", and fields 4 to 6 hold the exponent, the row and the column.
Expected<MatrixPowerSpec> parse_matrix_power(std::uint64_t index, std::string_view label,
                                             std::span<const double> values) {
    auto fail = [index](std::string_view what) {
        return unexpected(format("effect {} matrix_power {}", index, what));
    };
    const auto fields = split_fields(label);
    if (fields.size() != 7 || fields[0] != "linalg" || fields[1] != "matrix_power" || fields[3] != "power")
        return fail("operation metadata is malformed");
    auto shape = read_matrix_shape_field(fields[2], fail);
    if (!shape) return std::move(shape).failure();
    const std::optional<std::uint64_t> rows = shape->rows, cols = shape->cols;
    // Refusing n = 0 here is what lets check_power_magnitude divide by n² and n³ without a zero
    // divisor.
    if (*rows != *cols || *rows == 0) return fail("requires non-empty square matrix metadata");
    auto power = parse_signed_field(fields[4]);
    if (!power) return fail("exponent metadata is malformed");
    auto row = parse_unsigned_field(fields[5]);
    if (!row) return fail("output-row metadata is malformed");
    auto col = parse_unsigned_field(fields[6]);
    if (!col) return fail("output-column metadata is malformed");
    const std::uint64_t n = *rows;
    if (*row >= n || *col >= n) return fail("output index is outside matrix shape");
    std::uint64_t count;
    // Once n·n is known to fit, later code forms n*n unchecked.
    if (__builtin_mul_overflow(n, n, &count)) return fail("shape size overflows");
    if (values.size() != count)
        return unexpected(format("effect {} matrix_power requires {} flattened matrix operands", index, count));
    if (!validation::all_finite(values)) return fail("inputs must be finite");
    return MatrixPowerSpec{n, *power, *row, *col};
}

Status check_power_magnitude(std::uint64_t index, const MatrixPowerSpec& spec) {
    // The exponent -2^63 is refused before any bound is computed.
    if (spec.power == INT64_MIN)
        return format("effect {} matrix_power exponent magnitude is outside replay range", index);
    // n·n fits (the reader checked it); n³ may not.
    const std::uint64_t n = spec.n, n2 = n * n;
    std::uint64_t n3;
    // When n³ overflows, by_work becomes 0 and the max below lifts the bound to 1. For n = 2048,
    // n³ = 2^33 exceeds 2^30, so by_work is also 0 and again only |k| ≤ 1 passes.
    const std::uint64_t by_work = __builtin_mul_overflow(n2, n, &n3) ? 0 : work_bound / n3;
    // For n = 3: 2^30/27 = 39768215 and 2^26/9 = 7456540. The minimum, 7456540, is the bound.
    const std::uint64_t bound = std::max<std::uint64_t>(1, std::min(by_work, stored_bound / n2));
    if (magnitude(spec.power) > bound)
        return format("effect {} matrix_power exponent magnitude {} exceeds the replay's bound of {} for a "
                      "{}x{} matrix",
                      index, magnitude(spec.power), bound, n, n);
    return std::nullopt;
}

Matrix identity(std::uint64_t n) {
    Matrix out(n * n, 0.0);
    for (std::uint64_t i = 0; i < n; ++i) out[i * n + i] = 1.0;
    return out;
}

// Entry (i, j) of `a` lands at (j, i) of `out`, so `out` must be a separate buffer.
void transpose_into(std::span<const double> a, std::uint64_t n, std::span<double> out) {
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j) out[j * n + i] = a[i * n + j];
}

Matrix transpose(std::span<const double> a, std::uint64_t n) {
    Matrix out(n * n);
    transpose_into(a, n, out);
    return out;
}

// Each entry is tested before it is stored, so the first non-finite sum stops the product with
// earlier entries already written.
Status matmul_into(std::span<const double> a, std::span<const double> b, std::uint64_t n, std::span<double> out) {
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (std::uint64_t k = 0; k < n; ++k) sum += a[i * n + k] * b[k * n + j];
            if (!validation::is_finite_bits(sum)) return std::string("matrix_power matrix product entry must be finite");
            out[i * n + j] = sum;
        }
    }
    return std::nullopt;
}

Expected<Matrix> matmul(std::span<const double> a, std::span<const double> b, std::uint64_t n) {
    Matrix out(n * n);
    if (Status refused = matmul_into(a, b, n, out)) return unexpected(std::move(*refused));
    return out;
}

// Aliasing is allowed because out[i] depends only on a[i] and b[i]. The finiteness test runs after
// the loop, so a non-finite entry is stored before the refusal.
Status add_into(std::span<const double> a, std::span<const double> b, std::span<double> out) {
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
    if (!validation::all_finite(out)) return std::string("matrix_power matrix sum entries must be finite");
    return std::nullopt;
}

// With m = 0 no product is formed and the identity is returned. With m = 2, r becomes I·A and then
// (I·A)·A.
Expected<Matrix> matrix_power_nonnegative(const Matrix& a, std::uint64_t n, std::uint64_t m) {
    // Two buffers in turn: one product per step, no allocation.
    Matrix r = identity(n);
    Matrix next(n * n);
    for (std::uint64_t step = 0; step < m; ++step) {
        if (Status refused = matmul_into(r, a, n, next)) return unexpected(std::move(*refused));
        // After the swap, `next` holds the old r, which the next step overwrites; matmul_into
        // never writes into a buffer it reads.
        r.swap(next);
    }
    return r;
}

// For m = 3, n = 2, `out` holds 12 entries: I, A and A² in slots of 4. A³ is still formed into
// `beyond` and then dropped, so its finiteness is still tested.
Expected<Matrix> prefix_powers(const Matrix& a, std::uint64_t n, std::uint64_t m) {
    const std::uint64_t n2 = n * n;
    Matrix out;
    // With m = 0 the result is empty and no product is formed.
    if (m == 0) return out;
    out.resize(m * n2);  // m·n² is within the stored-power bound
    const Matrix one = identity(n);
    std::copy(one.begin(), one.end(), out.begin());
    Matrix beyond(n2);
    for (std::uint64_t step = 0; step < m; ++step) {
        const std::span<const double> r(out.data() + step * n2, n2);
        const std::span<double> next = step + 1 < m ? std::span<double>(out.data() + (step + 1) * n2, n2)
                                                    : std::span<double>(beyond);
        if (Status refused = matmul_into(r, a, n, next)) return unexpected(std::move(*refused));
    }
    return out;
}

Expected<Matrix> invert_square(std::uint64_t index, const Matrix& a, std::uint64_t n) {
    const std::uint64_t w = 2 * n;
    // Each row has width 2n; columns n to 2n-1 start as the identity and end as the inverse.
    Matrix aug(n * w, 0.0);
    for (std::uint64_t r = 0; r < n; ++r) {
        for (std::uint64_t c = 0; c < n; ++c) aug[r * w + c] = a[r * n + c];
        aug[r * w + n + r] = 1.0;
    }
    for (std::uint64_t k = 0; k < n; ++k) {
        std::uint64_t pivot_row = k;
        double best = std::fabs(aug[k * w + k]);
        for (std::uint64_t r = k + 1; r < n; ++r) {
            const double m = std::fabs(aug[r * w + k]);
            // The strict comparison keeps the topmost row among equal magnitudes.
            if (m > best) {
                best = m;
                pivot_row = r;
            }
        }
        // A zero pivot column, or a NaN or infinite best magnitude, is refused as singular.
        if (best == 0.0 || !validation::is_finite_bits(best))
            return unexpected(format("effect {} matrix_power requires a nonsingular matrix", index));
        if (pivot_row != k)
            for (std::uint64_t j = 0; j < w; ++j) std::swap(aug[k * w + j], aug[pivot_row * w + j]);
        const double pivot = aug[k * w + k];
        // Dividing the whole row, column k included, makes the pivot entry pivot/pivot.
        for (std::uint64_t j = 0; j < w; ++j) aug[k * w + j] /= pivot;
        for (std::uint64_t r = 0; r < n; ++r) {
            if (r == k) continue;
            // The factor is read before the inner loop overwrites aug[r][k]; reading it inside the
            // loop would use a changed value partway along the row.
            const double u = aug[r * w + k];
            for (std::uint64_t j = 0; j < w; ++j) aug[r * w + j] -= aug[k * w + j] * u;
        }
    }
    Matrix out(n * n);
    for (std::uint64_t r = 0; r < n; ++r)
        for (std::uint64_t c = 0; c < n; ++c) out[r * n + c] = aug[r * w + n + c];
    if (!validation::all_finite(out))
        return unexpected(format("effect {} matrix_power inverse entries must be finite", index));
    return out;
}

Expected<double> matrix_power_output_value(std::uint64_t index, std::string_view label, std::span<const double> values,
                                           ReplayBudget& budget) {
    auto spec = parse_matrix_power(index, label, values);
    if (!spec) return std::move(spec).failure();
    if (Status s = check_power_magnitude(index, *spec)) return unexpected(std::move(*s));
    const std::uint64_t n = spec->n, n2 = n * n;
    // n³ may overflow where |k| is 1; the work then saturates beyond every budget.
    const std::uint64_t n3 = saturating_product({n, n, n});
    std::uint64_t work = saturating_product({n3, magnitude(spec->power)});
    // For n = 3 and k = -2: 27·2 = 54 for the powers, plus 2·27 = 54 for the inverse, so 108 in
    // all.
    if (spec->power < 0) work = saturating_sum(work, saturating_product({2, n3}));
    if (Status refused = budget.charge(index, work)) return unexpected(std::move(*refused));
    // The copy and the two buffers of the product; the augmented matrix and
    // the inverse besides to invert first.
    auto held = budget.hold_scoped(index, saturating_product({spec->power < 0 ? 6u : 3u, n2}));
    if (!held) return std::move(held).failure();
    Matrix a(values.begin(), values.end());
    // The result starts as an empty matrix and each branch below replaces it.
    Expected<Matrix> power = Matrix{};
    if (spec->power >= 0) {
        power = matrix_power_nonnegative(a, n, magnitude(spec->power));
    } else {
        auto inverse = invert_square(index, a, n);
        if (!inverse) return std::move(inverse).failure();
        // A negative exponent raises the inverse to |k|, so A^-2 is computed as (I·A⁻¹)·A⁻¹.
        power = matrix_power_nonnegative(*inverse, n, magnitude(spec->power));
    }
    if (!power) return std::move(power).failure();
    // Row-major: for n = 3, entry (0, 2) is index 2.
    return (*power)[spec->row * n + spec->col];
}

}  // namespace oqe::program_ad::program_ad_linalg_matrix_power

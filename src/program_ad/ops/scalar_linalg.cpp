// Determinant and inverse of small dense matrices for the scalar linear
// algebra rules, with their label readers.
#include "program_ad/ops/scalar_linalg.hpp"

#include <cmath>
#include <utility>

#include "program_ad/interp/numeric_value.hpp"
#include "program_ad/ir/labels.hpp"

namespace oqe::program_ad {

namespace {

// A determinant that is zero, infinite or NaN makes the closed-form inverses refuse the matrix as
// singular.
bool finite_non_zero(double v) { return v != 0.0 && std::isfinite(v); }

// Partial pivoting shared by the inverse and the determinant: the first row
// of strictly greatest magnitude wins, so ties keep the upper row and a NaN
// never displaces the current choice.
template <class At>
std::uint64_t pivot_row(std::uint64_t k, std::uint64_t n, At at, double& magnitude) {
    std::uint64_t best = k;
    // The pivot's magnitude is returned through `magnitude`, so callers test for zero or
    // non-finite without reading the matrix again.
    magnitude = std::fabs(at(k, k));
    for (std::uint64_t r = k + 1; r < n; ++r) {
        const double m = std::fabs(at(r, k));
        if (m > magnitude) {
            best = r;
            magnitude = m;
        }
    }
    return best;
}

}  // namespace

namespace detail {

// This is cofactor expansion along the first row, with the first two terms summed before the
// third. invert_square's 3×3 determinant adds the same two values in swapped order, and since
// floating addition is commutative, both give the same bits.
Expected<double> determinant_3x3(std::span<const double> m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    return (a * (e * i - f * h) - b * (d * i - f * g)) + c * (d * h - e * g);
}

}  // namespace detail

Expected<std::vector<double>> invert_square(std::span<const double> v, std::uint64_t n) {
    if (n == 2) {
        const double a = v[0], b = v[1], c = v[2], d = v[3];
        const double det = a * d - b * c;
        if (!finite_non_zero(det)) return unexpected("linalg 2x2 matrix is singular");
        // For [[1, 2], [3, 4]], det = −2, giving {−2, 1, 1.5, −0.5}.
        return std::vector<double>{d / det, -b / det, -c / det, a / det};
    }
    if (n == 3) {
        const double a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7], i = v[8];
        const double det = c * (d * h - e * g) + (a * (e * i - f * h) - b * (d * i - f * g));
        if (!finite_non_zero(det)) return unexpected("linalg 3x3 matrix is singular");
        return std::vector<double>{
            (e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det,
        };
    }
    // n*n values are in memory, so 2*n*n cannot overflow.
    const std::uint64_t width = 2 * n;
    std::vector<double> aug = allocate_values(n * width);
    // Before any entry is written by index, the buffer is sized to n·width and every entry is set
    // to zero.
    aug.assign(n * width, 0.0);
    for (std::uint64_t r = 0; r < n; ++r) {
        for (std::uint64_t c = 0; c < n; ++c) aug[r * width + c] = v[r * n + c];
        // The right half starts as the identity. After the elimination it holds the inverse.
        aug[r * width + n + r] = 1.0;
    }
    auto at = [&](std::uint64_t r, std::uint64_t c) { return aug[r * width + c]; };
    for (std::uint64_t k = 0; k < n; ++k) {
        double magnitude = 0.0;
        const std::uint64_t p = pivot_row(k, n, at, magnitude);
        if (magnitude == 0.0 || !std::isfinite(magnitude)) {
            return unexpected(format("linalg {}x{0} matrix is singular", n));
        }
        if (p != k) {
            for (std::uint64_t c = 0; c < width; ++c) std::swap(aug[p * width + c], aug[k * width + c]);
        }
        const double pivot = aug[k * width + k];
        // The whole pivot row is divided, so the pivot becomes 1 and the right half is scaled with
        // it.
        for (std::uint64_t c = 0; c < width; ++c) aug[k * width + c] = aug[k * width + c] / pivot;
        for (std::uint64_t r = 0; r < n; ++r) {
            if (r == k) continue;
            const double u = aug[r * width + k];
            // A zero multiplier is skipped. Subtracting 0 times an infinite entry of the pivot row
            // would write NaN into this row.
            if (u == 0.0) continue;
            for (std::uint64_t c = 0; c < width; ++c) {
                aug[r * width + c] = aug[r * width + c] - aug[k * width + c] * u;
            }
        }
    }
    std::vector<double> inverse = allocate_values(n * n);
    for (std::uint64_t r = 0; r < n; ++r) {
        for (std::uint64_t c = 0; c < n; ++c) {
            const double x = aug[r * width + n + c];
            // One non-finite entry, for example from overflow after a tiny pivot, refuses the
            // whole inverse.
            if (!std::isfinite(x)) return unexpected(format("linalg {}x{0} inverse is non-finite", n));
            inverse.push_back(x);
        }
    }
    return inverse;
}

// This works on a copy of the first n² operands. Elimination with partial pivoting flips the sign
// at each swap, and the determinant is that sign times the diagonal. For [[0, 1], [1, 0]], one
// swap gives sign −1 and an identity diagonal, so det = −1.
Expected<double> determinant_general(std::span<const double> values, std::uint64_t n) {
    std::vector<double> a(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n * n));
    auto at = [&](std::uint64_t r, std::uint64_t c) { return a[r * n + c]; };
    double sign = 1.0;
    for (std::uint64_t k = 0; k < n; ++k) {
        double magnitude = 0.0;
        const std::uint64_t p = pivot_row(k, n, at, magnitude);
        // A zero pivot column makes the determinant exactly 0. That is returned as a value,
        // whereas the inverse refuses it.
        if (magnitude == 0.0) return 0.0;
        if (p != k) {
            for (std::uint64_t c = 0; c < n; ++c) std::swap(a[p * n + c], a[k * n + c]);
            sign = -sign;
        }
        // The last column has no rows below it, so nothing is left to eliminate.
        if (k + 1 == n) break;
        for (std::uint64_t r = k + 1; r < n; ++r) {
            const double factor = a[r * n + k] / a[k * n + k];
            // Columns left of k are already zero below the pivot row, so the update starts at
            // column k.
            for (std::uint64_t c = k; c < n; ++c) a[r * n + c] = a[r * n + c] - a[k * n + c] * factor;
        }
    }
    double det = sign;
    for (std::uint64_t k = 0; k < n; ++k) det = det * a[k * n + k];
    if (!std::isfinite(det)) return unexpected(format("linalg {}x{0} determinant is non-finite", n));
    return det;
}

namespace {

// n² is an operand count once the count is checked; the sums saturate all
// the same.
std::uint64_t cube(std::uint64_t n) { return saturating_product({n, n, n}); }
std::uint64_t square(std::uint64_t n) { return saturating_product({n, n}); }
// This counts 2n³ + 2n² operations. For n = 3 that is 54 + 18 = 72.
std::uint64_t gauss_jordan(std::uint64_t n) { return saturating_sum(saturating_product({2, cube(n)}), 2 * square(n)); }

}  // namespace

// Each linear algebra family gets two saturating counts built from n. For a 3×3 determinant that
// is {27, 18}. Families outside these three get a value-initialised cost.
ScalarLinalgCost scalar_linalg_forward_cost(const Operation& op) {
    const std::uint64_t n = op.n, n2 = square(n);
    switch (op.family) {
        case OperationFamily::linalg_det: return {cube(n), saturating_product({2, n2})};
        case OperationFamily::linalg_inv: return {gauss_jordan(n), saturating_product({4, n2})};
        case OperationFamily::linalg_solve:
            // Solving adds n to the elimination count, and its second count grows with the operand
            // count.
            return {saturating_sum(gauss_jordan(n), n), saturating_sum(op.operand_count, saturating_product({3, n2}))};
        default: return {};
    }
}

ScalarLinalgCost scalar_linalg_reverse_cost(const Operation& op) {
    const std::uint64_t n = op.n, n2 = square(n);
    switch (op.family) {
        case OperationFamily::linalg_det:
            // The reverse determinant counts an elimination and a Gauss-Jordan pass together, with
            // the n² term raised to 5n².
            return {saturating_sum(cube(n), gauss_jordan(n)), saturating_product({5, n2})};
        case OperationFamily::linalg_inv: return {gauss_jordan(n), saturating_product({4, n2})};
        case OperationFamily::linalg_solve:
            return {saturating_sum(gauss_jordan(n), n2),
                    saturating_sum(saturating_sum(op.operand_count, saturating_product({3, n2})), n)};
        default: return {};
    }
}

}  // namespace oqe::program_ad

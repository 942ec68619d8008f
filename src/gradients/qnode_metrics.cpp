// Dense derivative algebra of a phase-QNode; see qnode_metrics.hpp.
#include "gradients/qnode_metrics.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/traversals.hpp"
#include "core/validation.hpp"
#include "gradients/checks.hpp"

namespace oqe::qnode_metrics {

using validation::all_finite;
using validation::is_finite_bits;

// Four rows advance together so that their independent sums overlap.
std::vector<double> matrix_vector_product(const Rows& matrix, std::span<const double> x) {
    const std::size_t m = matrix.count, n = matrix.width;
    std::vector<double> out(m);
    std::size_t r = 0;
    for (; r + 4 <= m; r += 4) {
        const double* a = matrix.data + r * n;
        double s0 = -0.0, s1 = -0.0, s2 = -0.0, s3 = -0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double xk = x[k];
            s0 += a[k] * xk;
            s1 += a[n + k] * xk;
            s2 += a[2 * n + k] * xk;
            s3 += a[3 * n + k] * xk;
        }
        out[r] = s0;
        out[r + 1] = s1;
        out[r + 2] = s2;
        out[r + 3] = s3;
    }
    for (; r < m; ++r) {
        auto row = matrix.row(r);
        double sum = -0.0;
        for (std::size_t k = 0; k < n; ++k) sum += row[k] * x[k];
        out[r] = sum;
    }
    return out;
}

namespace {

/// Columns [k0, k0 + W) of out[k] = Σ_r J[r][k]·c[r], accumulated row by
/// row from +0.0 with the W sums held in registers across all rows.
template <std::size_t W>
void column_block(const Rows& matrix, std::span<const double> c, std::size_t k0, double* out) {
    double acc[W] = {};
    const double* a = matrix.data + k0;
    for (std::size_t r = 0; r < matrix.count; ++r, a += matrix.width) {
        const double cr = c[r];
        for (std::size_t i = 0; i < W; ++i) acc[i] = a[i] * cr + acc[i];
    }
    for (std::size_t i = 0; i < W; ++i) out[k0 + i] = acc[i];
}

}  // namespace

std::vector<double> vector_matrix_product(const Rows& matrix, std::span<const double> c) {
    const std::size_t n = matrix.width;
    std::vector<double> out(n, 0.0);
    std::size_t k0 = 0;
    for (; k0 + 16 <= n; k0 += 16) column_block<16>(matrix, c, k0, out.data());
    for (; k0 + 4 <= n; k0 += 4) column_block<4>(matrix, c, k0, out.data());
    for (; k0 < n; ++k0) column_block<1>(matrix, c, k0, out.data());
    return out;
}

namespace {

/// The mean of two mirrored off-diagonal Hessian entries, (a + b) · 0.5. A
/// pair whose sum overflows is halved before adding, so finite entries never
/// turn infinite.
inline double symmetric_mean(double a, double b) noexcept {
    double mean = (a + b) * 0.5;
    if (!is_finite_bits(mean)) mean = a * 0.5 + b * 0.5;
    return mean;
}

}  // namespace

std::vector<double> phase_qnode_vector_hessian_tensor(std::span<const double> tensor,
                                                      std::size_t m, std::size_t p, double tol) {
    const std::size_t block = p * p;
    std::vector<double> s(m * block);
    for (std::size_t c = 0; c < m; ++c) {
        const std::span<const double> T = tensor.subspan(c * block, block);
        double* S = s.data() + c * block;
        if (!all_finite(T)) gradients::require_finite_entries(T, p, format("hessian_tensor[{}]", c));
        // (a + a)·0.5 = a, without the overflow
        for (std::size_t k = 0; k < p; ++k) S[k * p + k] = T[k * p + k];
        for_each_pair(p, [&](std::size_t k, std::size_t j) {
            const double a = T[k * p + j];
            const double b = T[j * p + k];
            if (std::fabs(a - b) > tol) [[unlikely]]
                fail("hessian tensor component {} is not symmetric at ({}, {}): {} != {}", c, k, j,
                     a, b);
            const double mean = symmetric_mean(a, b);
            S[k * p + j] = mean;
            S[j * p + k] = mean;
        });
    }
    return s;
}

}  // namespace oqe::qnode_metrics

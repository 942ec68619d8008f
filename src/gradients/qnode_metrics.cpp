// Dense derivative algebra of a phase-QNode; see qnode_metrics.hpp.
#include "gradients/qnode_metrics.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/interleaved_sums.hpp"
#include "core/traversals.hpp"
#include "core/validation.hpp"
#include "gradients/checks.hpp"

namespace oqe::qnode_metrics {

using validation::all_finite;
using validation::is_finite_bits;

// Four rows advance together so that their independent sums overlap.
std::vector<double> matrix_vector_product(const Rows& matrix, std::span<const double> x) {
    // The block loop finds row r at data + r·n, so it relies on the rows lying back to back, width
    // n apart. With m = 10, rows 0–7 go through the four-row loop and rows 8 and 9 through the
    // tail loop.
    const std::size_t m = matrix.count, n = matrix.width;
    std::vector<double> out(m);
    std::size_t r = 0;
    for (; r + 4 <= m; r += 4) {
        const double* a = matrix.data + r * n;
        // Starting from -0.0 makes an empty sum (n = 0) come out as -0.0, and a row whose products
        // are all -0.0 keeps that sign. Each s_i then adds its products in ascending k, in the
        // same order as the tail loop.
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
    // Every column sum starts at +0.0, and each step adds the product first and the running sum
    // second, the form the header promises.
    double acc[W] = {};
    // a starts at column k0 of row 0 and moves one row width per row, so a[i] is always J[r][k0 +
    // i].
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
    // Blocks are taken widest first. With n = 23, columns 0–15 form one 16-wide block, 16–19 one
    // 4-wide block, and 20, 21 and 22 are done one at a time. Each column gets the same
    // row-ordered sum whatever its block width.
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
    // Entries reach this point already checked finite, so only an overflowing sum can make the
    // mean non-finite. For a = b = 1e308, a + b is infinite, and the fallback gives 5e307 + 5e307
    // = 1e308.
    double mean = (a + b) * 0.5;
    if (!is_finite_bits(mean)) mean = a * 0.5 + b * 0.5;
    return mean;
}

}  // namespace

std::vector<double> phase_qnode_vector_hessian_tensor(std::span<const double> tensor,
                                                      std::size_t m, std::size_t p, double tol) {
    // Component c holds the p² entries starting at c·p² in both the input and the output.
    const std::size_t block = p * p;
    std::vector<double> s(m * block);
    for (std::size_t c = 0; c < m; ++c) {
        const std::span<const double> T = tensor.subspan(c * block, block);
        double* S = s.data() + c * block;
        // all_finite is the quick scan. require_finite_entries runs only when it fails, to find
        // the first bad entry in row-major order and name it as hessian_tensor[c][k][j].
        if (!all_finite(T)) gradients::require_finite_entries(T, p, format("hessian_tensor[{}]", c));
        // (a + a)·0.5 = a, without the overflow
        for (std::size_t k = 0; k < p; ++k) S[k * p + k] = T[k * p + k];
        // Each pair is tested against the tolerance before either mirrored entry is written, so an
        // asymmetric pair stops the call at that pair.
        for_each_pair(p, [&](std::size_t k, std::size_t j) {
            const double a = T[k * p + j];
            const double b = T[j * p + k];
            // With tol = 0, any difference is refused. For a = 1e308 and b = -1e308, a − b
            // overflows to infinity, which exceeds every finite tol, so the pair is refused.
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

namespace oqe::qnode_metrics {

namespace {

/// Σ_k fma(a_k, a_k, b_k·b_k) into `out` (if given) and its sum from `start`.
double squared_moduli(std::span<const double> re, std::span<const double> im, double start,
                      double* out) noexcept {
    // The caller chooses the start: validation passes -0.0 and only needs the total, while the
    // Fisher path passes +0.0 and keeps each term in out.
    double sum = start;
    for (std::size_t k = 0; k < re.size(); ++k) {
        const double p = std::fma(re[k], re[k], im[k] * im[k]);
        if (out != nullptr) out[k] = p;
        sum += p;
    }
    return sum;
}

/// The p(p+1)/2 sums S = Σ_k term(k, j·n, i·n) over the pairs j <= i, in
/// pair order (j ascending, then i ascending), each from +0.0 in ascending
/// k. `term` reads element k of rows j and i of n-wide row-major data
/// through the two row offsets. Four pairs at a time share one pass, over
/// blocks of k small enough for the rows' slices to stay in cache.
template <class Term>
std::vector<double> pair_sums(std::size_t n, std::size_t p, Term term) {
    // Gives the row offsets of each pair j <= i. For p = 3 the pairs are (0,0), (0,1), (0,2),
    // (1,1), (1,2), (2,2), so count = 6 = p(p+1)/2.
    std::vector<std::size_t> oj, oi;
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t i = j; i < p; ++i) {
            oj.push_back(j * n);
            oi.push_back(i * n);
        }
    const std::size_t count = oj.size();
    std::vector<double> acc(count, 0.0);
    // acc is passed to every k-block, so each pair's sum carries on from one block into the next.
    constexpr std::size_t block = 1024;
    for (std::size_t begin = 0; begin < n; begin += block)
        interleaved_sums<4>(count, begin, std::min(n, begin + block), acc.data(),
                            [&](double s, std::size_t q, std::size_t k) {
                                return s + term(k, oj[q], oi[q]);
                            });
    return acc;
}

}  // namespace

void validate_state_and_derivatives(const StateDerivatives& s) {
    const std::size_t n = s.re.size();
    if (n == 0) fail("state vector must be non-empty");
    if (s.im.size() != n) fail("state real/imaginary lengths must match: {} != {}", n, s.im.size());
    if (s.d_re.count == 0) fail("at least one parameter derivative row is required");
    if (s.d_im.count != s.d_re.count)
        fail("derivative real/imaginary row counts must match: {} != {}", s.d_re.count,
             s.d_im.count);
    gradients::require_finite_elements(s.re, "state_re");
    gradients::require_finite_elements(s.im, "state_im");
    // The negated test also catches a sum of exactly zero. For re = im = [0, 0] the sum is -0.0 +
    // 0 + 0 = +0.0, which is not > 0, so it is refused.
    if (!(squared_moduli(s.re, s.im, -0.0, nullptr) > 0.0)) fail("state vector norm must be positive");
    for (std::size_t j = 0; j < s.d_re.count; ++j) {
        // The two widths do not depend on j, so a mismatch is always reported as row 0, before any
        // derivative entry is checked.
        if (s.d_re.width != n || s.d_im.width != n)
            fail("derivative row {} must have state width {}; got real {} imaginary {}", j, n,
                 s.d_re.width, s.d_im.width);
        gradients::require_finite_elements(s.d_re.row(j), format("derivatives_re[{}]", j));
        gradients::require_finite_elements(s.d_im.row(j), format("derivatives_im[{}]", j));
    }
}

FubiniStudy fubini_study_metric(const StateDerivatives& s) {
    const std::size_t n = s.re.size(), p = s.d_re.count;
    const double* a = s.re.data();
    const double* b = s.im.data();
    std::vector<double> o_re(p), o_im(p);
    FubiniStudy out{std::vector<double>(p * p), std::vector<double>(p * p), std::vector<double>(p)};
    for (std::size_t j = 0; j < p; ++j) {
        const double* c = s.d_re.row(j).data();
        const double* d = s.d_im.row(j).data();
        double re = 0.0, im = 0.0, norm = 0.0;
        // For each row j this accumulates Re and Im of Σ conj(ψ_k)·∂_jψ_k and the squared norm of
        // ∂_jψ, using the state as given, not normalised.
        for (std::size_t k = 0; k < n; ++k) {
            re += a[k] * c[k] + b[k] * d[k];
            im += a[k] * d[k] - b[k] * c[k];
            norm += c[k] * c[k] + d[k] * d[k];
        }
        o_re[j] = re;
        o_im[j] = im;
        out.norms[j] = std::sqrt(norm);
    }
    const Rows& c = s.d_re;
    const Rows& d = s.d_im;
    const double* cr = c.data;
    const double* dr = d.data;
    // j and i arrive as row offsets j·n and i·n, so cr[j + k] is d_re[j][k]. Each term is
    // Re(conj(∂_jψ_k)·∂_iψ_k).
    const std::vector<double> sums = pair_sums(n, p, [=](std::size_t k, std::size_t j, std::size_t i) {
        return cr[j + k] * cr[i + k] + dr[j + k] * dr[i + k];
    });
    const double* sum = sums.data();
    // The loops read sums in the order pair_sums produced them: j ascending, then i from j.
    for (std::size_t j = 0; j < p; ++j) {
        for (std::size_t i = j; i < p; ++i) {
            const double x = std::fma(o_re[j], o_re[i], o_im[j] * o_im[i]);
            const double g = *sum++ - x;
            // Writing both mirrored slots from one value keeps the metric exactly symmetric. A
            // diagonal slot is written once, twice over.
            out.metric[j * p + i] = out.metric[i * p + j] = g;
            // Scaling by 4 is exact unless it overflows.
            out.quantum_fisher[j * p + i] = out.quantum_fisher[i * p + j] = 4.0 * g;
        }
    }
    return out;
}

BasisFisher computational_basis_fisher(const StateDerivatives& s, double min_probability) {
    // !(>= 0) refuses NaN and negative values, and is_finite_bits refuses +infinity.
    if (!(min_probability >= 0.0) || !is_finite_bits(min_probability))
        fail("min_probability must be a finite non-negative value, got {}", min_probability);
    const std::size_t n = s.re.size(), p = s.d_re.count;
    BasisFisher out{std::vector<double>(p * p), std::vector<double>(n), std::vector<double>(p * n)};
    // Only the per-outcome probabilities are kept. The returned total is not used.
    squared_moduli(s.re, s.im, 0.0, out.probabilities.data());
    // Since P_k must exceed min_probability >= 0, every divisor below is positive. With
    // min_probability = 0, an outcome whose amplitude is zero is refused.
    for (double pk : out.probabilities)
        if (pk <= min_probability)
            fail("computational-basis Fisher information is singular at a zero-probability outcome");
    const double* a = s.re.data();
    const double* b = s.im.data();
    for (std::size_t j = 0; j < p; ++j) {
        const double* c = s.d_re.row(j).data();
        const double* d = s.d_im.row(j).data();
        double* dp = out.derivatives.data() + j * n;
        // This is ∂_j(a² + b²) = 2(a·c + b·d), the derivative of each outcome probability.
        for (std::size_t k = 0; k < n; ++k) dp[k] = 2.0 * (a[k] * c[k] + b[k] * d[k]);
    }
    const double* prob = out.probabilities.data();
    const double* dp = out.derivatives.data();
    const std::vector<double> sums = pair_sums(n, p, [=](std::size_t k, std::size_t j, std::size_t i) {
        return (dp[j + k] * dp[i + k]) / prob[k];
    });
    const double* sum = sums.data();
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t i = j; i < p; ++i) out.fisher[j * p + i] = out.fisher[i * p + j] = *sum++;
    return out;
}

}  // namespace oqe::qnode_metrics

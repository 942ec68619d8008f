#include "domain/fep.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"

namespace oqe::fep {

namespace {

// Both the row count and the row width must equal n, so a non-square matrix is refused even when
// it holds n² entries.
void check_square(const char* name, std::size_t n, const Rows& m) {
    if (m.count != n || m.width != n)
        fail("{} must have shape ({}, {}), got ({}, {})", name, n, n, m.count, m.width);
}

inline double diagonal(bool on_diagonal, double ridge) noexcept { return on_diagonal ? ridge : 0.0; }

}  // namespace

void check_model_shapes(std::size_t n, std::size_t x_len, const Rows& k_precision,
                        const Rows& sensory_precision) {
    if (x_len != n) fail("x_observed must have shape ({},), got ({},)", n, x_len);
    check_square("k_precision", n, k_precision);
    check_square("sensory_precision", n, sensory_precision);
}

FreeEnergy variational_free_energy_native(std::span<const double> mu, std::span<const double> x,
                                          const Rows& k, const Rows& gamma, double sigma_diag,
                                          double ridge) {
    const std::size_t n = mu.size();
    double q = 0.0;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t c = 0; c < n; ++c) q += ((diagonal(j == c, ridge) + k(j, c)) * mu[j]) * mu[c];
    double trace = 0.0;
    for (std::size_t j = 0; j < n; ++j) trace += k(j, j) + ridge;
    const double log_sigma = std::log(sigma_diag);

    // Lower triangle of L, row i at offset i(i+1)/2.
    std::vector<double> l(result_count(sizeof(double), n, n + 1) / 2);
    double log_det = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double* li = l.data() + i * (i + 1) / 2;
        // Row-wise Cholesky: an entry left of the diagonal is divided by the earlier pivot
        // L[j][j], and a diagonal entry takes the square root. Only k(i, j) with j ≤ i is read, so
        // the upper triangle never enters the factor.
        for (std::size_t j = 0; j <= i; ++j) {
            const double* lj = l.data() + j * (j + 1) / 2;
            double s = k(i, j) + diagonal(i == j, ridge);
            for (std::size_t m = 0; m < j; ++m) s -= li[m] * lj[m];
            if (j < i) {
                li[j] = s / lj[j];
            } else {
                // Written as !(s > 0.0) so that a NaN pivot is refused along with zero and
                // negative ones. Example: K = [[4]] with ridge 0 gives s = 4 and L = 2.
                if (!(s > 0.0) || !std::isfinite(s))
                    fail("k_precision + ridge*I must be symmetric positive definite");
                li[i] = std::sqrt(s);
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The diagonal entry of packed row i. Continuing the example, log_det = 2·log 2 = log 4,
        // which is the log-determinant of K_reg.
        const double d = std::log(l[i * (i + 1) / 2 + i]);
        log_det += d + d;
    }

    std::vector<double> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = x[i] - mu[i];
    double weighted = 0.0;
    // dᵀ·Γ·d, with row i of Γ dotted against d.
    for (std::size_t i = 0; i < n; ++i) {
        double r = 0.0;
        for (std::size_t c = 0; c < n; ++c) r += d[c] * gamma(i, c);
        weighted += r * d[i];
    }
    const double accuracy = weighted * 0.5;
    const double nf = static_cast<double>(n);
    // Example with n = 1, K = [[1]], ridge 0, σ = 1 and μ = 0: q = 0, t = 1, log_det = 0 and log σ
    // = 0, so complexity = (0 + 1 − 1 − 0 − 0)·0.5 = 0.
    const double complexity = ((((q + sigma_diag * trace) - nf) - log_det) - nf * log_sigma) * 0.5;
    return {complexity + accuracy, complexity, accuracy};
}

std::vector<double> free_energy_gradient_native(std::span<const double> mu,
                                                std::span<const double> x, const Rows& k,
                                                const Rows& gamma, double ridge) {
    const std::size_t n = mu.size();
    std::vector<double> g(n);
    for (std::size_t i = 0; i < n; ++i) {
        double prior = 0.0;
        for (std::size_t j = 0; j < n; ++j) prior += (diagonal(i == j, ridge) + k(i, j)) * mu[j];
        double sensory = 0.0;
        for (std::size_t j = 0; j < n; ++j) sensory += (x[j] - mu[j]) * gamma(i, j);
        // The prior pull K_reg·μ minus the sensory pull Γ·(x − μ). Nothing is validated here; the
        // caller has already matched the shapes.
        g[i] = prior - sensory;
    }
    return g;
}

double prediction_error_inner(std::span<const double> row, std::span<const double> beliefs,
                              double observation, double belief) noexcept {
    double precision = 0.0;
    double weighted = 0.0;
    for (std::size_t j = 0; j < row.size(); ++j) {
        precision += row[j];
        weighted += row[j] * beliefs[j];
    }
    // A row whose weights sum below 1e-15, zero or negative sums included, falls back to the
    // unweighted error x_i − μ_i rather than dividing by that precision.
    if (precision < 1e-15) return observation - belief;
    // Example: row [1, 1], beliefs [0, 2] and observation 3 give Π = 2, W = 2 and an error of (3 −
    // 1)·2 = 4.
    return (observation - weighted / precision) * precision;
}

std::vector<double> hierarchical_prediction_error_native(std::span<const double> observations,
                                                         std::span<const double> beliefs,
                                                         const Rows& k) {
    std::vector<double> eps(observations.size());
    for (std::size_t i = 0; i < eps.size(); ++i)
        eps[i] = prediction_error_inner(k.row(i), beliefs, observations[i], beliefs[i]);
    return eps;
}

}  // namespace oqe::fep

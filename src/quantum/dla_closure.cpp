#include "quantum/dla_closure.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"

namespace oqe::dla {

namespace {

/// ‖x‖ = sqrt(Σ x_k²), k ascending from −0.0. When the plain sum leaves the
/// comfortable float64 range the entries are scaled by a power of two first,
/// so that every finite norm comes out finite and accurate.
double frobenius_norm(const double* x, std::size_t n) noexcept {
    double s = -0.0;
    for (std::size_t k = 0; k < n; ++k) s = s + x[k] * x[k];
    if (s >= 0x1p-900 && s <= DBL_MAX) return std::sqrt(s);
    double m = 0.0;
    for (std::size_t k = 0; k < n; ++k) m = std::fmax(m, std::fabs(x[k]));
    if (m == 0.0) return std::sqrt(s);
    const int e = std::ilogb(m);
    double t = -0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double y = std::ldexp(x[k], -e);
        t = t + y * y;
    }
    return std::ldexp(std::sqrt(t), e);
}

/// C = A·B − B·A for row-major matrices of order n. For every entry the two
/// sums run over k ascending from +0.0; the loops visit k outside the
/// columns, which keeps that order for each entry. A zero factor A[r][k] or
/// B[r][k] is skipped: its terms are ±0, which leave a sum that started at
/// +0.0 unchanged, bit for bit, when the other factors are finite.
void commutator(const double* a, const double* b, double* c, double* tmp, std::size_t n) noexcept {
    for (std::size_t r = 0; r < n; ++r) {
        double* ab = c + r * n;
        double* ba = tmp;
        std::fill(ab, ab + n, 0.0);
        std::fill(ba, ba + n, 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            const double ark = a[r * n + k], brk = b[r * n + k];
            if (ark != 0.0) {
                const double* bk = b + k * n;
                for (std::size_t s = 0; s < n; ++s) ab[s] = ab[s] + ark * bk[s];
            }
            if (brk != 0.0) {
                const double* ak = a + k * n;
                for (std::size_t s = 0; s < n; ++s) ba[s] = ba[s] + brk * ak[s];
            }
        }
        for (std::size_t s = 0; s < n; ++s) ab[s] = ab[s] - ba[s];
    }
}

/// x·y as eight partial sums, the one over the k with k mod 8 = j each from
/// −0.0 over k ascending, added pairwise at the end in a fixed tree: a
/// fixed order that vectorises.
double dot(const double* x, const double* y, std::size_t n) noexcept {
    double s[8] = {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0};
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8)
        for (std::size_t j = 0; j < 8; ++j) s[j] = s[j] + x[k + j] * y[k + j];
    for (std::size_t j = 0; k + j < n; ++j) s[j] = s[j] + x[k + j] * y[k + j];
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

/// The exponent e with max |x_k| · 2^−e in [1, 2), or 0 for a zero matrix.
int scale_exponent(const double* x, std::size_t n) noexcept {
    double m = 0.0;
    for (std::size_t k = 0; k < n; ++k) m = std::fmax(m, std::fabs(x[k]));
    return m == 0.0 ? 0 : std::ilogb(m);
}

/// The accepted matrices, each kept as M·2^−e with its exponent e (a power
/// of two, so that commutators of large matrices do not overflow on the
/// way), and an orthonormal basis of their span built from their residuals;
/// the three grow together.
struct Basis {
    std::size_t d2;
    std::vector<double> mats, ortho;
    std::vector<int> exps;
    std::size_t count = 0;

    const double* mat(std::size_t i) const noexcept { return mats.data() + i * d2; }
    const double* q(std::size_t i) const noexcept { return ortho.data() + i * d2; }

    /// r ← r − Σ_i (q_i·r) q_i over i in [from, to): one classical
    /// Gram–Schmidt sweep, the coefficients first (dot), then the updates
    /// over i ascending.
    void project(double* r, std::size_t from, std::size_t to,
                 std::vector<double>& coef) const {
        coef.resize(to - from);
        for (std::size_t i = from; i < to; ++i) coef[i - from] = dot(r, q(i), d2);
        // Four updates per pass over r, each entry still in i order.
        std::size_t i = from;
        for (; i + 4 <= to; i += 4) {
            const double *q0 = q(i), *q1 = q(i + 1), *q2 = q(i + 2), *q3 = q(i + 3);
            const double* c = coef.data() + (i - from);
            for (std::size_t k = 0; k < d2; ++k)
                r[k] = (((r[k] - q0[k] * c[0]) - q1[k] * c[1]) - q2[k] * c[2]) - q3[k] * c[3];
        }
        for (; i < to; ++i) {
            const double* qi = q(i);
            const double c = coef[i - from];
            for (std::size_t k = 0; k < d2; ++k) r[k] = r[k] - qi[k] * c;
        }
    }

    /// Projects r on q_[from, to) and returns the residual norm. A sweep
    /// that leaves less than half of `before` has lost accuracy to
    /// cancellation; a second sweep over q_[0, to) restores it.
    double residual(double* r, double before, std::size_t from, std::size_t to, double tol,
                    std::vector<double>& coef) const {
        if (from >= to) return before;
        project(r, from, to, coef);
        double after = frobenius_norm(r, d2);
        if (after > tol && after < 0.5 * before) {
            project(r, 0, to, coef);
            after = frobenius_norm(r, d2);
        }
        return after;
    }

    void append(const double* c, const double* r, double r_norm) {
        const int e = scale_exponent(c, d2);
        const std::size_t at = ortho.size();
        mats.resize(at + d2);
        ortho.resize(at + d2);
        for (std::size_t k = 0; k < d2; ++k) {
            mats[at + k] = std::ldexp(c[k], -e);
            ortho[at + k] = r[k] / r_norm;
        }
        exps.push_back(e);
        ++count;
    }
};

/// A commutator with its residual on the basis as it stood when its chunk
/// began (`values` holds C then r), or nothing when tol > ‖C‖.
struct Candidate {
    std::size_t i = 0, j = 0;
    bool finite = true;
    double c_norm = 0.0, r_norm = 0.0;
    std::vector<double> values;
};

/// Candidates per chunk: about 32 MiB of them, at most 512, so that the
/// basis seen by the parallel projections is refreshed often.
std::size_t chunk_items(std::size_t d2) {
    const std::size_t per_item = 2 * d2 * sizeof(double);
    return std::clamp<std::size_t>((std::size_t{32} << 20) / per_item, 1, 512);
}

}  // namespace

template <class Policy>
std::uint64_t dla_dimension_inner(Policy policy, std::span<const double> generators,
                                  std::size_t dim, std::size_t n_generators,
                                  std::uint64_t max_iterations, std::uint64_t max_dimension,
                                  double tol) {
    const std::size_t d2 = result_count(sizeof(double), dim, dim);
    Basis basis{d2, {}, {}};
    std::vector<double> r(d2), coef;

    // A basis of all dim² dimensions leaves nothing to be independent of it.
    auto full = [&] { return basis.count == d2; };

    for (std::size_t g = 0; g < n_generators && !full(); ++g) {
        const double* c = generators.data() + g * d2;
        const double c_norm = frobenius_norm(c, d2);
        if (!validation::is_finite_bits(c_norm))
            fail("generators_flat matrix {} has a norm beyond the float64 range", g);
        if (tol > c_norm) continue;
        std::copy(c, c + d2, r.begin());
        const double r_norm = basis.residual(r.data(), c_norm, 0, basis.count, tol, coef);
        if (r_norm > tol) basis.append(c, r.data(), r_norm);
    }

    const std::size_t chunk = chunk_items(d2);
    std::size_t fresh = 0;  // pairs need j >= fresh: older pairs were formed before
    for (std::uint64_t iteration = 0; iteration < max_iterations; ++iteration) {
        if (basis.count >= max_dimension || full()) break;
        const std::size_t n = basis.count;
        bool added = false, stop = false;
        std::size_t pi = 0, pj = std::max<std::size_t>(1, fresh);
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        while (!stop) {
            pairs.clear();
            while (pairs.size() < chunk && pi < n) {
                if (pj >= n) {
                    ++pi;
                    pj = std::max(pi + 1, fresh);
                    continue;
                }
                pairs.emplace_back(pi, pj++);
            }
            if (pairs.empty()) break;
            const std::size_t seen = basis.count;
            const Basis& snapshot = basis;
            auto items = policy.map(pairs.size(), [&](std::size_t p) {
                Candidate cand;
                cand.i = pairs[p].first;
                cand.j = pairs[p].second;
                cand.values.resize(2 * d2);
                double* c = cand.values.data();
                double* res = c + d2;
                commutator(snapshot.mat(cand.i), snapshot.mat(cand.j), c, res, dim);
                const int e = snapshot.exps[cand.i] + snapshot.exps[cand.j];
                if (e != 0)
                    for (std::size_t k = 0; k < d2; ++k) c[k] = std::ldexp(c[k], e);
                cand.c_norm = frobenius_norm(c, d2);
                if (!validation::all_finite({c, d2}) || !validation::is_finite_bits(cand.c_norm)) {
                    cand.finite = false;
                } else if (tol > cand.c_norm) {
                    cand.values = {};
                } else {
                    std::copy(c, c + d2, res);
                    std::vector<double> item_coef;
                    cand.r_norm = snapshot.residual(res, cand.c_norm, 0, seen, tol, item_coef);
                }
                return cand;
            });
            for (Candidate& cand : items) {
                if (!cand.finite)
                    fail("commutator of basis matrices {} and {} is beyond the float64 range",
                         cand.i, cand.j);
                if (cand.values.empty() || !(cand.r_norm > tol)) continue;
                double* res = cand.values.data() + d2;
                const double r_norm =
                    basis.residual(res, cand.r_norm, seen, basis.count, tol, coef);
                if (!(r_norm > tol)) continue;
                basis.append(cand.values.data(), res, r_norm);
                added = true;
                if (basis.count >= max_dimension || full()) {
                    stop = true;
                    break;
                }
            }
        }
        if (!added) break;
        fresh = n;
    }
    return basis.count;
}

template std::uint64_t dla_dimension_inner(parallel::Sequential, std::span<const double>,
                                           std::size_t, std::size_t, std::uint64_t, std::uint64_t,
                                           double);
template std::uint64_t dla_dimension_inner(parallel::OnPool, std::span<const double>, std::size_t,
                                           std::size_t, std::uint64_t, std::uint64_t, double);

}  // namespace oqe::dla

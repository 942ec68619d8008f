// Kuramoto coupling forces, Jacobians, interaction energies and local
// observables (contracts in the header).
#include "kuramoto/kuramoto_coupling.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/errors.hpp"
#include "core/sizes.hpp"

namespace oqe::kuramoto_coupling {

namespace {

/// N, after checking that the matrix holds N² values.
std::size_t order_of(std::span<const double> theta, std::span<const double> k) {
    const std::size_t n = theta.size();
    std::size_t nn;
    if (!checked_mul(n, n, nn) || k.size() != nn)
        panic("kuramoto_coupling: the matrix does not hold N² values");
    return n;
}

// ---------------------------------------------------------------- pairs
//
// The pair traversal visits each unordered pair i < j once. Its order keeps
// every per-row accumulation in ascending partner order: row i receives its
// partners j < i (as the pair's second index) before row(i), the diagonal
// slot, and its partners j > i after it, each group ascending. Square tiles
// of the (i, j) plane, row of tiles by row of tiles, keep that order (a
// tile's pairs run i ascending, then j ascending) while the transposed
// accesses K[j][i] and J[j][i] stay within a few cache lines.

constexpr std::size_t pair_tile = 64;

/// row(i) and visit(i, j) in the order above.
template <class Row, class Visit>
void for_each_pair(std::size_t n, Row&& row, Visit&& visit) {
    for (std::size_t bi = 0; bi < n; bi += pair_tile) {
        const std::size_t ei = std::min(n, bi + pair_tile);
        for (std::size_t i = bi; i < ei; ++i) {
            row(i);
            for (std::size_t j = i + 1; j < ei; ++j) visit(i, j);
        }
        for (std::size_t bj = ei; bj < n; bj += pair_tile) {
            const std::size_t ej = std::min(n, bj + pair_tile);
            for (std::size_t i = bi; i < ei; ++i)
                for (std::size_t j = bj; j < ej; ++j) visit(i, j);
        }
    }
}

/// sin(θ_i − θ_j) from d = θ_j − θ_i and s = sin d: −s, except that
/// sin(+0.0) is +0.0 in both orientations and sin(±inf) the same NaN.
inline double reversed_sine(double d, double s) noexcept {
    return (d == 0.0 || s != s) ? s : -s;
}

/// pair(i, j, sin(θ_j − θ_i), sin(θ_i − θ_j)).
template <class Row, class Pair>
void for_each_pair_sin(const double* th, std::size_t n, Row&& row, Pair&& pair) {
    for_each_pair(n, row, [&](std::size_t i, std::size_t j) {
        const double d = th[j] - th[i];
        const double s = std::sin(d);
        pair(i, j, s, reversed_sine(d, s));
    });
}

/// pair(i, j, cos(angle(θ_j − θ_i))), the value of both orientations:
/// angle(−d) must be −angle(d) exactly (d itself, or d · m).
template <class Angle, class Row, class Pair>
void for_each_pair_cos(const double* th, std::size_t n, Angle&& angle, Row&& row, Pair&& pair) {
    for_each_pair(n, row, [&](std::size_t i, std::size_t j) {
        pair(i, j, std::cos(angle(th[j] - th[i])));
    });
}

constexpr auto plain_angle = [](double d) noexcept { return d; };
constexpr auto no_row = [](std::size_t) noexcept {};

/// Calls row(j, c) for j ascending with c[k] = cos(θ_j − θ_k) for every k,
/// c[j] = cos(+0.0) = 1, each unordered pair's cosine evaluated once: in the
/// row of its smaller index, kept until the row of its larger one reads it.
/// Rows go in blocks of pair_tile; a block keeps its rows' cosines with the
/// partners past it in a row-major panel, and each later row reads one
/// column of every earlier panel, so writes run contiguously and reads stay
/// within a few cache lines per panel.
template <class Row>
void for_each_cosine_row(const double* th, std::size_t n, Row&& row) {
    constexpr std::size_t tile = pair_tile;
    const std::size_t blocks = (n + tile - 1) / tile;
    std::vector<std::size_t> offset(blocks + 1, 0);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t e = std::min(n, (b + 1) * tile);
        offset[b + 1] = offset[b] + (e - b * tile) * (n - e);  // at most n(n − 1) / 2 in all
    }
    std::vector<double> panels = result_buffer<double>(offset[blocks]), within(tile * tile), c(n);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t s = b * tile, e = std::min(n, s + tile), width = n - e;
        double* panel = panels.data() + offset[b];
        for (std::size_t j = s; j < e; ++j) {
            const double tj = th[j];
            for (std::size_t a = 0; a < b; ++a) {  // earlier blocks are full
                const std::size_t sa = a * tile, wa = n - (sa + tile);
                const double* col = panels.data() + offset[a] + (j - (sa + tile));
                for (std::size_t k = 0; k < tile; ++k) c[sa + k] = col[k * wa];
            }
            for (std::size_t k = s; k < j; ++k) c[k] = within[(k - s) * tile + (j - s)];
            c[j] = 1.0;
            for (std::size_t k = j + 1; k < e; ++k)
                c[k] = within[(j - s) * tile + (k - s)] = std::cos(tj - th[k]);
            double* out = panel + (j - s) * width;
            for (std::size_t k = e; k < n; ++k) c[k] = out[k - e] = std::cos(tj - th[k]);
            row(j, c.data());
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- networked

std::vector<double> networked_kuramoto_force(std::span<const double> theta,
                                             std::span<const double> k) {
    const std::size_t n = order_of(theta, k);
    std::vector<double> f(n, 0.0);
    const double* kk = k.data();
    for_each_pair_sin(
        theta.data(), n, [&](std::size_t i) { f[i] = f[i] + 0.0 * kk[i * n + i]; },
        [&](std::size_t i, std::size_t j, double s_ij, double s_ji) {
            f[i] = f[i] + s_ij * kk[i * n + j];
            f[j] = f[j] + s_ji * kk[j * n + i];
        });
    return f;
}

std::vector<double> networked_kuramoto_jacobian(std::span<const double> theta,
                                                std::span<const double> k) {
    const std::size_t n = order_of(theta, k);
    std::vector<double> jac = result_buffer<double>(n, n), diag(n, 0.0);
    const double* kk = k.data();
    double* J = jac.data();
    for_each_pair_cos(theta.data(), n, plain_angle, no_row,
                      [&](std::size_t i, std::size_t j, double c) {
                          const double vij = c * kk[i * n + j], vji = c * kk[j * n + i];
                          J[i * n + j] = vij;
                          J[j * n + i] = vji;
                          diag[i] = diag[i] - vij;
                          diag[j] = diag[j] - vji;
                      });
    for (std::size_t j = 0; j < n; ++j) J[j * n + j] = diag[j];
    return jac;
}

// A phase lag breaks the pair symmetry ((−d) − α is not −(d − α)), so the
// Sakaguchi kernels evaluate every ordered pair.

std::vector<double> sakaguchi_force(std::span<const double> theta, std::span<const double> k,
                                    double frustration) {
    const std::size_t n = order_of(theta, k);
    std::vector<double> f(n);
    const double* th = theta.data();
    for (std::size_t j = 0; j < n; ++j) {
        const double tj = th[j];
        const double* row = k.data() + j * n;
        double acc = 0.0;
        for (std::size_t l = 0; l < j; ++l) acc = acc + std::sin((th[l] - tj) - frustration) * row[l];
        for (std::size_t l = j + 1; l < n; ++l)
            acc = acc + std::sin((th[l] - tj) - frustration) * row[l];
        f[j] = acc;
    }
    return f;
}

std::vector<double> sakaguchi_jacobian(std::span<const double> theta, std::span<const double> k,
                                       double frustration) {
    const std::size_t n = order_of(theta, k);
    std::vector<double> jac = result_buffer<double>(n, n);
    const double* th = theta.data();
    for (std::size_t j = 0; j < n; ++j) {
        const double tj = th[j];
        const double* row = k.data() + j * n;
        double* out = jac.data() + j * n;
        double d = 0.0;
        auto entry = [&](std::size_t l) {
            out[l] = std::cos((th[l] - tj) - frustration) * row[l];
            d = d - out[l];
        };
        for (std::size_t l = 0; l < j; ++l) entry(l);
        for (std::size_t l = j + 1; l < n; ++l) entry(l);
        out[j] = d;
    }
    return jac;
}

// ---------------------------------------------------------------- energy

double kuramoto_interaction_energy(std::span<const double> theta, std::span<const double> k) {
    const std::size_t n = order_of(theta, k);
    double acc = 0.0;
    for_each_cosine_row(theta.data(), n, [&](std::size_t j, const double* c) {
        const double* row = k.data() + j * n;
        for (std::size_t l = 0; l < n; ++l) acc = acc + c[l] * row[l];
    });
    return acc * -0.5;
}

std::vector<double> kuramoto_interaction_energy_gradient(std::span<const double> theta,
                                                         std::span<const double> k) {
    const std::size_t n = order_of(theta, k);
    std::vector<double> g(n, 0.0);
    const double* kk = k.data();
    for_each_pair_sin(
        theta.data(), n,
        [&](std::size_t i) { g[i] = g[i] + 0.0 * (kk[i * n + i] + kk[i * n + i]); },
        // The pair's other orientation: sin(θ_j − θ_i) for row j.
        [&](std::size_t i, std::size_t j, double s_ij, double s_ji) {
            const double kij = kk[i * n + j], kji = kk[j * n + i];
            g[i] = g[i] + s_ji * (kij + kji);
            g[j] = g[j] + s_ij * (kji + kij);
        });
    for (double& v : g) v = v * 0.5;
    return g;
}

std::vector<double> kuramoto_interaction_energy_hessian(std::span<const double> theta,
                                                        std::span<const double> k) {
    const std::size_t n = order_of(theta, k);
    std::vector<double> hess = result_buffer<double>(n, n), diag(n, 0.0);
    const double* kk = k.data();
    double* H = hess.data();
    for_each_pair_cos(theta.data(), n, plain_angle, no_row,
                      [&](std::size_t i, std::size_t j, double c) {
                          const double kij = kk[i * n + j], kji = kk[j * n + i];
                          const double hij = c * ((kij + kji) * -0.5);
                          const double hji = c * ((kji + kij) * -0.5);
                          H[i * n + j] = hij;
                          H[j * n + i] = hji;
                          diag[i] = diag[i] - hij;
                          diag[j] = diag[j] - hji;
                      });
    for (std::size_t j = 0; j < n; ++j) H[j * n + j] = diag[j];
    return hess;
}

// ---------------------------------------------------------------- mean field

namespace {

/// C and S of the angles φ_k = θ_k · m (m = 1 leaves θ_k exact), N ≥ 1,
/// with the cos φ_k and sin φ_k they were summed from: later passes over the
/// same angles read them instead of evaluating them again.
struct Moments {
    double n, c, s;  // N as float64, C and S
    std::vector<double> cos, sin;
};

Moments moments(std::span<const double> theta, double m = 1.0) {
    const std::size_t count = theta.size();
    Moments mo{static_cast<double>(count), 0.0, 0.0, std::vector<double>(count),
               std::vector<double>(count)};
    double sc = 0.0, ss = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        ::sincos(theta[k] * m, &mo.sin[k], &mo.cos[k]);
        sc = sc + mo.cos[k];
        ss = ss + mo.sin[k];
    }
    mo.c = sc / mo.n;
    mo.s = ss / mo.n;
    return mo;
}

/// F_j = force(moments, cos φ_j, sin φ_j) with φ_j = θ_j · m; empty for
/// N = 0.
template <class Force>
std::vector<double> mean_field(std::span<const double> theta, double m, Force&& force) {
    std::vector<double> f(theta.size());
    if (theta.empty()) return f;
    Moments mo = moments(theta, m);
    for (std::size_t j = 0; j < theta.size(); ++j) f[j] = force(mo, mo.cos[j], mo.sin[j]);
    return f;
}

/// J[j][j] = J[j][j] − diag(j) · b for each row, after the g · a entries.
template <class Diagonal>
void subtract_curvature(std::vector<double>& jac, std::size_t n, double b, Diagonal&& diag) {
    for (std::size_t j = 0; j < n; ++j) jac[j * n + j] = jac[j * n + j] - diag(j) * b;
}

/// The plain and Daido Jacobians: g = cos((θ_j − θ_l) · m) is symmetric and
/// 1 on the diagonal; h(j) = C · cos(θ_j · m) + S · sin(θ_j · m).
std::vector<double> harmonic_jacobian(std::span<const double> theta, double a, double b,
                                      double m) {
    const std::size_t n = theta.size();
    std::vector<double> jac = result_buffer<double>(n, n);
    if (n == 0) return jac;
    Moments mo = moments(theta, m);
    double* J = jac.data();
    for_each_pair_cos(
        theta.data(), n, [m](double d) { return d * m; },
        [&](std::size_t i) { J[i * n + i] = 1.0 * a; },
        [&](std::size_t i, std::size_t j, double c) {
            J[i * n + j] = c * a;
            J[j * n + i] = c * a;
        });
    subtract_curvature(jac, n, b, [&](std::size_t j) { return mo.c * mo.cos[j] + mo.s * mo.sin[j]; });
    return jac;
}

}  // namespace

std::vector<double> mean_field_force(std::span<const double> theta, double coupling) {
    return mean_field(theta, 1.0, [&](const Moments& mo, double cs, double sn) {
        return (cs * mo.s - sn * mo.c) * coupling;
    });
}

std::vector<double> mean_field_jacobian(std::span<const double> theta, double coupling) {
    const double n = static_cast<double>(theta.size());
    return harmonic_jacobian(theta, coupling / n, coupling, 1.0);
}

std::vector<double> sakaguchi_mean_field_force(std::span<const double> theta, double coupling,
                                               double frustration) {
    double sa, ca;
    ::sincos(frustration, &sa, &ca);
    return mean_field(theta, 1.0, [&](const Moments& mo, double cs, double sn) {
        return ((mo.s * cs - mo.c * sn) * ca - (mo.s * sn + mo.c * cs) * sa) * coupling;
    });
}

std::vector<double> sakaguchi_mean_field_jacobian(std::span<const double> theta,
                                                  double coupling, double frustration) {
    const std::size_t n = theta.size();
    std::vector<double> jac = result_buffer<double>(n, n);
    if (n == 0) return jac;
    Moments mo = moments(theta);
    const double a = coupling / mo.n;
    const double* th = theta.data();
    for (std::size_t j = 0; j < n; ++j) {
        double* row = jac.data() + j * n;
        for (std::size_t l = 0; l < n; ++l) row[l] = std::cos((th[j] - th[l]) + frustration) * a;
    }
    subtract_curvature(jac, n, coupling, [&](std::size_t j) {
        double sn, cs;
        ::sincos(th[j] + frustration, &sn, &cs);
        return mo.c * cs + mo.s * sn;
    });
    return jac;
}

std::vector<double> daido_mean_field_force(std::span<const double> theta, double coupling,
                                           double m) {
    return mean_field(theta, m, [&](const Moments& mo, double cs, double sn) {
        return (cs * mo.s - sn * mo.c) * coupling;
    });
}

std::vector<double> daido_mean_field_jacobian(std::span<const double> theta, double coupling,
                                              double m) {
    const double n = static_cast<double>(theta.size());
    return harmonic_jacobian(theta, (coupling * m) / n, coupling * m, m);
}

std::vector<double> triadic_mean_field_force(std::span<const double> theta, double coupling) {
    std::vector<double> f(theta.size());
    if (theta.empty()) return f;
    Moments mo = moments(theta);
    const double p = mo.c * mo.c - mo.s * mo.s;
    const double q = (mo.c + mo.c) * mo.s;
    for (std::size_t j = 0; j < theta.size(); ++j) {
        double sn, cs;
        ::sincos(theta[j] + theta[j], &sn, &cs);
        f[j] = (cs * q - sn * p) * coupling;
    }
    return f;
}

std::vector<double> triadic_mean_field_jacobian(std::span<const double> theta, double coupling) {
    const std::size_t n = theta.size();
    std::vector<double> jac = result_buffer<double>(n, n);
    if (n == 0) return jac;
    Moments mo = moments(theta);
    const double p = mo.c * mo.c - mo.s * mo.s;
    const double q = (mo.c + mo.c) * mo.s;
    const double two_k = coupling + coupling;
    const double a = two_k / mo.n;
    const double* th = theta.data();
    for (std::size_t j = 0; j < n; ++j) {
        double* row = jac.data() + j * n;
        const double twice = th[j] + th[j];
        for (std::size_t l = 0; l < n; ++l) {
            double sn, cs;
            ::sincos(twice - th[l], &sn, &cs);
            row[l] = (mo.c * cs + mo.s * sn) * a;
        }
    }
    subtract_curvature(jac, n, two_k, [&](std::size_t j) {
        double sn, cs;
        ::sincos(th[j] + th[j], &sn, &cs);
        return p * cs + q * sn;
    });
    return jac;
}

// ---------------------------------------------------------------- local

namespace {

/// cos θ_k and sin θ_k of every phase: 2N calls, all cosines first.
struct PhaseTable {
    std::vector<double> c, s;
};

PhaseTable phase_table(std::span<const double> theta) {
    PhaseTable t{std::vector<double>(theta.size()), std::vector<double>(theta.size())};
    for (std::size_t k = 0; k < theta.size(); ++k) t.c[k] = std::cos(theta[k]);
    for (std::size_t k = 0; k < theta.size(); ++k) t.s[k] = std::sin(theta[k]);
    return t;
}

/// node(j, A's row j, Zc, Zs, d) for each row j in ascending order.
template <class Node>
void for_each_node(const PhaseTable& t, std::span<const double> a, std::size_t n, Node&& node) {
    for (std::size_t j = 0; j < n; ++j) {
        const double* row = a.data() + j * n;
        double zc = 0.0, zs = 0.0, d = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double w = row[k];
            zc = zc + t.c[k] * w;
            zs = zs + t.s[k] * w;
            d = d + w;
        }
        node(j, row, zc, zs, d);
    }
}

}  // namespace

std::vector<double> local_order_parameter(std::span<const double> theta,
                                          std::span<const double> adjacency) {
    const std::size_t n = order_of(theta, adjacency);
    std::vector<double> r(n, 0.0);
    PhaseTable t = phase_table(theta);
    for_each_node(t, adjacency, n, [&](std::size_t j, const double*, double zc, double zs, double d) {
        if (d != 0.0) r[j] = std::sqrt(zs * zs + zc * zc) / d;
    });
    return r;
}

std::vector<double> local_mean_phase(std::span<const double> theta,
                                     std::span<const double> adjacency) {
    const std::size_t n = order_of(theta, adjacency);
    std::vector<double> psi(n, 0.0);
    PhaseTable t = phase_table(theta);
    for_each_node(t, adjacency, n, [&](std::size_t j, const double*, double zc, double zs, double) {
        if (zs * zs + zc * zc != 0.0) psi[j] = std::atan2(zs, zc);
    });
    return psi;
}

std::vector<double> local_order_parameter_jacobian(std::span<const double> theta,
                                                   std::span<const double> adjacency) {
    const std::size_t n = order_of(theta, adjacency);
    std::vector<double> jac = result_buffer<double>(n, n);
    PhaseTable t = phase_table(theta);
    for_each_node(t, adjacency, n, [&](std::size_t j, const double* row, double zc, double zs, double d) {
        const double p = std::sqrt(zs * zs + zc * zc) * d;
        if (p == 0.0) return;
        const double inv = 1.0 / p;
        double* out = jac.data() + j * n;
        for (std::size_t l = 0; l < n; ++l) out[l] = (t.c[l] * zs - t.s[l] * zc) * (row[l] * inv);
    });
    return jac;
}

std::vector<double> local_mean_phase_jacobian(std::span<const double> theta,
                                              std::span<const double> adjacency) {
    const std::size_t n = order_of(theta, adjacency);
    std::vector<double> jac = result_buffer<double>(n, n);
    PhaseTable t = phase_table(theta);
    for_each_node(t, adjacency, n, [&](std::size_t j, const double* row, double zc, double zs, double) {
        const double q = zs * zs + zc * zc;
        if (q == 0.0) return;
        const double inv = 1.0 / q;
        double* out = jac.data() + j * n;
        for (std::size_t l = 0; l < n; ++l) out[l] = (t.s[l] * zs + t.c[l] * zc) * (row[l] * inv);
    });
    return jac;
}

}  // namespace oqe::kuramoto_coupling

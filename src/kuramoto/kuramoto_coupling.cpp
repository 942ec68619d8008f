// Kuramoto coupling forces, Jacobians, interaction energies and local
// observables (contracts in the header).
#include "kuramoto/kuramoto_coupling.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "kuramoto/pair_kernel.hpp"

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

/// A table of the pair kernel for the n phases: S[j·n + l] = sin(θ_l − θ_j)
/// or C[j·n + l] = cos(θ_l − θ_j), one library call per unordered pair.
std::vector<double> sine_table(std::span<const double> theta) {
    std::vector<double> s = pair_kernel::pair_table(theta.size());
    pair_kernel::pair_sines(theta, theta.size(), s);
    return s;
}

std::vector<double> cosine_table(std::span<const double> theta) {
    std::vector<double> c = pair_kernel::pair_table(theta.size());
    pair_kernel::pair_cosines(theta, theta.size(), c);
    return c;
}

/// visit(j, l) for every entry of an n × n matrix: columns in blocks of
/// column_block ascending, within a block rows j ascending and then l
/// ascending. Each row's visits run in ascending l (one accumulator per row
/// keeps its order), while the transposed reads K[l][j] of a block stay
/// within a few cache lines.
constexpr std::size_t column_block = 64;

template <class Visit>
void for_each_entry_by_column_blocks(std::size_t n, Visit&& visit) {
    for (std::size_t l0 = 0; l0 < n; l0 += column_block) {
        const std::size_t l1 = std::min(n, l0 + column_block);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t l = l0; l < l1; ++l) visit(j, l);
    }
}

}  // namespace

// ---------------------------------------------------------------- networked

std::vector<double> networked_kuramoto_force(std::span<const double> theta,
                                             std::span<const double> k) {
    const std::size_t n = order_of(theta, k);
    std::vector<double> f(n), sines = pair_kernel::pair_table(n);
    pair_kernel::pair_sines_row_dot(theta, n, k, sines, f);
    return f;
}

std::vector<double> networked_kuramoto_jacobian(std::span<const double> theta,
                                                std::span<const double> k) {
    const std::size_t n = order_of(theta, k);
    // The cosine table becomes the Jacobian in place, row by row.
    std::vector<double> jac = cosine_table(theta);
    for (std::size_t j = 0; j < n; ++j) {
        double* row = jac.data() + j * n;
        const double* kj = k.data() + j * n;
        double d = 0.0;
        auto entry = [&](std::size_t l) {
            row[l] = row[l] * kj[l];
            d = d - row[l];
        };
        for (std::size_t l = 0; l < j; ++l) entry(l);
        for (std::size_t l = j + 1; l < n; ++l) entry(l);
        row[j] = d;
    }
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
    // cos(θ_j − θ_k) is C[j][k]: the cosine is even.
    const std::vector<double> c = cosine_table(theta);
    double acc = 0.0;
    for (std::size_t i = 0; i < n * n; ++i) acc = acc + c[i] * k[i];
    return acc * -0.5;
}

std::vector<double> kuramoto_interaction_energy_gradient(std::span<const double> theta,
                                                         std::span<const double> k) {
    const std::size_t n = order_of(theta, k);
    // sin(θ_j − θ_l) is −S[j][l]: the table is antisymmetric bit for bit.
    const std::vector<double> s = sine_table(theta);
    const double* kk = k.data();
    std::vector<double> g(n, 0.0);
    for_each_entry_by_column_blocks(n, [&](std::size_t j, std::size_t l) {
        g[j] = g[j] + -s[j * n + l] * (kk[j * n + l] + kk[l * n + j]);
    });
    for (double& v : g) v = v * 0.5;
    return g;
}

std::vector<double> kuramoto_interaction_energy_hessian(std::span<const double> theta,
                                                        std::span<const double> k) {
    const std::size_t n = order_of(theta, k);
    // The cosine table becomes the Hessian in place.
    std::vector<double> hess = cosine_table(theta), diag(n, 0.0);
    const double* kk = k.data();
    double* H = hess.data();
    for_each_entry_by_column_blocks(n, [&](std::size_t j, std::size_t l) {
        if (l == j) return;
        const double h = H[j * n + l] * ((kk[j * n + l] + kk[l * n + j]) * -0.5);
        H[j * n + l] = h;
        diag[j] = diag[j] - h;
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

/// The plain and Daido Jacobians from the pair kernel's table
/// g = cos((θ_l − θ_j) · m) = cos((θ_j − θ_l) · m), 1 on the diagonal,
/// turned into J in place; h(j) = C · cos(θ_j · m) + S · sin(θ_j · m).
std::vector<double> harmonic_jacobian(std::span<const double> theta, double a, double b,
                                      double m) {
    const std::size_t n = theta.size();
    std::vector<double> jac = pair_kernel::pair_table(n);
    if (n == 0) return jac;
    if (m == 1.0)
        pair_kernel::pair_cosines(theta, n, jac);
    else
        pair_kernel::pair_harmonic_cosines(theta, n, m, jac);
    Moments mo = moments(theta, m);
    for (double& v : jac) v = v * a;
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

namespace {

/// Row j of a local Jacobian stays zero unless p = denominator(Zc, Zs, d) is
/// non-zero; then, with inv = 1 / p,
/// J[j][l] = bracket(cos θ_l, sin θ_l, Zc, Zs) · (A[j][l] · inv).
template <class Denominator, class Bracket>
std::vector<double> local_jacobian(std::span<const double> theta,
                                   std::span<const double> adjacency, Denominator&& denominator,
                                   Bracket&& bracket) {
    const std::size_t n = order_of(theta, adjacency);
    std::vector<double> jac = result_buffer<double>(n, n);
    PhaseTable t = phase_table(theta);
    for_each_node(t, adjacency, n, [&](std::size_t j, const double* row, double zc, double zs, double d) {
        const double p = denominator(zc, zs, d);
        if (p == 0.0) return;
        const double inv = 1.0 / p;
        double* out = jac.data() + j * n;
        for (std::size_t l = 0; l < n; ++l) out[l] = bracket(t.c[l], t.s[l], zc, zs) * (row[l] * inv);
    });
    return jac;
}

}  // namespace

std::vector<double> local_order_parameter_jacobian(std::span<const double> theta,
                                                   std::span<const double> adjacency) {
    return local_jacobian(
        theta, adjacency,
        [](double zc, double zs, double d) { return std::sqrt(zs * zs + zc * zc) * d; },
        [](double c, double s, double zc, double zs) { return c * zs - s * zc; });
}

std::vector<double> local_mean_phase_jacobian(std::span<const double> theta,
                                              std::span<const double> adjacency) {
    return local_jacobian(
        theta, adjacency, [](double zc, double zs, double) { return zs * zs + zc * zc; },
        [](double c, double s, double zc, double zs) { return s * zs + c * zc; });
}

}  // namespace oqe::kuramoto_coupling

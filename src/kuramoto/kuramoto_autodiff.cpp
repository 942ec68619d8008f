// Euler and RK4 trajectories of the networked Kuramoto flow and their
// discrete adjoints (contracts in the header).
#include "kuramoto/kuramoto_autodiff.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "kuramoto/kuramoto_common.hpp"
#include "kuramoto/pair_kernel.hpp"

namespace oqe::kuramoto_autodiff {

using kuramoto_common::drive_trajectory;
using kuramoto_common::networked_force_into;
using pair_kernel::pair_table;

// Row i needs its terms j < i as well as j > i, in ascending j around the
// skipped diagonal and in one running sum: not the i < j pair order. The
// cosines come from the table, so the pair order of their calls is free.
void add_dt_jacobian_transpose_product(std::span<const double> cosines,
                                       std::span<const double> k_flat, std::size_t n,
                                       std::span<const double> v, std::span<double> out) {
    std::size_t nn;
    if (v.size() != n || out.size() != n || !checked_mul(n, n, nn) || k_flat.size() != nn ||
        cosines.size() != nn)
        panic("add_dt_jacobian_transpose_product: buffer lengths do not match n");
    double* o = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double vi = v[i];
        const double* c_row = cosines.data() + i * n;
        const double* k = k_flat.data() + i * n;
        double s = 0.0;
        auto term = [&](std::size_t j) {
            const double c = c_row[j] * k[j];
            o[j] = vi * c + o[j];
            s = s + c;
        };
        for (std::size_t j = 0; j < i; ++j) term(j);
        for (std::size_t j = i + 1; j < n; ++j) term(j);
        o[i] = o[i] - vi * s;
    }
}

void accumulate_coupling_gradient(std::span<const double> sines, std::span<const double> w,
                                  std::size_t n, std::span<double> grad) {
    std::size_t nn;
    if (w.size() != n || !checked_mul(n, n, nn) || sines.size() != nn || grad.size() != nn)
        panic("accumulate_coupling_gradient: buffer lengths do not match n");
    for (std::size_t i = 0; i < n; ++i) {
        const double wi = w[i];
        const double* s_row = sines.data() + i * n;
        double* g = grad.data() + i * n;
        for (std::size_t j = 0; j < n; ++j) g[j] = s_row[j] * wi + g[j];
    }
}

std::vector<double> kuramoto_euler_trajectory(std::span<const double> theta0,
                                              std::span<const double> omega,
                                              std::span<const double> k_flat, double dt,
                                              std::uint64_t n_steps) {
    const std::size_t n = theta0.size();
    if (omega.size() != n) panic("kuramoto_euler_trajectory: buffer lengths do not match n");
    std::vector<double> force(n);
    std::vector<double> sines = pair_table(n);
    return drive_trajectory(theta0, n_steps, [&](std::span<const double> prev, std::span<double> next) {
        const double* cur = prev.data();
        double* out = next.data();
        networked_force_into(prev, k_flat, n, force, sines);
        for (std::size_t i = 0; i < n; ++i) out[i] = cur[i] + (force[i] + omega[i]) * dt;
    });
}

namespace {

/// One RK4 stage: k = ω + F(x), then next = k · h + θ. `sines` is the n²
/// scratch of the force and holds x's sine table afterwards.
void rk4_stage(std::span<const double> x, std::span<const double> omega,
               std::span<const double> k_flat, std::size_t n, std::span<double> k, double h,
               const double* theta, double* next, std::span<double> sines) {
    networked_force_into(x, k_flat, n, k, sines);
    for (std::size_t i = 0; i < n; ++i) {
        k[i] = omega[i] + k[i];
        if (next != nullptr) next[i] = k[i] * h + theta[i];
    }
}

}  // namespace

std::vector<double> kuramoto_rk4_trajectory(std::span<const double> theta0,
                                            std::span<const double> omega,
                                            std::span<const double> k_flat, double dt,
                                            std::uint64_t n_steps) {
    const std::size_t n = theta0.size();
    if (omega.size() != n) panic("kuramoto_rk4_trajectory: buffer lengths do not match n");
    const double half = 0.5 * dt;
    const double sixth = dt / 6.0;  // a division, not a reciprocal product
    std::vector<double> k1(n), k2(n), k3(n), k4(n), x(n);
    std::vector<double> sines = pair_table(n);
    return drive_trajectory(theta0, n_steps, [&](std::span<const double> prev, std::span<double> next) {
        const double* cur = prev.data();
        double* out = next.data();
        rk4_stage(prev, omega, k_flat, n, k1, half, cur, x.data(), sines);
        rk4_stage(x, omega, k_flat, n, k2, half, cur, x.data(), sines);
        rk4_stage(x, omega, k_flat, n, k3, dt, cur, x.data(), sines);
        rk4_stage(x, omega, k_flat, n, k4, 0.0, cur, nullptr, sines);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = cur[i] + ((((k2[i] + k2[i]) + k1[i]) + (k3[i] + k3[i])) + k4[i]) * sixth;
    });
}

namespace {

/// The gradients' starting values: λ = cotangent, zero ω and K parts.
Gradients start_gradients(std::span<const double> cotangent, std::size_t n) {
    return {std::vector<double>(cotangent.begin(), cotangent.end()), std::vector<double>(n, 0.0),
            result_buffer<double>(n, n)};
}

/// Whether the adjoint's buffers have the lengths m rows of n values imply.
bool adjoint_lengths_match(std::span<const double> states, std::size_t m, std::size_t n,
                           std::span<const double> k_flat, std::span<const double> cotangent) {
    std::size_t nn, count;
    return checked_mul(n, n, nn) && checked_mul(m, n, count) && states.size() == count &&
           k_flat.size() == nn && cotangent.size() == n;
}

}  // namespace

// The pair terms of row i also need j < i (in ascending j around the
// diagonal, one running sum), so they read the step's tables rather than
// follow the i < j pair order.
Gradients kuramoto_euler_vjp(std::span<const double> states, std::size_t m, std::size_t n,
                             std::span<const double> k_flat, double dt,
                             std::span<const double> cotangent) {
    if (!adjoint_lengths_match(states, m, n, k_flat, cotangent))
        panic("kuramoto_euler_vjp: buffer lengths do not match n");
    Gradients g = start_gradients(cotangent, n);
    if (n == 0) return g;
    std::vector<double>& lam = g.theta0;
    std::vector<double> next(n);
    std::vector<double> sines = pair_table(n), cosines = pair_table(n);
    for (std::size_t s = m; s >= 1; --s) {
        pair_kernel::pair_sines_cosines(states.subspan((s - 1) * n, n), n, sines, cosines);
        next = lam;
        for (std::size_t i = 0; i < n; ++i) {
            const double li = lam[i];
            const double w = li * dt;
            g.omega[i] = w + g.omega[i];
            const double* k = k_flat.data() + i * n;
            const double* s_row = sines.data() + i * n;
            const double* c_row = cosines.data() + i * n;
            double* gk = g.coupling.data() + i * n;
            // The two passes over row i write disjoint accumulators, so
            // fusing them keeps every rounding.
            double sum = 0.0;
            auto term = [&](std::size_t j) {
                gk[j] = s_row[j] * w + gk[j];
                const double c = c_row[j] * k[j];
                next[j] = (dt * c) * li + next[j];
                sum = sum + c;
            };
            for (std::size_t j = 0; j < i; ++j) term(j);
            gk[i] = s_row[i] * w + gk[i];
            for (std::size_t j = i + 1; j < n; ++j) term(j);
            next[i] = next[i] - li * (sum * dt);
        }
        lam.swap(next);
    }
    return g;
}

Gradients kuramoto_rk4_vjp(std::span<const double> states, std::size_t m, std::size_t n,
                           std::span<const double> omega, std::span<const double> k_flat,
                           double dt, std::span<const double> cotangent) {
    if (!adjoint_lengths_match(states, m, n, k_flat, cotangent) || omega.size() != n)
        panic("kuramoto_rk4_vjp: buffer lengths do not match n");
    Gradients g = start_gradients(cotangent, n);
    if (n == 0) return g;
    const double half = 0.5 * dt;
    const double sixth = dt / 6.0;
    const double third = dt / 3.0;
    std::vector<double>& lam = g.theta0;
    std::vector<double> k(n), x2(n), x3(n), x4(n), a1(n), a2(n), a3(n), a4(n), next(n), u(n);
    // The four stage points' tables, filled once per step and read by the
    // recomputed forces, the transposed products and the coupling gradient.
    std::vector<double> sin1 = pair_table(n), sin2 = pair_table(n), sin3 = pair_table(n),
                        sin4 = pair_table(n);
    std::vector<double> cos1 = pair_table(n), cos2 = pair_table(n), cos3 = pair_table(n),
                        cos4 = pair_table(n);

    // The stage force from its sine table: k = ω + F(x), next = k · h + θ.
    auto stage = [&](const std::vector<double>& sines, double h, const double* th, double* out) {
        pair_kernel::pair_row_dot(sines, k_flat, n, k);
        for (std::size_t i = 0; i < n; ++i) {
            k[i] = omega[i] + k[i];
            out[i] = k[i] * h + th[i];
        }
    };
    // u = J(x)ᵀ a, then λ′ += u and, when given, a_prev += u · h.
    auto back_stage = [&](const std::vector<double>& cosines, const std::vector<double>& a,
                          std::vector<double>* prev, double h) {
        std::fill(u.begin(), u.end(), 0.0);
        add_dt_jacobian_transpose_product(cosines, k_flat, n, a, u);
        for (std::size_t i = 0; i < n; ++i) {
            next[i] = u[i] + next[i];
            if (prev != nullptr) (*prev)[i] = u[i] * h + (*prev)[i];
        }
    };

    for (std::size_t s = m; s >= 1; --s) {
        std::span<const double> th = states.subspan((s - 1) * n, n);
        pair_kernel::pair_sines_cosines(th, n, sin1, cos1);
        stage(sin1, half, th.data(), x2.data());
        pair_kernel::pair_sines_cosines(x2, n, sin2, cos2);
        stage(sin2, half, th.data(), x3.data());
        pair_kernel::pair_sines_cosines(x3, n, sin3, cos3);
        stage(sin3, dt, th.data(), x4.data());
        pair_kernel::pair_sines_cosines(x4, n, sin4, cos4);
        for (std::size_t i = 0; i < n; ++i) {
            a1[i] = lam[i] * sixth;
            a2[i] = lam[i] * third;
            a3[i] = lam[i] * third;
            a4[i] = lam[i] * sixth;
        }
        next = lam;
        back_stage(cos4, a4, &a3, dt);
        back_stage(cos3, a3, &a2, half);
        back_stage(cos2, a2, &a1, half);
        back_stage(cos1, a1, nullptr, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            g.omega[i] = (((a1[i] + a2[i]) + a3[i]) + a4[i]) + g.omega[i];
        accumulate_coupling_gradient(sin1, a1, n, g.coupling);
        accumulate_coupling_gradient(sin2, a2, n, g.coupling);
        accumulate_coupling_gradient(sin3, a3, n, g.coupling);
        accumulate_coupling_gradient(sin4, a4, n, g.coupling);
        lam.swap(next);
    }
    return g;
}

}  // namespace oqe::kuramoto_autodiff

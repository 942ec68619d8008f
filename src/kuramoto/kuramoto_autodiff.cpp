// Euler and RK4 trajectories of the networked Kuramoto flow and their
// discrete adjoints (contracts in the header).
#include "kuramoto/kuramoto_autodiff.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "kuramoto/kuramoto_common.hpp"

namespace oqe::kuramoto_autodiff {

using kuramoto_common::drive_trajectory;
using kuramoto_common::networked_force_into;

// Row i needs its terms j < i as well as j > i, in ascending j around the
// skipped diagonal and in one running sum: not the i < j pair order.
void add_dt_jacobian_transpose_product(std::span<const double> theta,
                                       std::span<const double> k_flat, std::size_t n,
                                       std::span<const double> v, std::span<double> out) {
    std::size_t nn;
    if (theta.size() != n || v.size() != n || out.size() != n || !checked_mul(n, n, nn) ||
        k_flat.size() != nn)
        panic("add_dt_jacobian_transpose_product: buffer lengths do not match n");
    const double* th = theta.data();
    double* o = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double ti = th[i];
        const double vi = v[i];
        const double* k = k_flat.data() + i * n;
        double s = 0.0;
        auto term = [&](std::size_t j) {
            double c = std::cos(th[j] - ti) * k[j];
            o[j] = vi * c + o[j];
            s = s + c;
        };
        for (std::size_t j = 0; j < i; ++j) term(j);
        for (std::size_t j = i + 1; j < n; ++j) term(j);
        o[i] = o[i] - vi * s;
    }
}

void accumulate_coupling_gradient(std::span<const double> theta, std::span<const double> w,
                                  std::size_t n, std::span<double> grad) {
    std::size_t nn;
    if (theta.size() != n || w.size() != n || !checked_mul(n, n, nn) || grad.size() != nn)
        panic("accumulate_coupling_gradient: buffer lengths do not match n");
    const double* th = theta.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double ti = th[i];
        const double wi = w[i];
        double* g = grad.data() + i * n;
        for (std::size_t j = 0; j < n; ++j) g[j] = std::sin(th[j] - ti) * wi + g[j];
    }
}

std::vector<double> kuramoto_euler_trajectory(std::span<const double> theta0,
                                              std::span<const double> omega,
                                              std::span<const double> k_flat, double dt,
                                              std::uint64_t n_steps) {
    const std::size_t n = theta0.size();
    if (omega.size() != n) panic("kuramoto_euler_trajectory: buffer lengths do not match n");
    std::vector<double> force(n);
    return drive_trajectory(theta0, n_steps, [&](std::span<const double> prev, std::span<double> next) {
        const double* cur = prev.data();
        double* out = next.data();
        networked_force_into(prev, k_flat, n, force);
        for (std::size_t i = 0; i < n; ++i) out[i] = cur[i] + (force[i] + omega[i]) * dt;
    });
}

namespace {

/// One RK4 stage: k = ω + F(x), then next = k · h + θ.
void rk4_stage(std::span<const double> x, std::span<const double> omega,
               std::span<const double> k_flat, std::size_t n, std::span<double> k, double h,
               const double* theta, double* next) {
    networked_force_into(x, k_flat, n, k);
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
    return drive_trajectory(theta0, n_steps, [&](std::span<const double> prev, std::span<double> next) {
        const double* cur = prev.data();
        double* out = next.data();
        rk4_stage(prev, omega, k_flat, n, k1, half, cur, x.data());
        rk4_stage(x, omega, k_flat, n, k2, half, cur, x.data());
        rk4_stage(x, omega, k_flat, n, k3, dt, cur, x.data());
        rk4_stage(x, omega, k_flat, n, k4, 0.0, cur, nullptr);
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
// diagonal, one running sum), so they do not follow the i < j pair order.
Gradients kuramoto_euler_vjp(std::span<const double> states, std::size_t m, std::size_t n,
                             std::span<const double> k_flat, double dt,
                             std::span<const double> cotangent) {
    if (!adjoint_lengths_match(states, m, n, k_flat, cotangent))
        panic("kuramoto_euler_vjp: buffer lengths do not match n");
    Gradients g = start_gradients(cotangent, n);
    if (n == 0) return g;
    std::vector<double>& lam = g.theta0;
    std::vector<double> next(n);
    for (std::size_t s = m; s >= 1; --s) {
        const double* th = states.data() + (s - 1) * n;
        next = lam;
        for (std::size_t i = 0; i < n; ++i) {
            const double ti = th[i];
            const double li = lam[i];
            const double w = li * dt;
            g.omega[i] = w + g.omega[i];
            const double* k = k_flat.data() + i * n;
            double* gk = g.coupling.data() + i * n;
            // Both passes over row i read the same differences; they write
            // disjoint accumulators, so fusing them keeps every rounding.
            double sum = 0.0;
            auto term = [&](std::size_t j) {
                const double d = th[j] - ti;
                gk[j] = std::sin(d) * w + gk[j];
                const double c = std::cos(d) * k[j];
                next[j] = (dt * c) * li + next[j];
                sum = sum + c;
            };
            for (std::size_t j = 0; j < i; ++j) term(j);
            gk[i] = std::sin(th[i] - ti) * w + gk[i];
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

    // u = J(x)ᵀ a, then λ′ += u and, when given, a_prev += u · h.
    auto back_stage = [&](std::span<const double> x, const std::vector<double>& a,
                          std::vector<double>* prev, double h) {
        std::fill(u.begin(), u.end(), 0.0);
        add_dt_jacobian_transpose_product(x, k_flat, n, a, u);
        for (std::size_t i = 0; i < n; ++i) {
            next[i] = u[i] + next[i];
            if (prev != nullptr) (*prev)[i] = u[i] * h + (*prev)[i];
        }
    };

    for (std::size_t s = m; s >= 1; --s) {
        std::span<const double> th = states.subspan((s - 1) * n, n);
        rk4_stage(th, omega, k_flat, n, k, half, th.data(), x2.data());
        rk4_stage(x2, omega, k_flat, n, k, half, th.data(), x3.data());
        rk4_stage(x3, omega, k_flat, n, k, dt, th.data(), x4.data());
        for (std::size_t i = 0; i < n; ++i) {
            a1[i] = lam[i] * sixth;
            a2[i] = lam[i] * third;
            a3[i] = lam[i] * third;
            a4[i] = lam[i] * sixth;
        }
        next = lam;
        back_stage(x4, a4, &a3, dt);
        back_stage(x3, a3, &a2, half);
        back_stage(x2, a2, &a1, half);
        back_stage(th, a1, nullptr, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            g.omega[i] = (((a1[i] + a2[i]) + a3[i]) + a4[i]) + g.omega[i];
        accumulate_coupling_gradient(th, a1, n, g.coupling);
        accumulate_coupling_gradient(x2, a2, n, g.coupling);
        accumulate_coupling_gradient(x3, a3, n, g.coupling);
        accumulate_coupling_gradient(x4, a4, n, g.coupling);
        lam.swap(next);
    }
    return g;
}

}  // namespace oqe::kuramoto_autodiff

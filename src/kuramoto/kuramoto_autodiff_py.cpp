// Fixed-step integrators of the networked Kuramoto flow
//     dθ_i/dt = ω_i + F_i(θ),  F_i(θ) = Σ_j K_ij sin(θ_j − θ_i),
// explicit Euler and classic RK4, and their exact discrete adjoints in
// reverse mode (gradients in θ₀, ω and K of a loss on the final state).
//
// Every product and sum is grouped as written here and nowhere contracted:
// the trajectories are reproducible bit for bit, and the adjoints round in
// their own groupings, which differ from the forward Jacobian's.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "frame/binding.hpp"
#include "core/sizes.hpp"
#include "kuramoto/kuramoto_common.hpp"

namespace oqe::kuramoto_autodiff {

using kuramoto_common::networked_force_into;

/// out += J(theta)ᵀ · v, with J_ij = K_ij cos(θ_j − θ_i) off the diagonal and
/// J_ii = −Σ_{j≠i} K_ij cos(θ_j − θ_i). Row i scatters into out[j] for
/// ascending j ≠ i while summing its weights from +0.0, then subtracts
/// v[i] · S from out[i]; each out[j] thus receives its terms in ascending i.
/// No dt is taken: callers fold the step size into v or into how they use
/// out. theta, v and out hold n values, k_flat the n² couplings row-major.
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

/// grad[i·n + j] += sin(theta[j] − theta[i]) · w[i] for every i and j, the
/// diagonal included, i then j ascending.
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

namespace {

/// Element count of a rows × cols float64 result. MemoryError when the count
/// or the byte size NumPy computes for that shape (zero dimensions left
/// out) does not fit in the address space.
std::size_t result_elements(std::size_t rows, std::size_t cols) {
    constexpr std::size_t max_bytes = static_cast<std::size_t>(PTRDIFF_MAX);
    std::size_t count, bytes = sizeof(double);
    if (!checked_mul(rows, cols, count)) throw std::bad_alloc();
    for (std::size_t d : {rows, cols})
        if (d != 0 && (!checked_mul(bytes, d, bytes) || bytes > max_bytes)) throw std::bad_alloc();
    return count;
}

std::span<const double> row_span(std::span<const double> buf, std::size_t r, std::size_t n) {
    return buf.subspan(r * n, n);
}

/// n_steps + 1 rows; MemoryError when that does not fit.
std::size_t trajectory_rows(std::uint64_t n_steps) {
    std::size_t rows;
    if (!checked_add(n_steps, 1, rows)) throw std::bad_alloc();
    return rows;
}

/// A zeroed rows × n trajectory whose row 0 is theta0.
std::vector<double> start_trajectory(std::span<const double> theta0, std::size_t rows) {
    std::vector<double> traj(result_elements(rows, theta0.size()), 0.0);
    if (!traj.empty()) std::copy(theta0.begin(), theta0.end(), traj.begin());
    return traj;
}

}  // namespace

/// The (n_steps + 1) × n Euler trajectory, row-major, row 0 = theta0:
/// θ_{s} = θ_{s−1} + (F(θ_{s−1}) + ω) · dt.
std::vector<double> kuramoto_euler_trajectory(std::span<const double> theta0,
                                              std::span<const double> omega,
                                              std::span<const double> k_flat, double dt,
                                              std::uint64_t n_steps) {
    const std::size_t n = theta0.size();
    const std::size_t rows = trajectory_rows(n_steps);
    std::vector<double> traj = start_trajectory(theta0, rows);
    if (n == 0) return traj;
    std::vector<double> force(n);
    for (std::size_t s = 1; s < rows; ++s) {
        const double* cur = traj.data() + (s - 1) * n;
        double* next = traj.data() + s * n;
        networked_force_into({cur, n}, k_flat, n, force);
        for (std::size_t i = 0; i < n; ++i) next[i] = cur[i] + (force[i] + omega[i]) * dt;
    }
    return traj;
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

/// The (n_steps + 1) × n classic RK4 trajectory, row-major, row 0 = theta0.
std::vector<double> kuramoto_rk4_trajectory(std::span<const double> theta0,
                                            std::span<const double> omega,
                                            std::span<const double> k_flat, double dt,
                                            std::uint64_t n_steps) {
    const std::size_t n = theta0.size();
    const std::size_t rows = trajectory_rows(n_steps);
    std::vector<double> traj = start_trajectory(theta0, rows);
    if (n == 0) return traj;
    const double half = 0.5 * dt;
    const double sixth = dt / 6.0;  // a division, not a reciprocal product
    std::vector<double> k1(n), k2(n), k3(n), k4(n), x(n);
    for (std::size_t s = 1; s < rows; ++s) {
        const double* cur = traj.data() + (s - 1) * n;
        double* next = traj.data() + s * n;
        rk4_stage({cur, n}, omega, k_flat, n, k1, half, cur, x.data());
        rk4_stage(x, omega, k_flat, n, k2, half, cur, x.data());
        rk4_stage(x, omega, k_flat, n, k3, dt, cur, x.data());
        rk4_stage(x, omega, k_flat, n, k4, 0.0, cur, nullptr);
        for (std::size_t i = 0; i < n; ++i)
            next[i] = cur[i] + ((((k2[i] + k2[i]) + k1[i]) + (k3[i] + k3[i])) + k4[i]) * sixth;
    }
    return traj;
}

/// (∂L/∂θ₀, ∂L/∂ω, ∂L/∂K row-major) of a loss on the final state.
struct Gradients {
    std::vector<double> theta0;
    std::vector<double> omega;
    std::vector<double> coupling;
};

/// Adjoint of the Euler trajectory. states holds the m rows θ_0 … θ_{m−1}
/// (n values each, row-major) from which the m steps started.
Gradients kuramoto_euler_vjp(std::span<const double> states, std::size_t m, std::size_t n,
                             std::span<const double> k_flat, double dt,
                             std::span<const double> cotangent) {
    std::size_t nn, count;
    if (!checked_mul(n, n, nn) || !checked_mul(m, n, count) || states.size() != count ||
        k_flat.size() != nn || cotangent.size() != n)
        panic("kuramoto_euler_vjp: buffer lengths do not match n");
    Gradients g{std::vector<double>(cotangent.begin(), cotangent.end()),
                std::vector<double>(n, 0.0), std::vector<double>(nn, 0.0)};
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

/// Adjoint of the RK4 trajectory: per step the stages are recomputed from
/// the stored row with the forward arithmetic, then the stage cotangents run
/// back from stage 4 to stage 1.
Gradients kuramoto_rk4_vjp(std::span<const double> states, std::size_t m, std::size_t n,
                           std::span<const double> omega, std::span<const double> k_flat,
                           double dt, std::span<const double> cotangent) {
    std::size_t nn, count;
    if (!checked_mul(n, n, nn) || !checked_mul(m, n, count) || states.size() != count ||
        omega.size() != n || k_flat.size() != nn || cotangent.size() != n)
        panic("kuramoto_rk4_vjp: buffer lengths do not match n");
    Gradients g{std::vector<double>(cotangent.begin(), cotangent.end()),
                std::vector<double>(n, 0.0), std::vector<double>(nn, 0.0)};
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
        std::span<const double> th = row_span(states, s - 1, n);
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

namespace {

using kuramoto_common::validate_phase_vector;

/// Copies the first `rows` rows of a 2-D array in logical row-major order:
/// a C-contiguous array as one block, any other layout (Fortran, transposed,
/// negative or zero strides, unaligned) element by element through its strides.
std::vector<double> copy_row_major(const ArrayF64_2& a, std::size_t rows) {
    const std::size_t cols = a.dim(1);
    std::size_t count;
    if (rows > a.dim(0) || !checked_mul(rows, cols, count)) panic("row copy exceeds the array");
    std::vector<double> out(count);
    if (count == 0) return out;
    if (a.flags() & NPY_ARRAY_C_CONTIGUOUS) {
        std::memcpy(out.data(), a.bytes(), count * sizeof(double));
        return out;
    }
    auto view = a.strided();
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) out[i * cols + j] = view(i, j);
    return out;
}

void check_coupling_shape(const ArrayF64_2& coupling, std::size_t n) {
    if (coupling.dim(0) != n || coupling.dim(1) != n)
        fail("coupling must have shape ({}, {0}), got {}", n,
             format("[{}, {}]", coupling.dim(0), coupling.dim(1)));
}

/// The checks shared by both forward trajectories, in their order; returns
/// (theta0, omega).
std::pair<std::span<const double>, std::span<const double>> checked_forward_inputs(
    const ArrayF64& theta0, const ArrayF64& omega, const ArrayF64_2& coupling,
    std::int64_t n_steps) {
    auto th = validate_phase_vector(theta0, "theta0");
    auto om = validate_phase_vector(omega, "omega");
    const std::size_t n = th.size();
    if (om.size() != n) fail("omega must have shape ({},), got ({},)", n, om.size());
    check_coupling_shape(coupling, n);
    if (n_steps < 0) fail("n_steps must be non-negative, got {}", n_steps);
    return {th, om};
}

NdArray<double> py_kuramoto_euler_trajectory(const ArrayF64& theta0, const ArrayF64& omega,
                                             const ArrayF64_2& coupling, double dt,
                                             std::int64_t n_steps) {
    auto [th, om] = checked_forward_inputs(theta0, omega, coupling, n_steps);
    const std::size_t n = th.size();
    auto k_flat = copy_row_major(coupling, n);
    auto steps = static_cast<std::uint64_t>(n_steps);
    auto traj = kuramoto_euler_trajectory(th, om, k_flat, dt, steps);
    return array2<double>(std::move(traj), steps + 1, n);
}

NdArray<double> py_kuramoto_rk4_trajectory(const ArrayF64& theta0, const ArrayF64& omega,
                                           const ArrayF64_2& coupling, double dt,
                                           std::int64_t n_steps) {
    auto [th, om] = checked_forward_inputs(theta0, omega, coupling, n_steps);
    const std::size_t n = th.size();
    auto k_flat = copy_row_major(coupling, n);
    auto steps = static_cast<std::uint64_t>(n_steps);
    auto traj = kuramoto_rk4_trajectory(th, om, k_flat, dt, steps);
    return array2<double>(std::move(traj), steps + 1, n);
}

std::span<const double> checked_cotangent(const ArrayF64& cotangent, std::size_t n) {
    auto ct = validate_phase_vector(cotangent, "cotangent");
    if (ct.size() != n) fail("cotangent must have shape ({},), got ({},)", n, ct.size());
    return ct;
}

/// A trajectory without rows has no initial state to differentiate.
std::size_t checked_step_count(const ArrayF64_2& trajectory) {
    if (trajectory.dim(0) == 0) fail("trajectory must have at least one row, got shape [0, {}]",
                                     trajectory.dim(1));
    return trajectory.dim(0) - 1;
}

using GradientTuple = std::tuple<NdArray<double>, NdArray<double>, NdArray<double>>;

GradientTuple to_result(Gradients&& g, std::size_t n) {
    return {array1<double>(std::move(g.theta0)), array1<double>(std::move(g.omega)),
            array2<double>(std::move(g.coupling), n, n)};
}

GradientTuple py_kuramoto_euler_vjp(const ArrayF64_2& trajectory, const ArrayF64_2& coupling,
                                    double dt, const ArrayF64& cotangent) {
    const std::size_t n = trajectory.dim(1);
    check_coupling_shape(coupling, n);
    auto ct = checked_cotangent(cotangent, n);
    const std::size_t m = checked_step_count(trajectory);
    auto states = copy_row_major(trajectory, m);
    auto k_flat = copy_row_major(coupling, n);
    return to_result(kuramoto_euler_vjp(states, m, n, k_flat, dt, ct), n);
}

GradientTuple py_kuramoto_rk4_vjp(const ArrayF64_2& trajectory, const ArrayF64& omega,
                                  const ArrayF64_2& coupling, double dt,
                                  const ArrayF64& cotangent) {
    const std::size_t n = trajectory.dim(1);
    auto om = validate_phase_vector(omega, "omega");
    if (om.size() != n) fail("omega must have shape ({},), got ({},)", n, om.size());
    check_coupling_shape(coupling, n);
    auto ct = checked_cotangent(cotangent, n);
    const std::size_t m = checked_step_count(trajectory);
    auto states = copy_row_major(trajectory, m);
    auto k_flat = copy_row_major(coupling, n);
    return to_result(kuramoto_rk4_vjp(states, m, n, om, k_flat, dt, ct), n);
}

}  // namespace

OQE_FUNCTION(kuramoto_euler_trajectory, "(theta0, omega, coupling, dt, n_steps)",
             py_kuramoto_euler_trajectory,
             "Compute the forward networked-Kuramoto Euler trajectory θ_{n+1} = θ_n + dt (ω + F(θ_n)).\n"
             "F_j(θ) = Σ_k K_jk sin(θ_k − θ_j). Returns the (n_steps + 1, N) phase trajectory, row 0 being\n"
             "the initial state.");

OQE_FUNCTION(kuramoto_euler_vjp, "(trajectory, coupling, dt, cotangent)", py_kuramoto_euler_vjp,
             "Compute the reverse-mode adjoint of the networked-Kuramoto Euler integrator.\n"
             "\n"
             "Given the forward ``trajectory`` and a cotangent λ_N = ∂L/∂θ_N on the final state, returns\n"
             "(∂L/∂θ₀, ∂L/∂ω, ∂L/∂K) via λ_n = λ_{n+1} + dt J(θ_n)ᵀ λ_{n+1}, with the per-step\n"
             "∂L/∂ω and ∂L/∂K accumulations.");

OQE_FUNCTION(kuramoto_rk4_trajectory, "(theta0, omega, coupling, dt, n_steps)",
             py_kuramoto_rk4_trajectory,
             "Compute the forward networked-Kuramoto RK4 trajectory θ_{n+1} = θ_n + (dt/6)(k1+2k2+2k3+k4).\n"
             "Classical fourth-order Runge–Kutta of θ̇ = ω + F(θ). Returns the (n_steps + 1, N) trajectory.");

OQE_FUNCTION(kuramoto_rk4_vjp, "(trajectory, omega, coupling, dt, cotangent)", py_kuramoto_rk4_vjp,
             "Compute the reverse-mode adjoint of the networked-Kuramoto RK4 integrator.\n"
             "\n"
             "Backpropagates the terminal cotangent through each step's four RK4 stages (recomputed from\n"
             "the stored trajectory) and returns (∂L/∂θ₀, ∂L/∂ω, ∂L/∂K).");

}  // namespace oqe::kuramoto_autodiff

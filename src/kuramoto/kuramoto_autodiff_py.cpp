// Python bindings of the networked Kuramoto Euler and RK4 trajectories and
// their adjoints. Each wrapper checks its arguments in the fixed order
// below, reads the 2-D operands in logical order whatever their layout,
// calls the kernel and returns float64 arrays.
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "core/strided.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "kuramoto/kuramoto_autodiff.hpp"

namespace oqe::kuramoto_autodiff {

namespace {

using validation::validate_finite_vector;

// Requires a square N × N coupling whose side matches the phase count; the message's {0} repeats
// n, so N = 3 with a 3 × 4 matrix reports shape (3, 3), got [3, 4].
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
    // The checks run in a fixed order, so when several arguments are bad, the first failing one
    // here is the one reported: theta0, then omega, then the omega length, the coupling shape and
    // n_steps.
    auto th = validate_finite_vector(theta0, "theta0");
    auto om = validate_finite_vector(omega, "omega");
    // N comes from theta0 alone; every other operand is checked against it.
    const std::size_t n = th.size();
    if (om.size() != n) fail("omega must have shape ({},), got ({},)", n, om.size());
    check_coupling_shape(coupling, n);
    // Zero steps is allowed and yields the single-row trajectory holding theta0.
    if (n_steps < 0) fail("n_steps must be non-negative, got {}", n_steps);
    return {th, om};
}

using TrajectoryKernel = std::vector<double> (*)(std::span<const double>, std::span<const double>,
                                                 std::span<const double>, double, std::uint64_t);

/// Both forward trajectories: checks, then the kernel on the coupling rows.
NdArray<double> forward_trajectory(TrajectoryKernel kernel, const ArrayF64& theta0,
                                   const ArrayF64& omega, const ArrayF64_2& coupling, double dt,
                                   std::int64_t n_steps) {
    auto [th, om] = checked_forward_inputs(theta0, omega, coupling, n_steps);
    auto k = validation::read_rows(coupling);
    // The cast cannot wrap because negative counts were refused above.
    auto steps = static_cast<std::uint64_t>(n_steps);
    // The kernel's flat row-major result is shaped into steps + 1 rows of N, e.g. n_steps = 3 with
    // N = 2 gives 4 × 2 from 8 values.
    return array2<double>(kernel(th, om, k.all(), dt, steps), steps + 1, th.size());
}

NdArray<double> py_kuramoto_euler_trajectory(const ArrayF64& theta0, const ArrayF64& omega,
                                             const ArrayF64_2& coupling, double dt,
                                             std::int64_t n_steps) {
    // Both entry points share one wrapper and differ only in the kernel pointer, so their checks
    // and shapes stay identical.
    return forward_trajectory(kuramoto_euler_trajectory, theta0, omega, coupling, dt, n_steps);
}

NdArray<double> py_kuramoto_rk4_trajectory(const ArrayF64& theta0, const ArrayF64& omega,
                                           const ArrayF64_2& coupling, double dt,
                                           std::int64_t n_steps) {
    return forward_trajectory(kuramoto_rk4_trajectory, theta0, omega, coupling, dt, n_steps);
}

// Used only by the adjoints: the cotangent must be finite and hold one value per phase of the
// final state.
std::span<const double> checked_cotangent(const ArrayF64& cotangent, std::size_t n) {
    auto ct = validate_finite_vector(cotangent, "cotangent");
    if (ct.size() != n) fail("cotangent must have shape ({},), got ({},)", n, ct.size());
    return ct;
}

/// A trajectory without rows has no initial state to differentiate.
std::size_t checked_step_count(const ArrayF64_2& trajectory) {
    // Refusing an empty trajectory keeps dim(0) − 1 from wrapping to the largest size_t.
    if (trajectory.dim(0) == 0) fail("trajectory must have at least one row, got shape [0, {}]",
                                     trajectory.dim(1));
    // The step count is the row count minus one, e.g. 5 rows give 4 steps and a single row gives
    // 0.
    return trajectory.dim(0) - 1;
}

using GradientTuple = std::tuple<NdArray<double>, NdArray<double>, NdArray<double>>;

// The gradients are moved into the result arrays, and the flat coupling gradient is reshaped to n
// × n.
GradientTuple to_result(Gradients&& g, std::size_t n) {
    return {array1<double>(std::move(g.theta0)), array1<double>(std::move(g.omega)),
            array2<double>(std::move(g.coupling), n, n)};
}

GradientTuple py_kuramoto_euler_vjp(const ArrayF64_2& trajectory, const ArrayF64_2& coupling,
                                    double dt, const ArrayF64& cotangent) {
    // In the adjoints N is the trajectory's column count, since no theta0 is passed; the coupling
    // and cotangent are checked against it before the row count.
    const std::size_t n = trajectory.dim(1);
    check_coupling_shape(coupling, n);
    auto ct = checked_cotangent(cotangent, n);
    const std::size_t m = checked_step_count(trajectory);
    // The stored states are read through the strided view, so a transposed or sliced trajectory
    // gives the same rows as a contiguous one.
    auto states = read_rows(trajectory.strided(), m);
    auto k = validation::read_rows(coupling);
    return to_result(kuramoto_euler_vjp(states.all(), m, n, k.all(), dt, ct), n);
}

// Unlike the Euler adjoint, this one takes omega: its RK4 stages are recomputed from the stored
// states and include ω, while the Euler step's transposed Jacobian does not.
GradientTuple py_kuramoto_rk4_vjp(const ArrayF64_2& trajectory, const ArrayF64& omega,
                                  const ArrayF64_2& coupling, double dt,
                                  const ArrayF64& cotangent) {
    const std::size_t n = trajectory.dim(1);
    auto om = validate_finite_vector(omega, "omega");
    // The omega length check reuses the forward wrapper's message, with N taken from the
    // trajectory.
    if (om.size() != n) fail("omega must have shape ({},), got ({},)", n, om.size());
    check_coupling_shape(coupling, n);
    auto ct = checked_cotangent(cotangent, n);
    const std::size_t m = checked_step_count(trajectory);
    auto states = read_rows(trajectory.strided(), m);
    auto k = validation::read_rows(coupling);
    // The kernel receives m and n explicitly next to the flat states, so it never infers the shape
    // from the span length.
    return to_result(kuramoto_rk4_vjp(states.all(), m, n, om, k.all(), dt, ct), n);
}

}  // namespace

OQE_FUNCTION(kuramoto_euler_trajectory, "(theta0, omega, coupling, dt, n_steps)",
             py_kuramoto_euler_trajectory,
             "Compute the forward networked-Kuramoto Euler trajectory θ_{n+1} = θ_n + dt (ω + F(θ_n)).\n"
             "F_j(θ) = Σ_k K_jk sin(θ_k − θ_j). Returns the (n_steps + 1, N) phase trajectory, row 0 being\n"
             "the initial state.");

// The docstring's recursion has no ω term, which is why this signature omits omega.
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

// The signature string lists omega between trajectory and coupling, matching py_kuramoto_rk4_vjp's
// parameter order.
OQE_FUNCTION(kuramoto_rk4_vjp, "(trajectory, omega, coupling, dt, cotangent)", py_kuramoto_rk4_vjp,
             "Compute the reverse-mode adjoint of the networked-Kuramoto RK4 integrator.\n"
             "\n"
             "Backpropagates the terminal cotangent through each step's four RK4 stages (recomputed from\n"
             "the stored trajectory) and returns (∂L/∂θ₀, ∂L/∂ω, ∂L/∂K).");

}  // namespace oqe::kuramoto_autodiff

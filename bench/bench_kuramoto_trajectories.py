"""Networked Kuramoto Euler/RK4 trajectories and their adjoints against the
NumPy code a user would otherwise write (vectorised per step), in one run.

Prints numpy_time / our_time for each function and size, and our time over
the sine floor: the bare cost of the scalar libm sin/cos calls the kernels
make (one per unordered pair: N(N − 1)/2 sines per force evaluation, and per
adjoint stage point N(N − 1)/2 joint sine-cosines, counted as a sine plus a
cosine), measured with np.sin/np.cos on the trajectory's own phase
differences. NumPy's float64 sin/cos are checked to be the C library's
before that figure is trusted.

Targets: >= 3x NumPy at N = 16, >= 1.2x at N = 256, and at N = 256 within
1.3x of the sine floor.

    PYTHONPATH=build/dev python bench/bench_kuramoto_trajectories.py [--quick]
"""

import math
import sys
import timeit

import numpy as np

import orvane_quantum_engine as oqe

STEPS = 1000
SIZES = (16, 64, 256)
DT = 0.01


def best(fn, repeat):
    # Min of the repeats: the first, cold run never wins.
    return min(timeit.repeat(fn, number=1, repeat=repeat))


# ------------------------------------------------------------ NumPy versions

def np_force(th, k):
    return (k * np.sin(th[None, :] - th[:, None])).sum(axis=1)


def np_euler(theta0, omega, k, dt, n_steps):
    traj = np.empty((n_steps + 1, theta0.size))
    traj[0] = theta = theta0
    for s in range(1, n_steps + 1):
        theta = theta + dt * (omega + np_force(theta, k))
        traj[s] = theta
    return traj


def np_rk4(theta0, omega, k, dt, n_steps):
    traj = np.empty((n_steps + 1, theta0.size))
    traj[0] = theta = theta0
    for s in range(1, n_steps + 1):
        k1 = omega + np_force(theta, k)
        k2 = omega + np_force(theta + 0.5 * dt * k1, k)
        k3 = omega + np_force(theta + 0.5 * dt * k2, k)
        k4 = omega + np_force(theta + dt * k3, k)
        theta = theta + dt / 6.0 * (k1 + 2 * k2 + 2 * k3 + k4)
        traj[s] = theta
    return traj


def np_jacobian(th, k):
    jac = k * np.cos(th[None, :] - th[:, None])
    np.fill_diagonal(jac, 0.0)
    np.fill_diagonal(jac, -jac.sum(axis=1))
    return jac


def np_euler_vjp(traj, k, dt, cot):
    lam = cot.copy()
    g_omega = np.zeros_like(lam)
    g_k = np.zeros_like(k)
    for s in range(traj.shape[0] - 1, 0, -1):
        th = traj[s - 1]
        w = dt * lam
        g_omega += w
        g_k += w[:, None] * np.sin(th[None, :] - th[:, None])
        lam = lam + dt * (np_jacobian(th, k).T @ lam)
    return lam, g_omega, g_k


def np_rk4_vjp(traj, omega, k, dt, cot):
    lam = cot.copy()
    g_omega = np.zeros_like(lam)
    g_k = np.zeros_like(k)
    for s in range(traj.shape[0] - 1, 0, -1):
        th = traj[s - 1]
        k1 = omega + np_force(th, k)
        x2 = th + 0.5 * dt * k1
        k2 = omega + np_force(x2, k)
        x3 = th + 0.5 * dt * k2
        k3 = omega + np_force(x3, k)
        x4 = th + dt * k3
        a4 = dt / 6.0 * lam
        a3 = dt / 3.0 * lam
        a2 = dt / 3.0 * lam
        a1 = dt / 6.0 * lam
        u4 = np_jacobian(x4, k).T @ a4
        a3 = a3 + dt * u4
        u3 = np_jacobian(x3, k).T @ a3
        a2 = a2 + 0.5 * dt * u3
        u2 = np_jacobian(x2, k).T @ a2
        a1 = a1 + 0.5 * dt * u2
        u1 = np_jacobian(th, k).T @ a1
        lam = lam + u1 + u2 + u3 + u4
        g_omega += a1 + a2 + a3 + a4
        for x, a in ((th, a1), (x2, a2), (x3, a3), (x4, a4)):
            g_k += a[:, None] * np.sin(x[None, :] - x[:, None])
    return lam, g_omega, g_k


# ---------------------------------------------------------------- sine floor

def libm_is_numpy():
    x = np.random.default_rng(7).uniform(-20.0, 20.0, 20000)
    return (np.sin(x).tolist() == [math.sin(v) for v in x.tolist()]
            and np.cos(x).tolist() == [math.cos(v) for v in x.tolist()])


def libm_cost(traj, fn, repeat):
    """Seconds per libm call of fn over the phase differences θ_j − θ_i of
    every row, in the order the kernels visit them (row by row, i then j)."""
    n = traj.shape[1]
    chunk = max(1, (1 << 20) // (n * n))
    total = 0.0
    for start in range(0, traj.shape[0], chunk):
        block = traj[start:start + chunk]
        diffs = block[:, None, :] - block[:, :, None]
        out = np.empty_like(diffs)
        total += best(lambda: fn(diffs, out=out), repeat)
    return total / (traj.shape[0] * n * n)


def main():
    quick = "--quick" in sys.argv
    steps = 100 if quick else STEPS
    if not libm_is_numpy():
        print("warning: NumPy's float64 sin/cos are not the C library's; the floor is approximate")
    print(f"{steps} steps, dt = {DT}; ratio = numpy_time / our_time; "
          "floor = our_time / (libm sin/cos time of the same calls)")
    print(f"{'function':<28}{'N':>6}{'ours [ms]':>12}{'numpy [ms]':>12}{'ratio':>8}"
          f"{'floor [ms]':>12}{'x floor':>9}")
    rng = np.random.default_rng(2026)
    for n in SIZES:
        repeat = 5 if n <= 64 else 3
        theta = rng.uniform(-np.pi, np.pi, n)
        omega = rng.normal(0.0, 1.0, n)
        k = rng.normal(1.0, 0.5, (n, n)) / n
        e_traj = oqe.kuramoto_euler_trajectory(theta, omega, k, DT, steps)
        r_traj = oqe.kuramoto_rk4_trajectory(theta, omega, k, DT, steps)
        np.testing.assert_allclose(np_euler(theta, omega, k, DT, steps), e_traj, atol=1e-9)
        np.testing.assert_allclose(np_rk4(theta, omega, k, DT, steps), r_traj, atol=1e-9)
        cot = rng.normal(size=n)
        for ours, theirs in ((oqe.kuramoto_euler_vjp(e_traj, k, DT, cot),
                              np_euler_vjp(e_traj, k, DT, cot)),
                             (oqe.kuramoto_rk4_vjp(r_traj, omega, k, DT, cot),
                              np_rk4_vjp(r_traj, omega, k, DT, cot))):
            for a, b in zip(ours, theirs):
                np.testing.assert_allclose(a, b, rtol=1e-9, atol=1e-11)

        # Per step and state: one sine, or one sine and one cosine, per
        # unordered pair.
        t_sin = libm_cost(r_traj, np.sin, repeat) * n * (n - 1) / 2
        t_cos = libm_cost(r_traj, np.cos, repeat) * n * (n - 1) / 2
        cases = [
            ("kuramoto_euler_trajectory",
             lambda: oqe.kuramoto_euler_trajectory(theta, omega, k, DT, steps),
             lambda: np_euler(theta, omega, k, DT, steps), t_sin),
            ("kuramoto_rk4_trajectory",
             lambda: oqe.kuramoto_rk4_trajectory(theta, omega, k, DT, steps),
             lambda: np_rk4(theta, omega, k, DT, steps), 4 * t_sin),
            ("kuramoto_euler_vjp",
             lambda: oqe.kuramoto_euler_vjp(e_traj, k, DT, cot),
             lambda: np_euler_vjp(e_traj, k, DT, cot), t_sin + t_cos),
            ("kuramoto_rk4_vjp",
             lambda: oqe.kuramoto_rk4_vjp(r_traj, omega, k, DT, cot),
             lambda: np_rk4_vjp(r_traj, omega, k, DT, cot), 4 * (t_sin + t_cos)),
        ]
        for name, ours, theirs, floor_step in cases:
            t_ours = best(ours, repeat)
            t_np = best(theirs, repeat)
            floor = floor_step * steps
            print(f"{name:<28}{n:>6}{t_ours * 1e3:>12.2f}{t_np * 1e3:>12.2f}"
                  f"{t_np / t_ours:>8.2f}{floor * 1e3:>12.2f}{t_ours / floor:>9.2f}")


if __name__ == "__main__":
    main()

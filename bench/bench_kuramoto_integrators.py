"""Noisy, adaptive, delayed and inertial Kuramoto integrators against what a
user would otherwise write, on the same problem, in one run: scipy's
solve_ivp (RK45, the same Dormand–Prince 5(4) pair, same tolerances) for the
adaptive integrator, and a NumPy loop vectorised per step for the fixed-step
ones. Each pair of results is checked to agree before it is timed.

Prints reference_time / our_time. Targets: adaptive >= 20x solve_ivp at
N = 16; fixed-step >= 3x NumPy at N = 16.

    PYTHONPATH=build/dev python bench/bench_kuramoto_integrators.py [--quick]
"""

import sys
import timeit

import numpy as np
from scipy.integrate import solve_ivp

import orvane_quantum_engine as oqe

SIZES = (16, 256)
DT = 0.01
MASS, DAMPING, DIFFUSION, DELAY = 1.0, 0.3, 0.05, 10
T_END, RTOL, ATOL = 5.0, 1e-8, 1e-10


def best(fn, repeat):
    # Min of the repeats: the first, cold run never wins.
    return min(timeit.repeat(fn, number=1, repeat=repeat))


def np_force(th, k):
    return (k * np.sin(th[None, :] - th[:, None])).sum(axis=1)


def np_noisy(theta0, omega, k, diffusion, dt, noise):
    sigma = np.sqrt(2.0 * diffusion * dt)
    theta = theta0.copy()
    series = np.empty(noise.shape[0])
    for t, xi in enumerate(noise):
        theta = theta + (omega + np_force(theta, k)) * dt + sigma * xi
        series[t] = np.abs(np.exp(1j * theta).mean())
    return series, theta


def np_dopri(theta0, omega, k, t_end, rtol, atol):
    sol = solve_ivp(lambda _, th: omega + np_force(th, k), (0.0, t_end), theta0, method="RK45",
                    rtol=rtol, atol=atol)
    return sol.y[:, -1]


def np_delayed(history, omega, k, dt, n_steps):
    d = history.shape[0] - 1
    rows = list(history)

    def f(x, z):
        return omega + (k * np.sin(z[None, :] - x[:, None])).sum(axis=1)

    for l in range(n_steps):
        th, half = rows[d + l], 0.5 * (rows[l] + rows[l + 1])
        k1 = f(th, rows[l])
        k2 = f(th + 0.5 * dt * k1, half)
        k3 = f(th + 0.5 * dt * k2, half)
        k4 = f(th + dt * k3, rows[l + 1])
        rows.append(th + dt / 6.0 * (k1 + 2 * k2 + 2 * k3 + k4))
    return np.arange(n_steps + 1) * dt, np.array(rows[d:])


def np_inertial(theta0, vel, omega, k, mass, damping, dt, n_steps):
    def f(th, v):
        return v, (omega + np_force(th, k) - damping * v) / mass

    phases, velocities = [theta0], [vel]
    th, v = theta0, vel
    for _ in range(n_steps):
        a1, b1 = f(th, v)
        a2, b2 = f(th + 0.5 * dt * a1, v + 0.5 * dt * b1)
        a3, b3 = f(th + 0.5 * dt * a2, v + 0.5 * dt * b2)
        a4, b4 = f(th + dt * a3, v + dt * b3)
        th = th + dt / 6.0 * (a1 + 2 * a2 + 2 * a3 + a4)
        v = v + dt / 6.0 * (b1 + 2 * b2 + 2 * b3 + b4)
        phases.append(th)
        velocities.append(v)
    return np.arange(n_steps + 1) * dt, np.array(phases), np.array(velocities)


def np_verlet(theta0, vel, omega, k, mass, damping, dt, n_steps):
    decay = np.exp(-damping * dt / (2.0 * mass))
    phases, velocities = [theta0], [vel]
    th, v = theta0, vel
    for _ in range(n_steps):
        v = v * decay
        v = v + 0.5 * dt * (omega + np_force(th, k)) / mass
        th = th + dt * v
        v = v + 0.5 * dt * (omega + np_force(th, k)) / mass
        v = v * decay
        phases.append(th)
        velocities.append(v)
    return np.arange(n_steps + 1) * dt, np.array(phases), np.array(velocities)


def agree(ours, theirs, atol):
    for a, b in zip(ours, theirs):
        np.testing.assert_allclose(a, b, rtol=0, atol=atol)


def main():
    quick = "--quick" in sys.argv
    print(f"ratio = reference_time / our_time (reference: solve_ivp RK45 at rtol={RTOL}, "
          f"atol={ATOL} for the adaptive integrator, a NumPy loop for the others)")
    print(f"{'function':<42}{'N':>6}{'steps':>7}{'ours [ms]':>12}{'ref [ms]':>12}{'ratio':>8}")
    rng = np.random.default_rng(2026)
    for n in SIZES:
        steps = (100 if quick else 1000) if n <= 64 else (10 if quick else 100)
        repeat = 5 if n <= 64 else 3
        theta = rng.uniform(-np.pi, np.pi, n)
        vel = rng.normal(0.0, 0.5, n)
        omega = rng.normal(0.0, 1.0, n)
        k = rng.normal(1.0, 0.5, (n, n)) / n
        noise = rng.normal(size=(steps, n))
        history = theta + omega * DT * np.arange(-DELAY, 1)[:, None]
        t_end = T_END if n <= 64 else T_END / 10

        agree(oqe.kuramoto_noisy_trajectory(theta, omega, k, DIFFUSION, DT, noise),
              np_noisy(theta, omega, k, DIFFUSION, DT, noise), 1e-9)
        adaptive = oqe.kuramoto_dopri_trajectory(theta, omega, k, t_end, RTOL, ATOL, 0.9, 0.2,
                                                 10.0, 10**6)[1][-1]
        np.testing.assert_allclose(adaptive, np_dopri(theta, omega, k, t_end, RTOL, ATOL),
                                   rtol=0, atol=1e-6)
        agree(oqe.kuramoto_delayed_trajectory(history, omega, k, DT, steps),
              np_delayed(history, omega, k, DT, steps), 1e-9)
        agree(oqe.kuramoto_inertial_trajectory(theta, vel, omega, k, MASS, DAMPING, DT, steps),
              np_inertial(theta, vel, omega, k, MASS, DAMPING, DT, steps), 1e-9)
        agree(oqe.kuramoto_symplectic_inertial_trajectory(theta, vel, omega, k, MASS, DAMPING, DT,
                                                          steps),
              np_verlet(theta, vel, omega, k, MASS, DAMPING, DT, steps), 1e-9)

        cases = [
            ("kuramoto_noisy_trajectory", steps,
             lambda: oqe.kuramoto_noisy_trajectory(theta, omega, k, DIFFUSION, DT, noise),
             lambda: np_noisy(theta, omega, k, DIFFUSION, DT, noise)),
            ("kuramoto_dopri_trajectory (t_end %g)" % t_end, None,
             lambda: oqe.kuramoto_dopri_trajectory(theta, omega, k, t_end, RTOL, ATOL, 0.9, 0.2,
                                                   10.0, 10**6),
             lambda: np_dopri(theta, omega, k, t_end, RTOL, ATOL)),
            ("kuramoto_delayed_trajectory", steps,
             lambda: oqe.kuramoto_delayed_trajectory(history, omega, k, DT, steps),
             lambda: np_delayed(history, omega, k, DT, steps)),
            ("kuramoto_inertial_trajectory", steps,
             lambda: oqe.kuramoto_inertial_trajectory(theta, vel, omega, k, MASS, DAMPING, DT,
                                                      steps),
             lambda: np_inertial(theta, vel, omega, k, MASS, DAMPING, DT, steps)),
            ("kuramoto_symplectic_inertial_trajectory", steps,
             lambda: oqe.kuramoto_symplectic_inertial_trajectory(theta, vel, omega, k, MASS,
                                                                 DAMPING, DT, steps),
             lambda: np_verlet(theta, vel, omega, k, MASS, DAMPING, DT, steps)),
        ]
        for name, n_steps, ours, theirs in cases:
            t_ours = best(ours, repeat)
            t_ref = best(theirs, repeat)
            shown = "-" if n_steps is None else n_steps
            print(f"{name:<42}{n:>6}{shown:>7}{t_ours * 1e3:>12.2f}{t_ref * 1e3:>12.2f}"
                  f"{t_ref / t_ours:>8.2f}")


if __name__ == "__main__":
    main()

"""Pairwise-Kuramoto Euler trajectory and witness candidate features against
the NumPy code a user would otherwise write (vectorised per step; the
candidates batched into one (M, N, N) array per step), in one run.

Prints numpy_time / our_time per size, our time over the sine floor (the
bare cost of the libm sines the direct N² loop calls, measured with np.sin
on the same differences; our kernels call half of them), and the witness
time per candidate. Targets: >= 5x NumPy at N = 16 and 128.

    PYTHONPATH=build/dev python bench/bench_kuramoto.py [--quick]
"""

import math
import sys

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import best

DT = 0.01
SIZES = (16, 128)


def np_trajectory(theta0, omega, k, dt, n_steps):
    theta = theta0.copy()
    r = np.empty(n_steps + 1)
    r[0] = np.abs(np.exp(1j * theta).mean())
    for s in range(1, n_steps + 1):
        theta = theta + dt * (omega + (k * np.sin(theta[None, :] - theta[:, None])).sum(axis=1))
        r[s] = np.abs(np.exp(1j * theta).mean())
    return dt * np.arange(n_steps + 1), r


def np_witness(theta0, omega, k, candidates, dt, n_steps):
    cs, os_, bias = candidates.T
    theta = theta0[None, :] + bias[:, None]
    om = omega[None, :] * os_[:, None]
    kk = k[None, :, :] * cs[:, None, None]
    for _ in range(n_steps):
        diff = theta[:, None, :] - theta[:, :, None]
        theta = theta + dt * (om + (kk * np.sin(diff)).sum(axis=2))
    z = np.exp(1j * theta)
    r = np.abs(z.mean(axis=1))
    n = theta.shape[1]
    iu = np.triu_indices(n, 1)
    cosines = np.cos(theta[:, :, None] - theta[:, None, :])[:, iu[0], iu[1]].mean(axis=1)
    return r, cosines, theta


def sine_floor(states, calls, repeat):
    """Seconds for `calls` libm sines of the pair differences θ_j − θ_i of
    the given states (rows), the arguments the kernels actually see."""
    x = np.concatenate([(th[None, :] - th[:, None]).ravel() for th in states])
    out = np.empty_like(x)
    return best(lambda: np.sin(x, out=out), repeat) * calls / x.size


def main():
    quick = "--quick" in sys.argv
    repeat = 3 if quick else 5
    rng = np.random.default_rng(2026)
    print("ratio = numpy_time / our_time; floor = our_time / time of the direct loop's N² sines")
    print(f"{'case':<40}{'ours [ms]':>12}{'numpy [ms]':>12}{'ratio':>8}{'x floor':>9}")
    for n in SIZES:
        theta = rng.uniform(-np.pi, np.pi, n)
        omega = rng.normal(0.0, 1.0, n)
        k = rng.normal(1.0, 0.5, (n, n)) / n

        steps = (200 if quick else 1000) if n <= 16 else (50 if quick else 200)
        t_ours, r_ours = oqe.kuramoto_trajectory(theta, omega, k, DT, steps)
        t_np, r_np = np_trajectory(theta, omega, k, DT, steps)
        np.testing.assert_allclose(r_ours, r_np, rtol=0, atol=1e-9)
        ours = best(lambda: oqe.kuramoto_trajectory(theta, omega, k, DT, steps), repeat)
        theirs = best(lambda: np_trajectory(theta, omega, k, DT, steps), repeat)
        samples = [oqe.kuramoto_euler(theta, omega, k, DT, s) for s in range(0, steps, steps // 8)]
        floor = sine_floor(samples, steps * n * n, repeat)
        print(f"{f'kuramoto_trajectory N={n} steps={steps}':<40}{ours * 1e3:>12.2f}"
              f"{theirs * 1e3:>12.2f}{theirs / ours:>8.2f}{ours / floor:>9.2f}")

        m = 8 if quick else 32
        w_steps = (50 if quick else 200) if n <= 16 else (10 if quick else 40)
        cands = np.column_stack([rng.uniform(0.0, 2.0, m), rng.uniform(0.5, 1.5, m),
                                 rng.uniform(-1.0, 1.0, m)])
        got = oqe.kuramoto_witness_candidate_features(theta, omega, k, cands, DT, w_steps)
        ref = np_witness(theta, omega, k, cands, DT, w_steps)
        for a, b in zip(got, ref):
            np.testing.assert_allclose(a, b, rtol=0, atol=1e-9)
        ours = best(lambda: oqe.kuramoto_witness_candidate_features(theta, omega, k, cands, DT,
                                                                    w_steps), repeat)
        theirs = best(lambda: np_witness(theta, omega, k, cands, DT, w_steps), repeat)
        floor = sine_floor(list(got[2]), m * w_steps * n * n, repeat)
        print(f"{f'witness N={n} M={m} steps={w_steps}':<40}{ours * 1e3:>12.2f}"
              f"{theirs * 1e3:>12.2f}{theirs / ours:>8.2f}{ours / floor:>9.2f}"
              f"   {ours / m * 1e6:.1f} us/candidate")


if __name__ == "__main__":
    main()

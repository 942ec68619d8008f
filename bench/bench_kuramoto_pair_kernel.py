"""The Kuramoto pair tables (one sine/cosine call per unordered pair of
phases) against the direct loop they replaced (one call per ordered pair),
a plain C loop that visits each unordered pair once and scatters into both
rows (both compiled here from bench/kuramoto_direct_loop.c with the
module's floating-point flags), the NumPy code a user would otherwise write
and, when numba is importable, the same pair loop in numba. All in one run,
on the same inputs.

Prints each time and the ratios other_time / our_time. The direct loop's
results are checked to be ours bit for bit, the peers' to agree to rounding,
before anything is timed.

Targets: the Euler and RK4 trajectories >= 1.8x the direct loop at N = 256,
the RK4 adjoint >= 3x the direct loop at N = 16 and 256, and ahead of the
compiled-loop peer at N = 16 and 256.

    PYTHONPATH=build/dev python bench/bench_kuramoto_pair_kernel.py [--quick]
"""

import ctypes
import os
import pathlib
import subprocess
import sys
import tempfile

import numpy as np

import orvane_quantum_engine as oqe
from bench_kuramoto_trajectories import np_euler, np_euler_vjp, np_rk4, np_rk4_vjp
from benchutil import best

DT = 0.01
HERE = pathlib.Path(__file__).resolve().parent


# ------------------------------------------------------------- direct loop

def build_direct_loop(workdir):
    lib = os.path.join(workdir, "kuramoto_direct_loop.so")
    subprocess.run([os.environ.get("CC", "cc"), "-O3", "-fPIC", "-shared", "-ffp-contract=off",
                    "-fno-math-errno", "-o", lib, str(HERE / "kuramoto_direct_loop.c"), "-lm"],
                   check=True)
    so = ctypes.CDLL(lib)
    d, p, z = ctypes.c_double, ctypes.c_void_p, ctypes.c_size_t
    so.direct_euler.argtypes = so.direct_rk4.argtypes = [p, p, p, z, d, z, p]
    so.direct_euler_vjp.argtypes = [p, z, z, p, d, p, p, p]
    so.direct_rk4_vjp.argtypes = [p, z, z, p, p, d, p, p, p]
    so.pair_loop_euler.argtypes = so.pair_loop_rk4.argtypes = [p, p, p, z, d, z, p]
    so.pair_loop_rk4_vjp.argtypes = [p, z, z, p, p, d, p, p, p]
    return so


def ptr(a):
    return a.ctypes.data


def direct_trajectory(fn, theta0, omega, k, dt, steps):
    traj = np.empty((steps + 1, theta0.size))
    fn(ptr(theta0), ptr(omega), ptr(k), theta0.size, dt, steps, ptr(traj))
    return traj


def c_vjp(fn, traj, omega, k, dt, cot):
    lam, g_omega, g_k = cot.copy(), np.zeros_like(cot), np.zeros_like(k)
    m, n = traj.shape[0] - 1, traj.shape[1]
    if omega is None:
        fn(ptr(traj), m, n, ptr(k), dt, ptr(lam), ptr(g_omega), ptr(g_k))
    else:
        fn(ptr(traj), m, n, ptr(omega), ptr(k), dt, ptr(lam), ptr(g_omega), ptr(g_k))
    return lam, g_omega, g_k


# ------------------------------------------------- compiled-loop peer (numba)

def numba_peer():
    try:
        import numba
    except ImportError:
        return None
    jit = numba.njit(cache=False, fastmath=False)

    @jit
    def force(th, k, out):
        n = th.size
        out[:] = 0.0
        for i in range(n):
            for j in range(i + 1, n):
                s = np.sin(th[j] - th[i])
                out[i] += k[i, j] * s
                out[j] -= k[j, i] * s

    @jit
    def euler(theta0, omega, k, dt, steps):
        n = theta0.size
        traj = np.empty((steps + 1, n))
        traj[0] = theta0
        f = np.empty(n)
        for s in range(steps):
            force(traj[s], k, f)
            traj[s + 1] = traj[s] + (f + omega) * dt
        return traj

    @jit
    def rk4(theta0, omega, k, dt, steps):
        n = theta0.size
        traj = np.empty((steps + 1, n))
        traj[0] = theta0
        k1, k2, k3, k4 = np.empty(n), np.empty(n), np.empty(n), np.empty(n)
        for s in range(steps):
            th = traj[s]
            force(th, k, k1)
            k1 += omega
            force(th + 0.5 * dt * k1, k, k2)
            k2 += omega
            force(th + 0.5 * dt * k2, k, k3)
            k3 += omega
            force(th + dt * k3, k, k4)
            k4 += omega
            traj[s + 1] = th + dt / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4)
        return traj

    @jit
    def jt_product(x, k, a, u, g_k):
        # u = J(x)ᵀ a and g_k += a_i sin(x_j − x_i), one sincos pair each.
        n = x.size
        u[:] = 0.0
        for i in range(n):
            for j in range(i + 1, n):
                d = x[j] - x[i]
                s, c = np.sin(d), np.cos(d)
                cij, cji = k[i, j] * c, k[j, i] * c
                u[j] += a[i] * cij
                u[i] -= a[i] * cij
                u[i] += a[j] * cji
                u[j] -= a[j] * cji
                g_k[i, j] += a[i] * s
                g_k[j, i] -= a[j] * s

    @jit
    def rk4_vjp(traj, omega, k, dt, cot):
        n = traj.shape[1]
        lam = cot.copy()
        g_omega, g_k = np.zeros(n), np.zeros((n, n))
        f, u = np.empty(n), np.empty(n)
        for s in range(traj.shape[0] - 1, 0, -1):
            th = traj[s - 1]
            force(th, k, f)
            x2 = th + 0.5 * dt * (omega + f)
            force(x2, k, f)
            x3 = th + 0.5 * dt * (omega + f)
            force(x3, k, f)
            x4 = th + dt * (omega + f)
            a4, a3, a2, a1 = dt / 6.0 * lam, dt / 3.0 * lam, dt / 3.0 * lam, dt / 6.0 * lam
            nxt = lam.copy()
            jt_product(x4, k, a4, u, g_k)
            nxt += u
            a3 += dt * u
            jt_product(x3, k, a3, u, g_k)
            nxt += u
            a2 += 0.5 * dt * u
            jt_product(x2, k, a2, u, g_k)
            nxt += u
            a1 += 0.5 * dt * u
            jt_product(th, k, a1, u, g_k)
            nxt += u
            g_omega += a1 + a2 + a3 + a4
            lam = nxt
        return lam, g_omega, g_k

    return {"kuramoto_euler_trajectory": euler, "kuramoto_rk4_trajectory": rk4,
            "kuramoto_rk4_vjp": rk4_vjp}


# --------------------------------------------------------------------- run

def fmt(t):
    return f"{t * 1e3:>10.2f}" if t is not None else f"{'-':>10}"


def ratio(t, ours):
    return f"{t / ours:>8.2f}" if t is not None else f"{'-':>8}"


def as_tuple(result):
    return result if isinstance(result, tuple) else (result,)


def main():
    quick = "--quick" in sys.argv
    peer = numba_peer()
    if peer is None:
        print("numba is not importable: no numba peer")
    with tempfile.TemporaryDirectory() as workdir:
        so = build_direct_loop(workdir)
        print(f"dt = {DT}; times in ms; ratio = other_time / our_time")
        print(f"{'function':<27}{'N':>5}{'steps':>6}{'ours':>10}{'direct':>10}{'C pairs':>10}"
              f"{'numpy':>10}{'numba':>10}{'direct/':>8}{'Cpairs/':>8}{'numpy/':>8}{'numba/':>8}")
        rng = np.random.default_rng(2026)
        for n in (16, 64, 256):
            steps = (100 if n >= 256 else 1000) // (10 if quick else 1)
            repeat = 5 if n <= 64 else 3
            theta = rng.uniform(-np.pi, np.pi, n)
            omega = rng.normal(0.0, 1.0, n)
            k = rng.normal(1.0, 0.5, (n, n)) / n
            cot = rng.normal(size=n)
            e_traj = oqe.kuramoto_euler_trajectory(theta, omega, k, DT, steps)
            r_traj = oqe.kuramoto_rk4_trajectory(theta, omega, k, DT, steps)
            forward = (theta, omega, k, DT, steps)
            cases = [
                ("kuramoto_euler_trajectory",
                 lambda: oqe.kuramoto_euler_trajectory(*forward),
                 lambda: direct_trajectory(so.direct_euler, *forward),
                 lambda: direct_trajectory(so.pair_loop_euler, *forward),
                 lambda: np_euler(*forward), forward),
                ("kuramoto_rk4_trajectory",
                 lambda: oqe.kuramoto_rk4_trajectory(*forward),
                 lambda: direct_trajectory(so.direct_rk4, *forward),
                 lambda: direct_trajectory(so.pair_loop_rk4, *forward),
                 lambda: np_rk4(*forward), forward),
                ("kuramoto_euler_vjp",
                 lambda: oqe.kuramoto_euler_vjp(e_traj, k, DT, cot),
                 lambda: c_vjp(so.direct_euler_vjp, e_traj, None, k, DT, cot),
                 None, lambda: np_euler_vjp(e_traj, k, DT, cot), None),
                ("kuramoto_rk4_vjp",
                 lambda: oqe.kuramoto_rk4_vjp(r_traj, omega, k, DT, cot),
                 lambda: c_vjp(so.direct_rk4_vjp, r_traj, omega, k, DT, cot),
                 lambda: c_vjp(so.pair_loop_rk4_vjp, r_traj, omega, k, DT, cot),
                 lambda: np_rk4_vjp(r_traj, omega, k, DT, cot), (r_traj, omega, k, DT, cot)),
            ]
            for name, ours, direct, c_pairs, numpy_version, peer_args in cases:
                got = as_tuple(ours())
                for a, b in zip(got, as_tuple(direct())):
                    assert np.array_equal(a, b), f"{name}: not the direct loop's result"
                numba_version = None
                if peer is not None and name in peer:
                    fn = peer[name]
                    numba_version = lambda: fn(*peer_args)  # noqa: E731
                for other in (c_pairs, numba_version):
                    if other is not None:  # the first numba call also compiles
                        for a, b in zip(got, as_tuple(other())):
                            np.testing.assert_allclose(a, b, rtol=1e-9, atol=1e-11)
                t_ours = best(ours, repeat)
                times = [best(fn, repeat) if fn is not None else None
                         for fn in (direct, c_pairs, numpy_version, numba_version)]
                print(f"{name:<27}{n:>5}{steps:>6}{fmt(t_ours)}"
                      + "".join(fmt(t) for t in times)
                      + "".join(ratio(t, t_ours) for t in times), flush=True)


if __name__ == "__main__":
    main()

"""The Kuramoto integrators and adjoints evaluate each unordered pair of
phases once and mirror it (sin odd, cos even, θ_i − θ_j = −(θ_j − θ_i)).
Their results must stay those of the direct N² loop, one C-library call per
ordered pair, bit for bit: the loop is kept here as the reference."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe

euler = oqe.kuramoto_euler_trajectory
rk4 = oqe.kuramoto_rk4_trajectory
euler_vjp = oqe.kuramoto_euler_vjp
rk4_vjp = oqe.kuramoto_rk4_vjp


# ------------------------------------------------------ the direct N² loop

def sin(x):
    # The C library's sine; Python refuses ±inf where C returns NaN.
    return math.sin(x) if not math.isinf(x) else math.nan


def cos(x):
    return math.cos(x) if not math.isinf(x) else math.nan


def direct_force(th, k):
    n = len(th)
    out = []
    for i in range(n):
        acc = 0.0
        for j in range(n):
            acc += sin(th[j] - th[i]) * k[i][j]
        out.append(acc)
    return out


def direct_transpose_product(th, k, v, out):
    n = len(th)
    for i in range(n):
        s = 0.0
        for j in range(n):
            if j != i:
                c = cos(th[j] - th[i]) * k[i][j]
                out[j] = v[i] * c + out[j]
                s = s + c
        out[i] = out[i] - v[i] * s


def direct_coupling_gradient(th, w, grad):
    n = len(th)
    for i in range(n):
        for j in range(n):
            grad[i][j] = sin(th[j] - th[i]) * w[i] + grad[i][j]


def direct_euler(th, omega, k, dt, n_steps):
    rows = [list(th)]
    for _ in range(n_steps):
        cur = rows[-1]
        f = direct_force(cur, k)
        rows.append([cur[i] + (f[i] + omega[i]) * dt for i in range(len(cur))])
    return rows


def rk4_stages(th, omega, k, dt):
    n = len(th)
    half = 0.5 * dt
    k1 = [omega[i] + f for i, f in enumerate(direct_force(th, k))]
    x2 = [k1[i] * half + th[i] for i in range(n)]
    k2 = [omega[i] + f for i, f in enumerate(direct_force(x2, k))]
    x3 = [k2[i] * half + th[i] for i in range(n)]
    k3 = [omega[i] + f for i, f in enumerate(direct_force(x3, k))]
    x4 = [k3[i] * dt + th[i] for i in range(n)]
    return k1, k2, k3, x2, x3, x4


def direct_rk4(th, omega, k, dt, n_steps):
    sixth = dt / 6.0
    rows = [list(th)]
    for _ in range(n_steps):
        cur = rows[-1]
        k1, k2, k3, _, _, x4 = rk4_stages(cur, omega, k, dt)
        k4 = [omega[i] + f for i, f in enumerate(direct_force(x4, k))]
        rows.append([cur[i] + ((((k2[i] + k2[i]) + k1[i]) + (k3[i] + k3[i])) + k4[i]) * sixth
                     for i in range(len(cur))])
    return rows


def direct_euler_vjp(traj, k, dt, ct):
    n = len(ct)
    lam, g_omega, g_k = list(ct), [0.0] * n, [[0.0] * n for _ in range(n)]
    for s in range(len(traj) - 1, 0, -1):
        th = traj[s - 1]
        g_omega = [lam[i] * dt + g_omega[i] for i in range(n)]
        direct_coupling_gradient(th, [x * dt for x in lam], g_k)
        nxt = list(lam)
        for i in range(n):
            acc = 0.0
            for j in range(n):
                if j != i:
                    c = cos(th[j] - th[i]) * k[i][j]
                    nxt[j] = (dt * c) * lam[i] + nxt[j]
                    acc = acc + c
            nxt[i] = nxt[i] - lam[i] * (acc * dt)
        lam = nxt
    return lam, g_omega, g_k


def direct_rk4_vjp(traj, omega, k, dt, ct):
    n = len(ct)
    half, sixth, third = 0.5 * dt, dt / 6.0, dt / 3.0
    lam, g_omega, g_k = list(ct), [0.0] * n, [[0.0] * n for _ in range(n)]
    for s in range(len(traj) - 1, 0, -1):
        th = traj[s - 1]
        _, _, _, x2, x3, x4 = rk4_stages(th, omega, k, dt)
        a1 = [x * sixth for x in lam]
        a2 = [x * third for x in lam]
        a3 = [x * third for x in lam]
        a4 = [x * sixth for x in lam]
        nxt = list(lam)
        for x, a, prev, h in ((x4, a4, a3, dt), (x3, a3, a2, half), (x2, a2, a1, half),
                              (th, a1, None, 0.0)):
            u = [0.0] * n
            direct_transpose_product(x, k, a, u)
            nxt = [u[i] + nxt[i] for i in range(n)]
            if prev is not None:
                prev[:] = [u[i] * h + prev[i] for i in range(n)]
        g_omega = [(((a1[i] + a2[i]) + a3[i]) + a4[i]) + g_omega[i] for i in range(n)]
        for x, a in ((th, a1), (x2, a2), (x3, a3), (x4, a4)):
            direct_coupling_gradient(x, a, g_k)
        lam = nxt
    return lam, g_omega, g_k


# ------------------------------------------------------------------ helpers

def assert_same_bits(got, want):
    """Equal bit patterns, signed zeros included; NaNs only in the same places
    (their payloads are not a result)."""
    got = np.asarray(got, dtype=np.float64)
    want = np.asarray(want, dtype=np.float64).reshape(got.shape)
    nan = np.isnan(want)
    np.testing.assert_array_equal(np.isnan(got), nan)
    np.testing.assert_array_equal(got[~nan].view(np.uint64), want[~nan].view(np.uint64))


# Phase scales from ordinary angles to magnitudes where θ_j − θ_i rounds
# and the C library's argument reduction takes its slow paths.
SCALES = [3.0, 1e3, 1e9, 1e15, 1e22]


def network(rng, n, scale):
    """Phases of mixed signs over many magnitudes, some exactly opposite,
    some repeated, and couplings of both signs with exact zeros."""
    mags = scale * 10.0 ** rng.uniform(-3.0, 0.0, n)
    theta = np.where(rng.random(n) < 0.5, -mags, mags)
    if n >= 4:
        theta[1] = -theta[0]
        theta[3] = theta[2]
    omega = rng.normal(0.0, 1.0, n)
    k = rng.normal(0.3, 0.8, (n, n))
    k[rng.random((n, n)) < 0.2] = 0.0
    return theta, omega, k


STATES = [(n, scale) for n in (1, 2, 5, 9) for scale in SCALES]


@pytest.mark.parametrize("n, scale", STATES)
@pytest.mark.parametrize("dt", [0.013, -0.7])
def test_euler_trajectory_is_the_direct_loop(rng, n, scale, dt):
    theta, omega, k = network(rng, n, scale)
    assert_same_bits(euler(theta, omega, k, dt, 5),
                     direct_euler(theta.tolist(), omega.tolist(), k.tolist(), dt, 5))


@pytest.mark.parametrize("n, scale", STATES)
@pytest.mark.parametrize("dt", [0.013, -0.7])
def test_rk4_trajectory_is_the_direct_loop(rng, n, scale, dt):
    theta, omega, k = network(rng, n, scale)
    assert_same_bits(rk4(theta, omega, k, dt, 4),
                     direct_rk4(theta.tolist(), omega.tolist(), k.tolist(), dt, 4))


@pytest.mark.parametrize("n, scale", STATES)
def test_euler_vjp_is_the_direct_loop(rng, n, scale):
    theta, omega, k = network(rng, n, scale)
    # Stored rows of mixed magnitudes, not only a smooth trajectory.
    traj = np.vstack([theta, network(rng, n, scale)[0], euler(theta, omega, k, 0.3, 2)])
    ct = rng.normal(size=n)
    got = euler_vjp(traj, k, -0.41, ct)
    want = direct_euler_vjp(traj.tolist(), k.tolist(), -0.41, ct.tolist())
    for a, b in zip(got, want):
        assert_same_bits(a, b)


@pytest.mark.parametrize("n, scale", STATES)
def test_rk4_vjp_is_the_direct_loop(rng, n, scale):
    theta, omega, k = network(rng, n, scale)
    traj = np.vstack([theta, network(rng, n, scale)[0], rk4(theta, omega, k, 0.3, 2)])
    ct = rng.normal(size=n)
    got = rk4_vjp(traj, omega, k, 0.57, ct)
    want = direct_rk4_vjp(traj.tolist(), omega.tolist(), k.tolist(), 0.57, ct.tolist())
    for a, b in zip(got, want):
        assert_same_bits(a, b)


@pytest.mark.parametrize("n", [31, 33, 65, 70])
def test_tables_across_tile_and_size_boundaries_are_the_direct_loop(rng, n):
    # Sizes around the fill's tile edges and past the single-pass force.
    theta, omega, k = network(rng, n, 1e3)
    args = theta.tolist(), omega.tolist(), k.tolist()
    assert_same_bits(euler(theta, omega, k, 0.02, 2), direct_euler(*args, 0.02, 2))
    assert_same_bits(rk4(theta, omega, k, 0.02, 1), direct_rk4(*args, 0.02, 1))
    traj = np.vstack([theta, network(rng, n, 3.0)[0]])
    ct = rng.normal(size=n)
    for got, want in ((euler_vjp(traj, k, 0.3, ct),
                       direct_euler_vjp(traj.tolist(), k.tolist(), 0.3, ct.tolist())),
                      (rk4_vjp(traj, omega, k, 0.3, ct),
                       direct_rk4_vjp(traj.tolist(), *args[1:], 0.3, ct.tolist()))):
        for a, b in zip(got, want):
            assert_same_bits(a, b)


@pytest.mark.parametrize("n", [1, 3])
@pytest.mark.parametrize("integrator, direct", [(euler, direct_euler), (rk4, direct_rk4)])
def test_overflowing_phases_turn_nan_as_in_the_direct_loop(rng, n, integrator, direct):
    # A step size this large sends the phases to ±inf, where θ_i − θ_i is
    # NaN: the diagonal term must then be NaN too, not K_ii · 0.
    theta, omega, k = network(rng, n, 3.0)
    omega[:] = np.abs(omega) + 1.0
    got = integrator(theta, omega, k, 1e308, 3)
    assert np.isinf(got[1]).any() or np.isnan(got[1]).any()
    assert_same_bits(got, direct(theta.tolist(), omega.tolist(), k.tolist(), 1e308, 3))


@pytest.mark.parametrize("n", [1, 4])
@pytest.mark.parametrize("bad", [np.inf, -np.inf, np.nan])
def test_nonfinite_stored_rows_give_the_direct_loop_adjoints(rng, n, bad):
    # With one oscillator only the diagonal sine sin(θ − θ) = NaN reaches ∂L/∂K.
    theta, omega, k = network(rng, n, 3.0)
    traj = rk4(theta, omega, k, 0.1, 3)
    traj[1, n // 2] = bad
    ct = rng.normal(size=n)
    for got, want in ((euler_vjp(traj, k, 0.1, ct),
                       direct_euler_vjp(traj.tolist(), k.tolist(), 0.1, ct.tolist())),
                      (rk4_vjp(traj, omega, k, 0.1, ct),
                       direct_rk4_vjp(traj.tolist(), omega.tolist(), k.tolist(), 0.1, ct.tolist()))):
        for a, b in zip(got, want):
            assert_same_bits(a, b)


def test_odd_sine_and_even_cosine_hold_bit_for_bit_in_this_c_library(rng):
    # The mirroring rests on these identities of the C library's functions.
    x = np.concatenate([rng.uniform(-10.0, 10.0, 3000),
                        10.0 ** rng.uniform(-300.0, 300.0, 3000)]).tolist()
    bits = lambda v: np.array(v, dtype=np.float64).view(np.uint64)
    np.testing.assert_array_equal(bits([math.sin(-v) for v in x]), bits([-math.sin(v) for v in x]))
    np.testing.assert_array_equal(bits([math.cos(-v) for v in x]), bits([math.cos(v) for v in x]))

"""The Kuramoto integrators and adjoints evaluate each unordered pair of
phases once and mirror it (sin odd, cos even, θ_i − θ_j = −(θ_j − θ_i)).
Their results must stay those of the direct N² loop, one C-library call per
ordered pair, bit for bit: the loop is kept here as the reference."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support import native_probe
from support.kuramoto_direct_loop import (direct_euler, direct_euler_vjp, direct_rk4,
                                          direct_rk4_vjp)

euler = oqe.kuramoto_euler_trajectory
rk4 = oqe.kuramoto_rk4_trajectory
euler_vjp = oqe.kuramoto_euler_vjp
rk4_vjp = oqe.kuramoto_rk4_vjp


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
@pytest.mark.parametrize("integrator, direct", [(euler, direct_euler), (rk4, direct_rk4)])
def test_trajectories_are_the_direct_loop(rng, n, scale, dt, integrator, direct):
    theta, omega, k = network(rng, n, scale)
    assert_same_bits(integrator(theta, omega, k, dt, 4),
                     direct(theta.tolist(), omega.tolist(), k.tolist(), dt, 4))


def adjoints(traj, omega, k, dt, ct):
    """Both adjoints and their direct loops: (got, want) pairs."""
    lists = traj.tolist(), omega.tolist(), k.tolist()
    return ((euler_vjp(traj, k, dt, ct), direct_euler_vjp(lists[0], lists[2], dt, ct.tolist())),
            (rk4_vjp(traj, omega, k, dt, ct), direct_rk4_vjp(*lists, dt, ct.tolist())))


@pytest.mark.parametrize("n, scale", STATES)
@pytest.mark.parametrize("dt", [0.57, -0.41])
def test_adjoints_are_the_direct_loop(rng, n, scale, dt):
    theta, omega, k = network(rng, n, scale)
    # Stored rows of mixed magnitudes, not only a smooth trajectory.
    traj = np.vstack([theta, network(rng, n, scale)[0], rk4(theta, omega, k, 0.3, 2)])
    for got, want in adjoints(traj, omega, k, dt, rng.normal(size=n)):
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
    for got, want in adjoints(traj, omega, k, 0.3, rng.normal(size=n)):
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
    for got, want in adjoints(traj, omega, k, 0.1, rng.normal(size=n)):
        for a, b in zip(got, want):
            assert_same_bits(a, b)


def test_odd_sine_and_even_cosine_hold_bit_for_bit_in_this_c_library(rng):
    # The mirroring rests on these identities of the C library's functions.
    x = np.concatenate([rng.uniform(-10.0, 10.0, 3000),
                        10.0 ** rng.uniform(-300.0, 300.0, 3000)]).tolist()
    bits = lambda v: np.array(v, dtype=np.float64).view(np.uint64)
    np.testing.assert_array_equal(bits([math.sin(-v) for v in x]), bits([-math.sin(v) for v in x]))
    np.testing.assert_array_equal(bits([math.cos(-v) for v in x]), bits([math.cos(v) for v in x]))


PAIR_KERNELS = ["pair_sines", "pair_cosines", "pair_sines_cosines", "pair_sines_row_dot"]
NATIVE_SIZES = [0, 1, 2, 3, 31, 32, 33, 64, 65, 100]


@pytest.fixture(scope="module")
def pair_tables(tmp_path_factory):
    exe = native_probe.build(tmp_path_factory.mktemp("pairs"), "pair_kernel_driver.cpp",
                             ["kuramoto/pair_kernel.cpp"])
    lines = native_probe.run(exe, *NATIVE_SIZES).stdout.split("\n")
    return {tuple(line.split()[:2]): line.split()[2] for line in lines if line}


@pytest.mark.parametrize("n", NATIVE_SIZES)
@pytest.mark.parametrize("kernel", PAIR_KERNELS)
def test_every_table_entry_is_the_direct_call(pair_tables, kernel, n):
    # Also the cosine table, which only the kernels' other callers read.
    assert pair_tables[(kernel, str(n))] == "identical"

import math
import os

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.arrays import misaligned
from support.kuramoto_direct_loop import cos, direct_force, sin

noisy = oqe.kuramoto_noisy_trajectory


def network(rng, n, steps):
    theta = rng.uniform(-np.pi, np.pi, n)
    omega = rng.normal(0.0, 1.0, n)
    k = rng.normal(0.5, 0.4, (n, n))
    return theta, omega, k, rng.normal(size=(steps, n))


def ref_noisy(theta, omega, k, diffusion, dt, noise):
    """The Euler–Maruyama loop with the direct N² force and the order
    parameter from plain sums, in Python floats."""
    th, omega, k, noise = theta.tolist(), omega.tolist(), k.tolist(), noise.tolist()
    n = len(th)
    sigma = math.sqrt((diffusion + diffusion) * dt)
    series = []
    for row in noise:
        f = direct_force(th, k)
        th = [row[i] * sigma + ((omega[i] + f[i]) * dt + th[i]) for i in range(n)]
        c = s = 0.0
        for x in th:
            c += cos(x)
            s += sin(x)
        series.append(math.sqrt(c * c + s * s) / n)
    return series, th


@pytest.mark.parametrize("n, diffusion, dt, steps", [(1, 0.3, 0.1, 4), (3, 0.05, 0.02, 7),
                                                     (7, 1.5, 0.01, 5), (4, math.inf, 0.1, 2)])
def test_matches_plain_loop_bit_for_bit(rng, n, diffusion, dt, steps):
    theta, omega, k, xi = network(rng, n, steps)
    series, final = noisy(theta, omega, k, diffusion, dt, xi)
    ref_series, ref_final = ref_noisy(theta, omega, k, diffusion, dt, xi)
    assert series.shape == (steps,) and final.shape == (n,)
    np.testing.assert_array_equal(series, ref_series)
    np.testing.assert_array_equal(final, ref_final)


@pytest.mark.parametrize("diffusion, quiet", [(0.0, False), (0.8, True)])
def test_without_noise_it_is_the_euler_trajectory(rng, diffusion, quiet):
    # σ = 0 or ξ = 0: the added term is a signed zero.
    theta, omega, k, xi = network(rng, 6, 9)
    if quiet:
        xi[:] = 0.0
    series, final = noisy(theta, omega, k, diffusion, 0.03, xi)
    traj = oqe.kuramoto_euler_trajectory(theta, omega, k, 0.03, 9)
    np.testing.assert_array_equal(final, traj[-1])
    # The series starts after the first step: theta0 has no entry.
    np.testing.assert_array_equal(series, [oqe.order_parameter(row) for row in traj[1:]])


def test_noise_enters_scaled_by_sigma_only(rng):
    # Without coupling or frequencies the phases are a random walk of the
    # noise rows times √(2 D dt).
    theta, _, _, xi = network(rng, 4, 6)
    d, dt = 0.7, 0.05
    sigma = math.sqrt((d + d) * dt)
    _, final = noisy(theta, np.zeros(4), np.zeros((4, 4)), d, dt, xi)
    walk = theta.copy()
    for row in xi:
        walk = row * sigma + (0.0 + walk)
    np.testing.assert_array_equal(final, walk)


def test_inputs_are_left_untouched_and_layouts_agree(rng):
    theta, omega, k, xi = network(rng, 5, 4)
    copies = [a.copy() for a in (theta, omega, k, xi)]
    expected = noisy(theta, omega, k, 0.2, 0.1, xi)
    for k_view, xi_view in [(np.asfortranarray(k), np.asfortranarray(xi)),
                            (k.T.copy().T, xi[::-1].copy()[::-1]),
                            (misaligned(k.ravel()).reshape(5, 5), misaligned(xi.ravel()).reshape(4, 5))]:
        got = noisy(theta, omega, k_view, 0.2, 0.1, xi_view)
        for g, e in zip(got, expected):
            np.testing.assert_array_equal(g, e)
    for a, c in zip((theta, omega, k, xi), copies):
        np.testing.assert_array_equal(a, c)


def test_non_finite_noise_and_coupling_propagate(rng):
    theta, omega, k, xi = network(rng, 3, 3)
    xi[1, 2] = np.nan
    series, final = noisy(theta, omega, k, 0.1, 0.1, xi)
    assert not np.isnan(series[0]) and np.isnan(series[1:]).all() and np.isnan(final).all()
    # A NaN diffusion passes the check and poisons every phase.
    series, final = noisy(theta, omega, k, math.nan, 0.1, xi * 0)
    assert np.isnan(series).all() and np.isnan(final).all()


def test_empty_network():
    series, final = noisy(np.zeros(0), np.zeros(0), np.zeros((0, 0)), 0.1, 0.1, np.zeros((3, 0)))
    assert series.shape == (3,) and np.isnan(series).all()
    assert final.shape == (0,)


# The sanitizer's operator new aborts instead of throwing when the system
# allocator refuses, and this request is sizeable: only the allocator says no.
@pytest.mark.skipif(os.environ.get("OQE_SANITIZED") == "1",
                    reason="sanitizer allocator aborts on refusal")
def test_series_too_large_to_allocate_is_a_memory_error():
    with pytest.raises(MemoryError):
        noisy(np.zeros(0), np.zeros(0), np.zeros((0, 0)), 0.1, 0.1, np.zeros((2**59, 0)))


GOOD = dict(theta0=np.zeros(3), omega=np.ones(3), coupling=np.ones((3, 3)), diffusion=0.1,
            dt=0.1, noise=np.zeros((2, 3)))


@pytest.mark.parametrize("changes, message", [
    (dict(theta0=np.zeros(6)[::2], omega=np.ones(2)), "theta0 must be a C-contiguous NumPy array"),
    (dict(theta0=np.array([0.0, np.inf, 0.0]), omega=np.ones(2)),
     "theta0 must contain only finite values"),
    (dict(omega=np.ones(8)[::2]), "omega must be a C-contiguous NumPy array"),
    (dict(omega=np.array([1.0, np.nan, 1.0]), coupling=np.ones((2, 2))),
     "omega must contain only finite values"),
    (dict(omega=np.ones(4), coupling=np.ones((2, 2))), r"omega must have shape \(3,\), got \(4,\)"),
    (dict(coupling=np.ones((3, 4)), diffusion=-1.0),
     r"coupling must have shape \(3, 3\), got \[3, 4\]"),
    (dict(diffusion=-1.0, dt=0.0), "diffusion must be non-negative, got -1"),
    (dict(diffusion=-math.inf), "diffusion must be non-negative, got -inf"),
    (dict(dt=0.0, noise=np.zeros((0, 2))), "dt must be positive, got 0"),
    (dict(dt=-0.0), "dt must be positive, got -0"),
    (dict(noise=np.zeros((0, 2))), "noise must have 3 columns, got 2"),
    (dict(noise=np.zeros((0, 3))), r"noise must have at least one row \(n_steps\), got 0"),
])
def test_checks_in_order(changes, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        noisy(**{**GOOD, **changes})


@pytest.mark.parametrize("diffusion, dt", [(0.0, 0.1), (-0.0, 0.1), (0.1, math.inf)])
def test_boundary_scalars_pass(diffusion, dt):
    series, _ = noisy(**{**GOOD, "diffusion": diffusion, "dt": dt})
    assert series.shape == (2,)

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.kuramoto_direct_loop import direct_force
from support.kuramoto_inertial import final_error, network

inertial = oqe.kuramoto_inertial_trajectory
verlet = oqe.kuramoto_symplectic_inertial_trajectory


def ref_inertial(theta, vel, omega, k, mass, damping, dt, n_steps):
    """RK4 on (θ, v) in Python floats with the direct N² force."""
    theta, vel, omega, k = theta.tolist(), vel.tolist(), omega.tolist(), k.tolist()
    n = len(theta)
    h2, h6 = 0.5 * dt, dt / 6.0

    def field(s):
        f = direct_force(s[:n], k)
        return s[n:] + [((omega[i] + f[i]) - s[n + i] * damping) / mass for i in range(n)]

    s = theta + vel
    rows = [s]
    for _ in range(n_steps):
        k1 = field(s)
        k2 = field([a * h2 + b for a, b in zip(k1, s)])
        k3 = field([a * h2 + b for a, b in zip(k2, s)])
        k4 = field([a * dt + b for a, b in zip(k3, s)])
        s = [((((b + b) + a) + (c + c)) + e) * h6 + x for a, b, c, e, x in zip(k1, k2, k3, k4, s)]
        rows.append(s)
    rows = np.reshape(rows, (n_steps + 1, 2 * n))
    return rows[:, :n], rows[:, n:]


@pytest.mark.parametrize("n, mass, damping, dt, n_steps", [
    (1, 1.0, 0.0, 0.1, 5), (3, 0.7, 0.3, 0.05, 8), (5, 2.0, 1.1, 0.2, 4), (4, 1.0, math.nan, 0.1, 2)])
def test_rk4_matches_plain_loop_bit_for_bit(rng, n, mass, damping, dt, n_steps):
    theta, vel, omega, k = network(rng, n)
    times, phases, velocities = inertial(theta, vel, omega, k, mass, damping, dt, n_steps)
    ref_phases, ref_velocities = ref_inertial(theta, vel, omega, k, mass, damping, dt, n_steps)
    np.testing.assert_array_equal(phases, ref_phases)
    np.testing.assert_array_equal(velocities, ref_velocities)
    np.testing.assert_array_equal(times, np.arange(n_steps + 1) * dt)
    np.testing.assert_array_equal(phases[0], theta)
    np.testing.assert_array_equal(velocities[0], vel)


def test_rk4_is_fourth_order(rng):
    theta, vel, omega, k = network(rng, 4)
    k /= 4
    coarse = final_error(inertial, theta, vel, omega, k, 1.3, 0.4, 2.0, 40)
    fine = final_error(inertial, theta, vel, omega, k, 1.3, 0.4, 2.0, 80)
    assert 1e-10 < fine < coarse
    assert 14.0 < coarse / fine < 18.0


def test_rk4_free_motion_adds_the_combination_of_the_velocities(rng):
    theta, vel, _, _ = network(rng, 3)
    dt = 0.1
    _, phases, velocities = inertial(theta, vel, np.zeros(3), np.zeros((3, 3)), 2.0, 0.0, dt, 4)
    expected = theta.copy()
    for s in range(1, 5):
        expected = ((((vel + vel) + vel) + (vel + vel)) + vel) * (dt / 6) + expected
        np.testing.assert_array_equal(phases[s], expected)
        np.testing.assert_array_equal(velocities[s], vel)


@pytest.mark.parametrize("integrator", [inertial, verlet])
def test_layouts_agree_and_inputs_are_untouched(rng, integrator):
    theta, vel, omega, k = network(rng, 4)
    copies = [a.copy() for a in (theta, vel, omega, k)]
    expected = integrator(theta, vel, omega, k, 1.0, 0.2, 0.05, 5)
    for view in (np.asfortranarray(k), k.T.copy().T, k[::-1].copy()[::-1]):
        for g, e in zip(integrator(theta, vel, omega, view, 1.0, 0.2, 0.05, 5), expected):
            np.testing.assert_array_equal(g, e)
    for a, c in zip((theta, vel, omega, k), copies):
        np.testing.assert_array_equal(a, c)


@pytest.mark.parametrize("integrator", [inertial, verlet])
def test_empty_network(integrator):
    empty = np.zeros(0)
    times, phases, velocities = integrator(empty, empty, empty, np.zeros((0, 0)), 1.0, 0.1, 0.5, 3)
    np.testing.assert_array_equal(times, [0.0, 0.5, 1.0, 1.5])
    assert phases.shape == velocities.shape == (4, 0)


@pytest.mark.parametrize("integrator", [inertial, verlet])
def test_results_too_large_to_allocate_are_a_memory_error(integrator):
    two, empty = np.zeros(2), np.zeros(0)
    with pytest.raises(MemoryError):
        integrator(two, two, two, np.zeros((2, 2)), 1.0, 0.0, 0.1, 2**62)
    with pytest.raises(MemoryError):
        integrator(empty, empty, empty, np.zeros((0, 0)), 1.0, 0.0, 0.1, 2**63 - 1)


@pytest.mark.parametrize("integrator", [inertial, verlet])
@pytest.mark.parametrize("mass, damping, dt", [(math.nan, 0.1, 0.1), (1.0, math.nan, 0.1),
                                               (1.0, 0.1, math.nan)])
def test_nan_scalars_pass_and_propagate(rng, integrator, mass, damping, dt):
    theta, vel, omega, k = network(rng, 3)
    _, phases, velocities = integrator(theta, vel, omega, k, mass, damping, dt, 2)
    assert np.isnan(velocities[1:]).all() and np.isnan(phases[2]).all()


GOOD = dict(theta0=np.zeros(2), velocities=np.zeros(2), omega=np.ones(2),
            coupling=np.ones((2, 2)), mass=1.0, damping=0.1, dt=0.1, n_steps=3)


@pytest.mark.parametrize("integrator", [inertial, verlet])
@pytest.mark.parametrize("changes, message", [
    (dict(theta0=np.zeros(4)[::2], velocities=np.zeros(3)[::2]),
     "theta0 must be a C-contiguous NumPy array"),
    (dict(theta0=np.array([0.0, np.inf]), velocities=np.zeros(4)[::2]),
     "theta0 must contain only finite values"),
    (dict(velocities=np.zeros(4)[::2], omega=np.ones(4)[::2]),
     "velocities must be a C-contiguous NumPy array"),
    (dict(velocities=np.array([np.nan, 0.0]), omega=np.ones(4)[::2]),
     "velocities must contain only finite values"),
    (dict(omega=np.ones(4)[::2], velocities=np.zeros(3)), "omega must be a C-contiguous NumPy array"),
    (dict(omega=np.array([1.0, -np.inf]), velocities=np.zeros(3)),
     "omega must contain only finite values"),
    (dict(velocities=np.zeros(3), omega=np.ones(1)), r"velocities must have shape \(2,\), got \(3,\)"),
    (dict(omega=np.ones(1), coupling=np.ones((1, 1))), r"omega must have shape \(2,\), got \(1,\)"),
    (dict(coupling=np.ones((2, 1)), mass=0.0), r"coupling must have shape \(2, 2\), got \[2, 1\]"),
    (dict(mass=0.0, damping=-1.0), "mass must be positive, got 0"),
    (dict(mass=-2.5), "mass must be positive, got -2.5"),
    (dict(damping=-1.0, dt=0.0), "damping must be non-negative, got -1"),
    (dict(dt=0.0, n_steps=0), "dt must be positive, got 0"),
    (dict(dt=-math.inf), "dt must be positive, got -inf"),
    (dict(n_steps=0), "n_steps must be positive, got 0"),
])
def test_checks_in_order(integrator, changes, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        integrator(**{**GOOD, **changes})

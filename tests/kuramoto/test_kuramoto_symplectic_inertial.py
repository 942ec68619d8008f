import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.kuramoto_direct_loop import direct_force
from support.kuramoto_inertial import final_error, network

verlet = oqe.kuramoto_symplectic_inertial_trajectory


def ref_verlet(theta, vel, omega, k, mass, damping, dt, n_steps):
    """Damped kick–drift–kick in Python floats with the direct N² force."""
    th, v, omega, k = theta.tolist(), vel.tolist(), omega.tolist(), k.tolist()
    n, h2 = len(th), 0.5 * dt
    d = math.exp((-damping * dt) / (mass + mass))

    def kick(th, v):
        f = direct_force(th, k)
        return [((omega[i] + f[i]) * h2) / mass + v[i] for i in range(n)]

    phases, velocities = [th], [v]
    for _ in range(n_steps):
        v = kick(th, [x * d for x in v])
        th = [v[i] * dt + th[i] for i in range(n)]
        v = [x * d for x in kick(th, v)]
        phases.append(th)
        velocities.append(v)
    return phases, velocities


@pytest.mark.parametrize("n, mass, damping, dt, n_steps", [
    (1, 1.0, 0.0, 0.1, 5), (3, 0.7, 0.3, 0.05, 8), (5, 2.0, 1.1, 0.2, 4), (6, 1.0, 0.0, 0.5, 3)])
def test_matches_plain_loop_bit_for_bit(rng, n, mass, damping, dt, n_steps):
    theta, vel, omega, k = network(rng, n)
    times, phases, velocities = verlet(theta, vel, omega, k, mass, damping, dt, n_steps)
    ref_phases, ref_velocities = ref_verlet(theta, vel, omega, k, mass, damping, dt, n_steps)
    np.testing.assert_array_equal(phases, np.reshape(ref_phases, (-1, n)))
    np.testing.assert_array_equal(velocities, np.reshape(ref_velocities, (-1, n)))
    np.testing.assert_array_equal(times, np.arange(n_steps + 1) * dt)
    np.testing.assert_array_equal(phases[0], theta)
    np.testing.assert_array_equal(velocities[0], vel)


@pytest.mark.parametrize("damping", [0.0, 0.6])
def test_is_second_order(rng, damping):
    theta, vel, omega, k = network(rng, 4)
    k /= 4
    coarse = final_error(verlet, theta, vel, omega, k, 1.3, damping, 2.0, 100)
    fine = final_error(verlet, theta, vel, omega, k, 1.3, damping, 2.0, 200)
    assert 3.6 < coarse / fine < 4.4


def test_undamped_steps_are_time_reversible(rng):
    # Without damping m θ̈ = ω + F(θ) is unchanged by t → −t, and so is the
    # kick–drift–kick step: from the end with the velocities reversed, the
    # same number of steps leads back to the start.
    theta, vel, omega, k = network(rng, 5)
    _, phases, velocities = verlet(theta, vel, omega, k, 1.2, 0.0, 0.05, 400)
    assert np.abs(phases[-1] - theta).max() > 1.0
    _, back, back_v = verlet(phases[-1].copy(), -velocities[-1], omega, k, 1.2, 0.0, 0.05, 400)
    np.testing.assert_allclose(back[::-1], phases, rtol=0, atol=1e-10)
    np.testing.assert_allclose(-back_v[::-1], velocities, rtol=0, atol=1e-10)


def test_damped_run_is_not_reversible(rng):
    theta, vel, omega, k = network(rng, 3)
    _, phases, velocities = verlet(theta, vel, omega, k, 1.0, 0.5, 0.05, 100)
    _, back, _ = verlet(phases[-1].copy(), -velocities[-1], omega, k, 1.0, 0.5, 0.05, 100)
    assert np.abs(back[-1] - theta).max() > 1e-3


@pytest.mark.parametrize("damping", [0.0, 0.8])
def test_free_motion_decays_the_velocities_exactly(rng, damping):
    theta, vel, _, _ = network(rng, 3)
    mass, dt = 1.5, 0.1
    d = math.exp((-damping * dt) / (mass + mass))
    assert damping or d == 1.0
    _, phases, velocities = verlet(theta, vel, np.zeros(3), np.zeros((3, 3)), mass, damping, dt, 5)
    th, v = theta.copy(), vel.copy()
    for s in range(1, 6):
        th = (v * d) * dt + th
        v = (v * d) * d
        np.testing.assert_array_equal(phases[s], th)
        np.testing.assert_array_equal(velocities[s], v)

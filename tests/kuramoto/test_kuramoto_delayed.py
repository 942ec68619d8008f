import math

import numpy as np
import pytest
from scipy.optimize import brentq

import orvane_quantum_engine as oqe
from support.kuramoto_direct_loop import sin

delayed = oqe.kuramoto_delayed_trajectory


def ref_delayed(history, omega, k, dt, n_steps):
    """Method of steps with RK4 in Python floats, one sine per ordered pair."""
    rows, omega, k = history.tolist(), omega.tolist(), k.tolist()
    d, n = len(rows) - 1, len(omega)
    h2, h6 = 0.5 * dt, dt / 6.0

    def force(x, z):
        out = []
        for i in range(n):
            acc = 0.0
            for j in range(n):
                acc += sin(z[j] - x[i]) * k[i][j]
            out.append(omega[i] + acc)
        return out

    for l in range(n_steps):
        th = rows[d + l]
        half = [a * 0.5 + b * 0.5 for a, b in zip(rows[l + 1], rows[l])]
        k1 = force(th, rows[l])
        k2 = force([a * h2 + b for a, b in zip(k1, th)], half)
        k3 = force([a * h2 + b for a, b in zip(k2, th)], half)
        k4 = force([a * dt + b for a, b in zip(k3, th)], rows[l + 1])
        rows.append([((((b + b) + a) + (c + c)) + e) * h6 + t
                     for a, b, c, e, t in zip(k1, k2, k3, k4, th)])
    return rows[d:]


def network(rng, n, rows):
    history = np.cumsum(rng.normal(0.0, 0.1, (rows, n)), axis=0)
    omega = rng.normal(0.0, 1.0, n)
    k = rng.normal(0.5, 0.4, (n, n))
    return history, omega, k


@pytest.mark.parametrize("n, rows, dt, n_steps", [(1, 2, 0.1, 5), (3, 2, 0.05, 6),
                                                  (4, 5, 0.02, 9), (6, 3, 0.3, 4)])
def test_matches_plain_loop_bit_for_bit(rng, n, rows, dt, n_steps):
    history, omega, k = network(rng, n, rows)
    times, traj = delayed(history, omega, k, dt, n_steps)
    assert traj.shape == (n_steps + 1, n) and times.shape == (n_steps + 1,)
    np.testing.assert_array_equal(traj, ref_delayed(history, omega, k, dt, n_steps))
    np.testing.assert_array_equal(times, np.arange(n_steps + 1) * dt)
    # Row 0 is the last history row; the older rows are not returned.
    np.testing.assert_array_equal(traj[0], history[-1])


def test_synchronous_solution_is_followed_exactly():
    # All phases equal to Ω t with every row of K summing to κ is an exact
    # solution when Ω = ω − κ sin(Ω τ); linear interpolation of a linear
    # history is exact, so RK4 reproduces it up to rounding.
    n, kappa, w, dt, d = 5, 1.3, 0.8, 0.01, 40
    tau = d * dt
    big_omega = brentq(lambda x: x - w + kappa * math.sin(x * tau), -5.0, 5.0)
    history = np.repeat((big_omega * dt * np.arange(-d, 1))[:, None], n, axis=1)
    k = np.full((n, n), kappa / n)
    times, traj = delayed(history, np.full(n, w), k, dt, 500)
    np.testing.assert_allclose(traj, np.repeat((big_omega * times)[:, None], n, axis=1),
                               rtol=0, atol=1e-12)
    # The delay matters: without it the common frequency would be ω.
    assert abs(big_omega - w) > 0.2


def test_older_history_changes_the_result_only_through_the_coupling(rng):
    history, omega, k = network(rng, 3, 4)
    other = history.copy()
    other[0] += 0.5
    assert not np.array_equal(delayed(history, omega, k, 0.1, 3)[1],
                              delayed(other, omega, k, 0.1, 3)[1])
    zero = np.zeros((3, 3))
    np.testing.assert_array_equal(delayed(history, omega, zero, 0.1, 3)[1],
                                  delayed(other, omega, zero, 0.1, 3)[1])


def test_without_coupling_each_step_adds_the_rk4_combination(rng):
    history, omega, _ = network(rng, 4, 3)
    dt = 0.07
    _, traj = delayed(history, omega, np.zeros((4, 4)), dt, 5)
    expected = history[-1].copy()
    for s in range(1, 6):
        expected = ((((omega + omega) + omega) + (omega + omega)) + omega) * (dt / 6) + expected
        np.testing.assert_array_equal(traj[s], expected)


def test_delayed_self_coupling_counts(rng):
    # The diagonal term sin(z_i − x_i) K_ii does not vanish under a delay.
    history = np.array([[0.0], [0.4]])
    _, with_self = delayed(history, np.array([0.0]), np.array([[1.0]]), 0.1, 2)
    assert with_self[1, 0] < 0.4


def test_layouts_agree_and_inputs_are_untouched(rng):
    history, omega, k = network(rng, 4, 4)
    copies = [a.copy() for a in (history, omega, k)]
    expected = delayed(history, omega, k, 0.05, 6)
    for h_view, k_view in [(np.asfortranarray(history), np.asfortranarray(k)),
                           (history[::-1].copy()[::-1], k.T.copy().T)]:
        for g, e in zip(delayed(h_view, omega, k_view, 0.05, 6), expected):
            np.testing.assert_array_equal(g, e)
    for a, c in zip((history, omega, k), copies):
        np.testing.assert_array_equal(a, c)


def test_non_finite_values_propagate(rng):
    history, omega, k = network(rng, 3, 3)
    times, traj = delayed(history, omega, k, math.nan, 2)
    assert np.isnan(times).all() and np.isnan(traj[1:]).all()
    history[0, 1] = np.inf
    _, traj = delayed(history, omega, k, 0.1, 1)
    assert np.isnan(traj[1]).all()


def test_empty_network():
    times, traj = delayed(np.zeros((3, 0)), np.zeros(0), np.zeros((0, 0)), 0.5, 4)
    np.testing.assert_array_equal(times, [0.0, 0.5, 1.0, 1.5, 2.0])
    assert traj.shape == (5, 0)


def test_results_too_large_to_allocate_are_a_memory_error():
    with pytest.raises(MemoryError):
        delayed(np.zeros((2, 2)), np.zeros(2), np.zeros((2, 2)), 0.1, 2**62)
    with pytest.raises(MemoryError):
        delayed(np.zeros((2, 0)), np.zeros(0), np.zeros((0, 0)), 0.1, 2**63 - 1)


GOOD = dict(initial_history=np.zeros((3, 2)), omega=np.ones(2), coupling=np.ones((2, 2)),
            dt=0.1, n_steps=3)


@pytest.mark.parametrize("changes, message", [
    (dict(omega=np.ones(4)[::2], initial_history=np.zeros((1, 5))),
     "omega must be a C-contiguous NumPy array"),
    (dict(omega=np.array([np.nan, 1.0]), initial_history=np.zeros((1, 5))),
     "omega must contain only finite values"),
    (dict(initial_history=np.zeros((1, 3))), "initial_history must have 2 columns, got 3"),
    (dict(initial_history=np.zeros((1, 2)), coupling=np.ones((3, 3))),
     r"initial_history must have at least two rows \(delay_steps \+ 1\), got 1"),
    (dict(initial_history=np.zeros((0, 2))),
     r"initial_history must have at least two rows \(delay_steps \+ 1\), got 0"),
    (dict(coupling=np.ones((2, 3)), dt=0.0), r"coupling must have shape \(2, 2\), got \[2, 3\]"),
    (dict(dt=0.0, n_steps=0), "dt must be positive, got 0"),
    (dict(dt=-0.5), "dt must be positive, got -0.5"),
    (dict(n_steps=0), "n_steps must be positive, got 0"),
    (dict(n_steps=-3), "n_steps must be positive, got -3"),
])
def test_checks_in_order(changes, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        delayed(**{**GOOD, **changes})

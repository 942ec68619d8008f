import math
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from scipy.integrate import solve_ivp

import orvane_quantum_engine as oqe
from support.kuramoto_direct_loop import direct_force

dopri = oqe.kuramoto_dopri_trajectory

# The published Dormand–Prince 5(4) tableau; row 7 is the fifth-order weights.
A = [[], [1 / 5], [3 / 40, 9 / 40], [44 / 45, -56 / 15, 32 / 9],
     [19372 / 6561, -25360 / 2187, 64448 / 6561, -212 / 729],
     [9017 / 3168, -355 / 33, 46732 / 5247, 49 / 176, -5103 / 18656],
     [35 / 384, 0.0, 500 / 1113, 125 / 192, -2187 / 6784, 11 / 84]]
B = A[6] + [0.0]
B_HAT = [5179 / 57600, 0.0, 7571 / 16695, 393 / 640, -92097 / 339200, 187 / 2100, 1 / 40]
E = [b - bh for b, bh in zip(B, B_HAT)]


def test_error_weights_are_differences_of_the_rounded_weights():
    assert E == [0.0012326388888888873, 0.0, -0.004252770290506136, 0.036979166666666674,
                 -0.05086379716981132, 0.04190476190476192, -0.025]


def ref_dopri(theta, omega, k, t_end, rtol, atol, safety, min_factor, max_factor, max_steps):
    """The adaptive loop in Python floats with the direct N² force."""
    theta, omega, k = theta.tolist(), omega.tolist(), k.tolist()
    n = len(theta)

    def field(x):
        return [w + f for w, f in zip(omega, direct_force(x, k))]

    y = theta
    ks = [field(y)]
    times, rows, steps = [0.0], [y], []
    t, h = 0.0, t_end / 100
    while len(steps) < max_steps:
        h_try = t_end - t if t_end - t < h else h
        ks = ks[:1]
        for s in range(1, 7):
            point = []
            for i in range(n):
                v = (A[s][0] * h_try) * ks[0][i] + y[i]
                for j in range(1, s):
                    v = v + (A[s][j] * h_try) * ks[j][i]
                point.append(v)
            ks.append(field(point))
        y_new, sum_sq = [], 0.0
        for i in range(n):
            bb = ee = 0.0
            for s in range(7):
                bb = bb + B[s] * ks[s][i]
                ee = ee + E[s] * ks[s][i]
            y_new.append(bb * h_try + y[i])
            term = (ee * h_try) / (max(abs(y[i]), abs(y_new[i])) * rtol + atol)
            sum_sq = sum_sq + term * term
        err = math.sqrt(sum_sq / n)
        if err <= 1.0:
            y, ks, t = y_new, [ks[6]], t + h_try
            times.append(t)
            rows.append(y)
            steps.append(h_try)
        factor = max_factor if sum_sq == 0.0 else safety * err ** -0.2
        factor = min(max(factor, min_factor), max_factor)
        if not t < t_end:
            break
        h = h_try * factor
    return times, rows, steps


def network(rng, n, scale=1.0):
    theta = rng.uniform(-np.pi, np.pi, n)
    omega = rng.normal(0.0, 1.0, n)
    k = rng.normal(0.5, 0.4, (n, n)) * scale
    return theta, omega, k


@pytest.mark.parametrize("n, t_end, rtol, atol, max_steps", [
    (1, 1.5, 1e-6, 1e-9, 100), (3, 2.0, 1e-5, 1e-8, 100), (5, 0.7, 1e-9, 1e-12, 100),
    (4, 3.0, 1e-3, 1e-6, 5), (6, 1.0, 1e-2, 1e-2, 100)])
def test_matches_plain_loop_bit_for_bit(rng, n, t_end, rtol, atol, max_steps):
    theta, omega, k = network(rng, n)
    args = (t_end, rtol, atol, 0.9, 0.2, 5.0, max_steps)
    times, phases, steps = dopri(theta, omega, k, *args)
    ref_times, ref_rows, ref_steps = ref_dopri(theta, omega, k, *args)
    np.testing.assert_array_equal(times, ref_times)
    np.testing.assert_array_equal(phases, np.reshape(ref_rows, (-1, n)))
    np.testing.assert_array_equal(steps, ref_steps)


def test_rejected_attempts_leave_no_trace(rng):
    # A first proposal far too long is rejected and shrunk; the result
    # still agrees with the loop above and holds accepted steps only.
    theta, omega, k = network(rng, 4, scale=4.0)
    args = (50.0, 1e-8, 1e-10, 0.9, 0.2, 5.0, 10**6)
    times, phases, steps = dopri(theta, omega, k, *args)
    ref_times, _, ref_steps = ref_dopri(theta, omega, k, *args)
    np.testing.assert_array_equal(steps, ref_steps)
    assert steps[0] < 0.5  # the 0.5 first proposal was rejected


def test_agrees_with_solve_ivp_at_tight_tolerances(rng):
    theta, omega, k = network(rng, 8)
    k /= 8
    t_end = 5.0
    times, phases, steps = dopri(theta, omega, k, t_end, 1e-11, 1e-13, 0.9, 0.2, 5.0, 10**6)

    def flow(_, th):
        return omega + (k * np.sin(th[None, :] - th[:, None])).sum(axis=1)

    ref = solve_ivp(flow, (0.0, t_end), theta, method="DOP853", t_eval=times, rtol=1e-13,
                    atol=1e-13)
    np.testing.assert_allclose(phases, ref.y.T, rtol=0, atol=1e-9)


def test_times_accumulate_the_steps_and_end_at_t_end(rng):
    theta, omega, k = network(rng, 6)
    t_end = 4.3
    times, phases, steps = dopri(theta, omega, k, t_end, 1e-7, 1e-9, 0.9, 0.2, 5.0, 10**6)
    assert times[0] == 0.0 and times[-1] == t_end
    assert (np.diff(times) > 0).all() and (steps > 0).all()
    np.testing.assert_array_equal(times[1:], times[:-1] + steps)
    assert phases.shape == (len(times), 6) and len(steps) == len(times) - 1
    np.testing.assert_array_equal(phases[0], theta)


def test_max_steps_ends_early_without_error(rng):
    theta, omega, k = network(rng, 5)
    times, phases, steps = dopri(theta, omega, k, 10.0, 1e-9, 1e-12, 0.9, 0.2, 5.0, 1)
    assert times.shape == (2,) and phases.shape == (2, 5) and steps.shape == (1,)
    assert times[1] == steps[0] < 10.0


def test_uncoupled_still_network_grows_every_step_by_max_factor():
    theta = np.array([0.3, -1.2])
    times, phases, steps = dopri(theta, np.zeros(2), np.zeros((2, 2)), 100.0, 1e-6, 1e-9,
                                 0.9, 0.2, 3.0, 4)
    np.testing.assert_array_equal(phases, np.tile(theta, (5, 1)))
    np.testing.assert_array_equal(steps, [1.0, 3.0, 9.0, 27.0])


def test_single_oscillator_advances_at_its_frequency():
    times, phases, _ = dopri(np.array([0.25]), np.array([1.5]), np.array([[3.0]]), 2.0, 1e-6,
                             1e-9, 0.9, 0.2, 5.0, 1000)
    np.testing.assert_allclose(phases[:, 0], 0.25 + 1.5 * times, rtol=0, atol=1e-13)


# A NaN end time fails no comparison with 0: the loop cannot start.
@pytest.mark.parametrize("t_end", [0.0, -0.0, math.nan, -math.nan])
def test_zero_interval_is_the_one_row_result(rng, t_end):
    theta, omega, k = network(rng, 3)
    times, phases, steps = dopri(theta, omega, k, t_end, 1e-6, 1e-9, 0.9, 0.2, 5.0, 10)
    np.testing.assert_array_equal(times, [0.0])
    np.testing.assert_array_equal(phases, theta[None, :])
    assert steps.shape == (0,)


def test_coupling_layouts_agree(rng):
    theta, omega, k = network(rng, 5)
    args = (1.0, 1e-6, 1e-9, 0.9, 0.2, 5.0, 100)
    expected = dopri(theta, omega, k, *args)
    for view in (np.asfortranarray(k), k.T.copy().T, np.zeros((10, 15))):
        if view.shape == (10, 15):
            view[::2, ::3] = k
            view = view[::2, ::3]
        for g, e in zip(dopri(theta, omega, view, *args), expected):
            np.testing.assert_array_equal(g, e)


GOOD = dict(theta0=np.zeros(3), omega=np.ones(3), coupling=np.ones((3, 3)), t_end=1.0,
            rtol=1e-6, atol=1e-9, safety=0.9, min_factor=0.2, max_factor=5.0, max_steps=10)


@pytest.mark.parametrize("changes, message", [
    (dict(theta0=np.zeros(6)[::2], omega=np.ones(2)), "theta0 must be a C-contiguous NumPy array"),
    (dict(theta0=np.array([0.0, np.nan, 0.0]), omega=np.ones(2)),
     "theta0 must contain only finite values"),
    (dict(omega=np.ones(6)[::2], t_end=-1.0), "omega must be a C-contiguous NumPy array"),
    (dict(omega=np.array([1.0, 1.0, -np.inf]), t_end=-1.0), "omega must contain only finite values"),
    (dict(omega=np.ones(2), coupling=np.ones((2, 2))), r"omega must have shape \(3,\), got \(2,\)"),
    (dict(coupling=np.ones((3, 4)), t_end=-1.0), r"coupling must have shape \(3, 3\), got \[3, 4\]"),
    (dict(t_end=-1.0, max_steps=0), "t_end must be non-negative, got -1"),
    (dict(t_end=-math.inf), "t_end must be non-negative, got -inf"),
    (dict(max_steps=0, t_end=math.inf), "max_steps must be positive, got 0"),
    (dict(max_steps=-5), "max_steps must be positive, got -5"),
])
def test_checks_in_order(changes, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        dopri(**{**GOOD, **changes})


@pytest.mark.parametrize("changes", [dict(rtol=0.0), dict(atol=0.0), dict(rtol=math.inf),
                                     dict(min_factor=0.2, max_factor=0.2),
                                     dict(t_end=0.0, rtol=0.0, atol=1.0)])
def test_controller_edges_that_can_run_are_accepted(changes):
    times, _, _ = dopri(**{**GOOD, "theta0": np.array([0.5, 1.0, 1.5]), **changes})
    assert times[0] == 0.0


# Each of these would spin forever (or grow the result until memory runs
# out) in an unguarded attempt loop, so each call runs in a child process:
# a regression fails on the timeout instead of hanging the suite.
ISOLATED = textwrap.dedent("""
    import math, numpy as np, orvane_quantum_engine as oqe
    nan, inf = math.nan, math.inf
    n = 3
    theta, omega, k = np.array([0.1, 0.5, -0.3]), np.array([1.0, -0.5, 0.2]), np.ones((n, n))
    args = dict(t_end=1.0, rtol=1e-6, atol=1e-9, safety=0.9, min_factor=0.2, max_factor=5.0,
                max_steps=2**62)
    case, changes = CASE
    if case == "nan coupling":
        k[1, 2] = np.nan
    elif case == "overflowing stages":
        k *= 1e308
    elif case == "still network":
        theta, omega, k = np.zeros(n), np.zeros(n), np.zeros((n, n))
    elif case == "empty network":
        theta, omega, k = np.zeros(0), np.zeros(0), np.zeros((0, 0))
    args.update(changes)
    try:
        times, phases, steps = oqe.kuramoto_dopri_trajectory(theta, omega, k, **args)
    except ValueError as exc:
        print(exc)
    else:
        print("returned", times.tolist(), phases.shape, steps.shape)
""")


def run_isolated(case, changes):
    script = ISOLATED.replace("CASE", repr((case, changes)))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


@pytest.mark.parametrize("changes, message", [
    (dict(t_end=math.inf, rtol=math.nan), "t_end must be finite, got inf"),
    (dict(t_end=math.nan, rtol=-1.0), "rtol must be non-negative, got -1"),
    (dict(rtol=math.nan, atol=-1.0), "rtol must be non-negative, got NaN"),
    (dict(rtol=-1e-6), "rtol must be non-negative, got -0.000001"),
    (dict(atol=math.nan, safety=0.0), "atol must be non-negative, got NaN"),
    (dict(atol=-1.0), "atol must be non-negative, got -1"),
    (dict(rtol=0.0, atol=-0.0, safety=0.0), "rtol and atol must not both be zero"),
    (dict(safety=0.0, min_factor=0.0), "safety must be positive and finite, got 0"),
    (dict(safety=math.inf), "safety must be positive and finite, got inf"),
    (dict(safety=math.nan), "safety must be positive and finite, got NaN"),
    (dict(min_factor=-0.5, max_factor=math.nan), "min_factor must be positive and finite, got -0.5"),
    (dict(min_factor=math.nan), "min_factor must be positive and finite, got NaN"),
    (dict(max_factor=0.0), "max_factor must be positive and finite, got 0"),
    (dict(max_factor=math.inf), "max_factor must be positive and finite, got inf"),
    (dict(min_factor=2.0, max_factor=1.5), "min_factor must not exceed max_factor, got 2 > 1.5"),
])
def test_controller_settings_that_cannot_run_are_refused_up_front(changes, message):
    # These follow every argument check above; the messages read the
    # values as given.
    assert re.fullmatch(message, run_isolated("network", changes))


@pytest.mark.parametrize("case, changes, message", [
    ("nan coupling", {}, r"error norm is NaN at t = 0 with step size 0.01"),
    ("overflowing stages", {}, r"error norm is NaN at t = \S+ with step size \S+"),
    ("still network", dict(atol=0.0), r"error norm is NaN at t = 0 with step size 0.01"),
    ("network", dict(rtol=1e-14, atol=1e-14, min_factor=1.0, max_factor=1.0, t_end=100.0),
     r"step size 1 rejected at t = 0 would be tried again unchanged"),
    ("network", dict(rtol=1e-14, atol=1e-14, min_factor=0.9999, max_factor=0.9999, t_end=100.0),
     r"no step accepted in 10000 consecutive attempts at t = 0"),
    ("network", dict(t_end=5e-324), r"step size 0 no longer advances t = 0"),
    ("network", dict(rtol=1e-300, atol=1e-300, t_end=1e-300, min_factor=1e-300, safety=1e-300),
     r"step size \S+ no longer advances t = \S+"),
    # No component to measure an error on: nothing to integrate.
    ("empty network", {}, r"returned \[0\.0\] \(1, 0\) \(0,\)"),
])
def test_runs_that_cannot_end_are_refused(case, changes, message):
    assert re.fullmatch(message, run_isolated(case, changes))


@pytest.mark.parametrize("changes, retried", [
    # Both factors 1: the rejected step is proposed again as it was.
    (dict(rtol=1e-7, atol=1e-10, t_end=5.0, min_factor=1.0, max_factor=1.0), "last step"),
    # Factors of at least 2 grow a rejected step until the rest of the
    # interval cuts it back to the same length.
    (dict(rtol=1e-3, atol=1e-6, t_end=1.0, min_factor=2.0, max_factor=5.0), "rest"),
])
def test_a_rejected_step_tried_again_unchanged_is_refused_at_once(changes, retried):
    args = {**GOOD, "theta0": np.array([0.1, 0.5, -0.3]), "omega": np.array([1.0, -0.5, 0.2]),
            **changes, "max_steps": 10**6}
    with pytest.raises(ValueError) as refusal:
        dopri(**args)
    # The run up to the refusal, cut short by the step limit: the attempt
    # after its last accepted step is the one refused.
    accepted = 0
    while True:
        try:
            times, _, steps = dopri(**{**args, "max_steps": accepted + 1})
        except ValueError:
            break
        accepted += 1
    assert accepted > 0
    t = float(times[-1])
    h = float(steps[-1]) if retried == "last step" else args["t_end"] - t
    assert "e" not in repr(h) + repr(t)  # both print positionally as repr does
    assert str(refusal.value) == f"step size {h!r} rejected at t = {t!r} would be tried again unchanged"

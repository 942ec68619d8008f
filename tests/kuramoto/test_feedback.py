import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.arrays import misaligned

batch = oqe.feedback_policy_batch
loop = oqe.run_realtime_feedback_loop


def ref_policy(r, target, deadband, base_gain, max_gain):
    """(action, gain, error) as the controller defines them."""
    error = target - r
    if deadband >= abs(error):
        return 0, 1.0, error
    g = base_gain * error + 1.0
    if error > 0:
        return 1, min(g, max_gain), error
    lower = 1.0 / max_gain
    return -1, (lower if g < lower else 1.0 if g > 1.0 else g), error


def ref_loop(theta0, omega, k, target, deadband, base_gain, max_gain, dt, n_steps):
    theta, omega, k = theta0.tolist(), omega.tolist(), k.tolist()
    n = len(theta)
    scale = 1.0
    out = ([], [], [], [], [], [])
    for s in range(n_steps):
        f = []
        for i in range(n):
            acc = omega[i]
            for j in range(n):
                acc = acc + math.sin(theta[j] - theta[i]) * (k[i][j] * scale)
            f.append(acc)
        theta = [dt * f[i] + theta[i] for i in range(n)]
        c = sn = 0.0
        for t in theta:
            sn += math.sin(t)
            c += math.cos(t)
        r = math.sqrt(c * c + sn * sn) / n if n else math.nan
        action, gain, error = ref_policy(r, target, deadband, base_gain, max_gain)
        for series, v in zip(out, (s * dt, r, scale, gain, action, error)):
            series.append(v)
        scale = gain
    return out


def network(rng, n):
    return rng.uniform(-np.pi, np.pi, n), rng.normal(0.0, 1.0, n), rng.normal(0.5, 0.5, (n, n))


def same_bits(a, b):
    a = np.asarray(a)
    return a.tobytes() == np.asarray(b, dtype=a.dtype).tobytes()


# ------------------------------------------------------------------- policy

@pytest.mark.parametrize("r, target, deadband, base_gain, max_gain, expected", [
    (0.25, 0.5, 0.25, 2.0, 4.0, (0, 1.0, 0.25)),     # the band is closed
    (0.75, 0.5, 0.25, 2.0, 4.0, (0, 1.0, -0.25)),
    (0.0, 1.0, 0.0, 2.0, 2.5, (1, 2.5, 1.0)),        # g = 3 capped at max_gain
    (1.0, 0.5, 0.0, 2.0, 4.0, (-1, 0.25, -0.5)),     # g = 0 raised to 1 / max_gain
    (0.6, 0.5, 0.0, 2.0, 4.0, (-1, 0.8, 0.5 - 0.6)),
    (0.4, 0.5, 0.0, 2.0, 4.0, (1, 2.0 * (0.5 - 0.4) + 1.0, 0.5 - 0.4)),
    (0.5, 0.5, 0.0, 2.0, 4.0, (0, 1.0, 0.0)),        # deadband 0 still holds r = target
    (0.0, 1.0, 0.0, 0.0, 3.0, (1, 1.0, 1.0)),        # no base gain: gain 1 either way
    (1.0, 0.0, 0.0, 5.0, 1.0, (-1, 1.0, -1.0)),      # max_gain 1: gain 1 either way
    (-7.0, 0.5, 0.1, 1.0, 2.0, (1, 2.0, 7.5)),       # any finite measurement
    (1e308, 0.5, 0.1, 3.0, 2.0, (-1, 0.5, 0.5 - 1e308)),
])
def test_policy_cases(r, target, deadband, base_gain, max_gain, expected):
    actions, gains, errors = batch(np.array([r]), target, deadband, base_gain, max_gain)
    assert actions.dtype == np.int32 and gains.dtype == errors.dtype == np.float64
    assert (int(actions[0]), gains[0], errors[0]) == expected


def test_batch_matches_the_scalar_policy_elementwise(rng):
    r = np.concatenate([rng.uniform(-0.5, 1.5, 400), [0.3, 0.7, 0.5]])
    for params in [(0.5, 0.2, 2.0, 4.0), (0.9, 0.0, 0.5, 1.0), (0.1, 1.0, 3.0, 2.0)]:
        actions, gains, errors = batch(r, *params)
        ref = [ref_policy(v, *params) for v in r.tolist()]
        assert actions.tolist() == [a for a, _, _ in ref]
        assert same_bits(gains, [g for _, g, _ in ref])
        assert same_bits(errors, [e for _, _, e in ref])
        assert (gains[actions == 1] >= 1.0).all() and (gains[actions == 0] == 1.0).all()
        assert (gains[actions == -1] <= 1.0).all()


def test_empty_batch():
    out = batch(np.zeros(0), 0.5, 0.1, 1.0, 2.0)
    assert [(a.shape, a.dtype) for a in out] == [((0,), np.int32), ((0,), np.float64),
                                                 ((0,), np.float64)]


POLICY = dict(target_r=0.5, deadband=0.1, base_gain=1.0, max_gain=2.0)

POLICY_ERRORS = [
    (dict(target_r=1.5, deadband=-1.0), "target_r must be in [0, 1], got 1.5"),
    (dict(target_r=math.nan), "target_r must be in [0, 1], got NaN"),
    (dict(target_r=-1e-300), "target_r must be in [0, 1], got -0.000" + "0" * 296 + "1"),
    (dict(deadband=-0.5, base_gain=-1.0), "deadband must be in [0, 1], got -0.5"),
    (dict(deadband=math.inf), "deadband must be in [0, 1], got inf"),
    (dict(base_gain=-1.0, max_gain=0.5), "base_gain must be finite and non-negative, got -1"),
    (dict(base_gain=math.nan), "base_gain must be finite and non-negative, got NaN"),
    (dict(base_gain=math.inf), "base_gain must be finite and non-negative, got inf"),
    (dict(max_gain=0.999), "max_gain must be finite and at least 1.0, got 0.999"),
    (dict(max_gain=math.nan), "max_gain must be finite and at least 1.0, got NaN"),
    (dict(max_gain=math.inf), "max_gain must be finite and at least 1.0, got inf"),
]


@pytest.mark.parametrize("change, message", POLICY_ERRORS + [
    (dict(r_values=np.arange(4.0)[::2]), "r_values must be a C-contiguous NumPy array"),
    (dict(r_values=misaligned([0.5, 0.5])), "r_values must be a C-contiguous NumPy array"),
    (dict(r_values=np.array([0.1, np.inf, np.nan])), "r_values[1] is not finite (inf)"),
])
def test_batch_checks_in_order(change, message):
    args = dict(POLICY, r_values=np.array([0.5]))
    with pytest.raises(ValueError) as info:
        batch(**{**args, **change})
    assert str(info.value) == message


@pytest.mark.parametrize("change", [dict(base_gain=-0.0), dict(target_r=-0.0), dict(deadband=1.0),
                                    dict(max_gain=1.0)])
def test_batch_accepts_the_bounds(change):
    assert len(batch(np.array([0.5]), **{**POLICY, **change})[0]) == 1


# --------------------------------------------------------------------- loop

@pytest.mark.parametrize("n, params, dt, n_steps", [
    (1, (0.5, 0.1, 1.0, 2.0), 0.1, 4),
    (4, (0.9, 0.05, 2.0, 3.0), 0.05, 12),
    (6, (0.2, 0.0, 5.0, 1.5), 0.1, 10),
    (5, (1.0, 0.0, 0.0, 1.0), 0.02, 6),
])
def test_loop_matches_the_direct_loop_bit_for_bit(rng, n, params, dt, n_steps):
    theta, omega, k = network(rng, n)
    out = loop(theta, omega, k, *params, dt, n_steps)
    assert len(out) == 7
    assert [a.dtype for a in out] == [np.float64] * 4 + [np.int32] + [np.float64] * 2
    assert all(a.shape == (n_steps,) for a in out)
    for got, ref in zip(out[:6], ref_loop(theta, omega, k, *params, dt, n_steps)):
        assert same_bits(got, ref)


def test_always_holding_loop_follows_kuramoto_trajectory(rng):
    theta, omega, k = network(rng, 7)
    times, rs, scales, gains, actions, errors, latency = loop(theta, omega, k, 0.5, 1.0, 3.0, 2.0,
                                                              0.04, 25)
    assert (actions == 0).all() and (gains == 1.0).all() and (scales == 1.0).all()
    ref_times, ref_rs = oqe.kuramoto_trajectory(theta, omega, k, 0.04, 25)
    assert same_bits(rs, ref_rs[1:])
    assert same_bits(times, ref_times[:-1])


def test_batch_policy_reproduces_the_loops_decisions(rng):
    theta, omega, k = network(rng, 8)
    params = (0.8, 0.05, 4.0, 3.0)
    _, rs, scales, gains, actions, errors, _ = loop(theta, omega, k, *params, 0.05, 40)
    b_actions, b_gains, b_errors = batch(rs, *params)
    assert same_bits(b_actions, actions) and same_bits(b_gains, gains) and same_bits(b_errors, errors)
    assert scales[0] == 1.0 and same_bits(scales[1:], gains[:-1])
    assert set(actions.tolist()) > {0}


def test_loop_times_and_latencies(rng):
    theta, omega, k = network(rng, 3)
    times, *_, latency = loop(theta, omega, k, 0.5, 0.1, 1.0, 2.0, 0.3, 3)
    assert times.tolist() == [0.0, 0.3, 0.6]
    assert np.isfinite(latency).all() and (latency >= 0.0).all()
    assert (latency < 1e4).all()


def test_loop_on_an_empty_network():
    empty = np.zeros(0)
    _, rs, scales, gains, actions, errors, _ = loop(empty, empty, np.zeros((0, 0)), 0.5, 0.1, 1.0,
                                                    2.0, 0.1, 3)
    assert np.isnan(rs).all() and np.isnan(gains).all() and np.isnan(errors).all()
    assert actions.tolist() == [-1, -1, -1]
    assert scales[0] == 1.0 and np.isnan(scales[1:]).all()


def test_loop_does_not_modify_its_inputs(rng):
    theta, omega, k = network(rng, 4)
    copies = [a.copy() for a in (theta, omega, k)]
    loop(theta, omega, k, 0.5, 0.1, 1.0, 2.0, 0.1, 5)
    assert all(same_bits(a, b) for a, b in zip((theta, omega, k), copies))


LOOP = dict(theta0=np.array([0.1, 0.2, 0.3]), omega=np.ones(3), k=np.ones((3, 3)), **POLICY,
            dt=0.1, n_steps=2)

LOOP_ERRORS = POLICY_ERRORS + [
    (dict(max_gain=0.5, dt=math.nan), "max_gain must be finite and at least 1.0, got 0.5"),
    (dict(dt=math.nan, n_steps=0), "dt must be finite and positive, got NaN"),
    (dict(dt=0.0), "dt must be finite and positive, got 0"),
    (dict(dt=-0.0), "dt must be finite and positive, got -0"),
    (dict(dt=-2.0), "dt must be finite and positive, got -2"),
    (dict(dt=math.inf), "dt must be finite and positive, got inf"),
    (dict(n_steps=0, theta0=np.arange(6.0)[::2]), "n_steps must be a positive integer"),
    (dict(theta0=np.arange(6.0)[::2], omega=np.array([np.nan])), "theta0 must be a C-contiguous NumPy array"),
    (dict(theta0=np.array([0.0, 1.0, np.nan])), "theta0[2] is not finite (NaN)"),
    (dict(omega=np.arange(6.0)[::2]), "omega must be a C-contiguous NumPy array"),
    (dict(omega=np.array([1.0, -np.inf])), "omega[1] is not finite (-inf)"),
    (dict(omega=np.ones(4), k=np.ones((2, 3))), "omega must have length 3, got 4"),
    (dict(k=np.ones((2, 3))), "k must have shape (3, 3), got [2, 3]"),
    (dict(k=np.asfortranarray(np.arange(9.0).reshape(3, 3))), "k must be a C-contiguous NumPy array"),
    (dict(k=misaligned(np.ones(9)).reshape(3, 3)), "k must be a C-contiguous NumPy array"),
    (dict(k=np.array([[1.0, 1.0, 1.0], [1.0, 1.0, np.inf], [np.nan, 1.0, 1.0]])),
     "k[5] is not finite (inf)"),
]


@pytest.mark.parametrize("change, message", LOOP_ERRORS)
def test_loop_checks_in_order(change, message):
    with pytest.raises(ValueError) as info:
        loop(**{**LOOP, **change})
    assert str(info.value) == message


@pytest.mark.parametrize("change, kind", [
    (dict(n_steps=-1), OverflowError),
    (dict(n_steps=1.0), TypeError),
    (dict(k=np.ones(9)), TypeError),
    (dict(deadband="0.1"), TypeError),
])
def test_loop_conversions_come_first(change, kind):
    (name,) = change
    with pytest.raises(kind) as info:
        loop(**{**LOOP, "target_r": 5.0, **change})
    assert f"while processing '{name}'" in "".join(info.value.__notes__)


@pytest.mark.parametrize("n_steps", [2**64 - 1, 2**61])
def test_loop_series_that_cannot_be_reserved_are_memory_errors(n_steps):
    with pytest.raises(MemoryError):
        loop(**{**LOOP, "n_steps": n_steps})

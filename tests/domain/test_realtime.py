"""Jitter percentiles against NumPy's linear percentile rule, tracker
summaries against a Python recomputation."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe


@pytest.mark.parametrize("jitters, expected", [
    ([1, 2, 3, 4, 5], (3.0, 4.8, 4.96, 5.0)),
    ([10], (10.0, 10.0, 10.0, 10.0)),
    ([], (0.0, 0.0, 0.0, 0.0)),
    ([3, 1, 2], (2.0, 2.9, 2.98, 3.0)),
    ([0, 1], (0.5, 0.95, 0.99, 1.0)),
    ([7, 7, 7, 7], (7.0, 7.0, 7.0, 7.0)),
])
def test_worked_percentiles(jitters, expected):
    got = oqe.sub_us_jitter_percentiles(np.array(jitters, dtype=np.float64))
    assert got == pytest.approx(expected, rel=1e-15) and all(type(v) is float for v in got)


@pytest.mark.parametrize("n", [2, 3, 10, 101, 1000])
def test_percentiles_match_numpy(rng, n):
    jitters = rng.exponential(100.0, n)
    got = oqe.sub_us_jitter_percentiles(jitters)
    want = np.percentile(jitters, [50, 95, 99])
    np.testing.assert_allclose(got[:3], want, rtol=1e-14, atol=0)
    assert got[3] == jitters.max()


def test_refusals():
    with pytest.raises(ValueError, match=r"^jitters must be a C-contiguous NumPy array$"):
        oqe.sub_us_jitter_percentiles(np.arange(6.0)[::2])
    with pytest.raises(ValueError) as e:
        oqe.sub_us_jitter_percentiles(np.array([1.0, math.nan]))
    assert str(e.value) == "jitters[1] is not finite (NaN)"


def summary(start, end, deadline, period):
    i64 = lambda v: np.array(v, dtype=np.int64)
    return oqe.sub_us_tracker_summary(i64(start), i64(end), i64(deadline), period)


def test_tracker_worked_case():
    got = summary([0, 1000, 2500], [10, 1010, 2510], [10, 1005, 2600], 1000.0)
    assert got == (0.0, 449.99999999999994, 490.0, 500.0, 1, 3)
    assert [type(v) for v in got] == [float] * 4 + [int] * 2


def test_tracker_matches_python(rng):
    start = np.cumsum(rng.integers(900, 1100, 500)).astype(np.int64)
    end = start + rng.integers(0, 50, 500)
    deadline = start + 25
    got = oqe.sub_us_tracker_summary(start, end, deadline, 1000.0)
    jit = [0.0] + [abs(float(b - a) - 1000.0) for a, b in zip(start[:-1], start[1:])]
    assert got[:4] == oqe.sub_us_jitter_percentiles(np.array(jit))
    assert got[4:] == (int(np.sum(end > deadline)), 500)


def test_tracker_edges():
    assert summary([5], [7], [6], 3.0) == (0.0, 0.0, 0.0, 0.0, 1, 1)
    assert summary([0, 100, 200], [0, 100, 200], [0, 100, 200], 100.0) == (0.0, 0.0, 0.0, 0.0, 0, 3)
    # Differences wrap in 64 bits instead of overflowing.
    lo, hi = -(2**63), 2**63 - 1
    got = summary([hi, lo], [hi, lo], [hi, lo], 1.0)
    assert got[3] == 0.0 and got[5] == 2


@pytest.mark.parametrize("args, message", [
    (([], [], [], 0.0), "target_period_ns must be finite and positive, got 0"),
    (([], [], [], -1.0), "target_period_ns must be finite and positive, got -1"),
    (([], [], [], math.nan), "target_period_ns must be finite and positive, got NaN"),
    (([], [], [], math.inf), "target_period_ns must be finite and positive, got inf"),
    (([], [1], [1], 1.0), "no cycles to summarise"),
    (([1, 2], [1], [1, 2], 1.0), "start_ns, end_ns, deadline_ns must have equal length"),
    (([1, 2], [1, 2], [1], 1.0), "start_ns, end_ns, deadline_ns must have equal length"),
    (([5, 5], [5, 4], [5, 4], 1.0), "every end_ns must be >= its start_ns"),
    (([5, 5], [5, 4], [4, 5], 1.0), "every deadline_ns must be >= its start_ns"),
    (([5, 5], [5, 5], [4, 4], 1.0), "every deadline_ns must be >= its start_ns"),
    (([5, 5], [4, 5], [4, 5], 1.0), "every end_ns must be >= its start_ns"),
])
def test_tracker_refusals_in_order(args, message):
    with pytest.raises(ValueError) as e:
        summary(*args)
    assert str(e.value) == message


@pytest.mark.parametrize("which, name", [(0, "start_ns"), (1, "end_ns"), (2, "deadline_ns")])
def test_tracker_layout_refusals(which, name):
    arrays = [np.arange(3, dtype=np.int64) for _ in range(3)]
    arrays[which] = np.arange(6, dtype=np.int64)[::2]
    with pytest.raises(ValueError) as e:
        oqe.sub_us_tracker_summary(*arrays, 1.0)
    assert str(e.value) == f"{name} must be a C-contiguous NumPy array"


def test_period_is_checked_before_any_array():
    strided = np.arange(6, dtype=np.int64)[::2]
    with pytest.raises(ValueError, match="^target_period_ns must be finite and positive, got 0$"):
        oqe.sub_us_tracker_summary(strided, strided, strided, 0.0)


def quad_reference(values):
    v = sorted(values)  # stable: -0.0 and 0.0 keep their input order
    n = len(v)
    if n == 0:
        return (0.0, 0.0, 0.0, 0.0)
    out = []
    for q in (0.5, 0.95, 0.99):
        h = q * (float(n) - 1.0)
        i = max(math.floor(h), 0)
        f = h - math.floor(h)
        if i + 1 < n:
            lo, hi = v[i], v[i + 1]
            d = hi - lo
            out.append(hi - (1.0 - f) * d if f >= 0.5 else lo + f * d)
        else:
            out.append(v[n - 1])
    return (*out, v[n - 1])


def signs(t):
    return [math.copysign(1.0, x) for x in t]


@pytest.mark.parametrize("n", [1, 2, 3, 7, 20, 101, 2000])
def test_percentiles_bit_exact_with_ties_and_signed_zeros(rng, n):
    for _ in range(20):
        values = rng.choice([-0.0, 0.0, 1.0, -2.0, 3.5], size=n).tolist()
        got = oqe.sub_us_jitter_percentiles(np.array(values))
        want = quad_reference(values)
        assert got == want and signs(got) == signs(want)
    values = rng.normal(size=n).tolist()
    assert oqe.sub_us_jitter_percentiles(np.array(values)) == quad_reference(values)

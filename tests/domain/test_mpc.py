"""Exhaustive binary MPC against the term-by-term NumPy sum, the closed form
of the cost and the documented cases."""

import hashlib
import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.workers import outputs_by_worker_count

mpc = oqe.brute_mpc


def norm(v):
    s = -0.0
    for x in v:
        s = s + x * x
    return math.sqrt(s)


def costs_reference(b, target, horizon):
    """C(s) summed over k in ascending order from +0.0, one step per k."""
    beta, u = norm(b), norm(target) / horizon
    s = np.arange(2**horizon, dtype=np.int64)
    c = np.zeros(2**horizon)
    for k in range(horizon):
        d = ((s >> k) & 1).astype(np.float64) * beta - u
        c = c + d * d
    return c


def first_minimum(c):
    best = 0
    for s in range(1, len(c)):
        if c[s] < c[best]:
            best = s
    return best


@pytest.mark.parametrize("horizon", [1, 2, 5, 9, 10, 11, 12, 16, 17, 18])
def test_costs_and_optimum_bit_exact(rng, horizon):
    b, target = rng.normal(size=9), rng.normal(size=3) * 2
    actions, cost, costs, n = mpc(b, target, 3, horizon)
    want = costs_reference(b, target, horizon)
    np.testing.assert_array_equal(costs, want)
    best = int(np.argmin(want))  # first index of the minimum (no NaN here)
    assert actions.dtype == np.int64 and actions.tolist() == [(best >> k) & 1 for k in range(horizon)]
    assert cost == want[best] and n == 2**horizon and type(n) is int


@pytest.mark.parametrize("horizon", [3, 12, 19])
def test_cost_closed_form(rng, horizon):
    # Σ_k (a_k β - u)² = popcount·(β - u)² + (H - popcount)·u², up to rounding.
    b, target = rng.normal(size=4), rng.normal(size=2) * 3
    beta, u = norm(b), norm(target) / horizon
    costs = mpc(b, target, 2, horizon)[2]
    ones = np.array([bin(s).count("1") for s in range(2**horizon)])
    np.testing.assert_allclose(costs, ones * (beta - u) ** 2 + (horizon - ones) * u * u,
                               rtol=1e-13)


def test_documented_cases():
    actions, cost, costs, n = mpc(np.array([1.0]), np.array([2.0]), 1, 2)
    assert (actions.tolist(), cost, costs.tolist(), n) == ([1, 1], 0.0, [2.0, 1.0, 1.0, 0.0], 4)
    # Ties go to the lower index.
    actions, cost, costs, _ = mpc(np.array([2.0]), np.array([2.0]), 1, 2)
    assert (actions.tolist(), cost, costs.tolist()) == ([0, 0], 2.0, [2.0] * 4)
    # A zero target: C(s) = popcount(s)·β².
    actions, cost, costs, _ = mpc(np.array([3.0, 0, 0, 4.0]), np.zeros(2), 2, 4)
    assert actions.tolist() == [0] * 4 and cost == 0.0
    assert costs.tolist() == [bin(s).count("1") * 25.0 for s in range(16)]
    # H = 1: u² and (β - u)².
    assert mpc(np.array([1.5]), np.array([0.5]), 1, 1)[2].tolist() == [0.25, 1.0]


def test_ties_in_a_large_horizon_go_to_the_lowest_index():
    # β = 2u: every sequence with k ones costs (H - k)u² + k u² = H u², all equal.
    horizon = 20
    actions, cost, costs, _ = mpc(np.array([2.0]), np.array([20.0]), 1, horizon)
    assert np.unique(costs).size == 1 and actions.tolist() == [0] * horizon


def test_equal_terms_tie_to_index_zero_and_a_cheaper_one_wins_everywhere():
    horizon = 18
    b, target = np.array([1.0]), np.array([horizon * 0.5])  # β = 1, u = 0.5: all costs H/4
    c = mpc(b, target, 1, horizon)
    assert c[0].tolist() == [0] * horizon
    b, target = np.array([1.0]), np.array([horizon * 0.75])  # u = 0.75: ones are cheaper
    actions, cost, costs, _ = mpc(b, target, 1, horizon)
    assert actions.tolist() == [1] * horizon and first_minimum(costs) == 2**horizon - 1


def test_overflowing_norms_follow_ieee():
    # β = inf: 0·β is NaN, so every sequence with a zero costs NaN and the
    # all-ones one +inf; nothing compares below the NaN C(0), index 0 stays.
    actions, cost, costs, _ = mpc(np.array([1e200]), np.array([1.0]), 1, 3)
    assert np.isnan(costs[:-1]).all() and costs[-1] == math.inf
    assert math.isnan(cost) and actions.tolist() == [0, 0, 0]
    # τ = inf: every cost is +inf; index 0 stays.
    actions, cost, costs, _ = mpc(np.array([1.0]), np.array([1e200]), 1, 12)
    assert np.isinf(costs).all() and cost == math.inf and actions.tolist() == [0] * 12


@pytest.mark.parametrize("args, message", [
    ((np.zeros(4)[::2], np.zeros(4)[::2], 0, 0), "dim must be > 0"),
    ((np.zeros(4)[::2], np.zeros(4)[::2], 1, 0), "horizon must be > 0"),
    ((np.zeros(4)[::2], np.zeros(4)[::2], 1, 26),
     "horizon=26 too large (max 25, would allocate 2^26 entries)"),
    ((np.zeros(4)[::2], np.zeros(4)[::2], 1, 2**64 - 1),
     "horizon=18446744073709551615 too large (max 25, would allocate 2^18446744073709551615 entries)"),
    ((np.zeros(4)[::2], np.zeros(4)[::2], 1, 25), "b_flat must be a C-contiguous NumPy array"),
    ((np.array([]), np.zeros(4)[::2], 1, 25), "target must be a C-contiguous NumPy array"),
    ((np.array([]), np.array([]), 1, 25), "b_flat must be > 0"),
    ((np.ones(1), np.array([]), 1, 25), "target must be > 0"),
    ((np.ones(4), np.ones(3), 3, 2), "b_flat length 4 != 3² = 9"),
    ((np.ones(4), np.ones(3), 2**32, 2), "b_flat: n = 4294967296 overflows n² on this platform"),
    ((np.ones(9), np.ones(2), 3, 2), "target length 2 != dim 3"),
    ((np.array([1, math.nan, 1, 1]), np.array([math.inf, 1]), 2, 2), "b_flat[1] is not finite (NaN)"),
    ((np.ones(4), np.array([1, -math.inf]), 2, 2), "target[1] is not finite (-inf)"),
])
def test_refusals_in_order(args, message):
    with pytest.raises(ValueError) as e:
        mpc(*args)
    assert str(e.value) == message


def test_largest_horizon():
    actions, cost, costs, n = mpc(np.array([1.0]), np.array([25 * 0.25]), 1, 25)
    assert n == 2**25 and costs.shape == (2**25,) and costs.flags.c_contiguous
    assert costs.flags.writeable and costs.base is not None
    # u = 0.25, β = 1: a zero costs 1/16, a one 9/16, all exact.
    ones = np.bitwise_count(np.arange(2**25, dtype=np.uint32)) if hasattr(np, "bitwise_count") \
        else np.array([bin(s).count("1") for s in range(2**25)])
    np.testing.assert_array_equal(costs, (25 - ones) * 0.0625 + ones * 0.5625)
    assert actions.tolist() == [0] * 25 and cost == 25 * 0.0625


WORKER_SCRIPT = """
import hashlib
import numpy as np
import orvane_quantum_engine as oqe
rng = np.random.default_rng(8)
b, t = rng.normal(size=16), rng.normal(size=4)
h = hashlib.sha256()
for horizon in (3, 11, 20):
    a, c, costs, n = oqe.brute_mpc(b, t, 4, horizon)
    h.update(a.tobytes()); h.update(np.float64(c).tobytes()); h.update(costs.tobytes())
print(h.hexdigest())
"""


def test_does_not_depend_on_the_worker_count():
    outputs = outputs_by_worker_count(WORKER_SCRIPT, counts=("1", "2", "8"))
    assert len(outputs) == 1
    rng = np.random.default_rng(8)
    b, t = rng.normal(size=16), rng.normal(size=4)
    h = hashlib.sha256()
    for horizon in (3, 11, 20):
        costs = costs_reference(b, t, horizon)
        best = int(np.argmin(costs))
        h.update(np.array([(best >> k) & 1 for k in range(horizon)], np.int64).tobytes())
        h.update(np.float64(costs[best]).tobytes())
        h.update(costs.tobytes())
    assert outputs.pop().strip() == h.hexdigest()

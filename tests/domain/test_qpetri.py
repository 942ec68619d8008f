"""Quantum Petri-net statistics against Python loops in the documented
order, the generator's reference stream and binomial bounds."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.seeded_reference import RefGenerator

metrics = oqe.qpetri_state_metrics
sample = oqe.qpetri_sample_marking
activity = oqe.qpetri_transition_activity
aggregate = oqe.qpetri_campaign_aggregate

STRIDED = np.zeros(6)[::2]


# ------------------------------------------------------------- state metrics

def test_metrics_bit_exact_against_the_loop(rng):
    p = rng.uniform(0, 1, 1000)
    p[::7] = 0.0
    h = purity = 0.0
    for v in p:
        if v > 0:
            h = h - math.log2(v) * v
        purity = purity + v * v
    assert metrics(p) == (h, purity)


@pytest.mark.parametrize("p, expected", [
    ([0.5, 0.5], (1.0, 0.5)), ([1.0, 0.0], (0.0, 1.0)), ([], (0.0, 0.0)),
    ([0.25] * 4, (2.0, 0.25)), ([-0.0], (0.0, 0.0)),
])
def test_metrics_values(p, expected):
    got = metrics(np.array(p, float))
    assert got == expected and math.copysign(1, got[0]) == 1


@pytest.mark.parametrize("p, message", [
    (STRIDED, "probabilities must be a C-contiguous NumPy array"),
    (np.array([2.0, math.inf]), "probabilities[1] is not finite (inf)"),
    (np.array([0.2, 1.5, -1.0]), "probabilities[p] must be in [0, 1], got 1.5"),
    (np.array([0.2, -1e-300, 3.0]), "probabilities[p] must be in [0, 1], got -0." + "0" * 299 + "1"),
])
def test_metrics_refusals(p, message):
    with pytest.raises(ValueError) as e:
        metrics(p)
    assert str(e.value) == message


# ------------------------------------------------------------------- sampler

@pytest.mark.parametrize("shots", [1, 7, 37, 64])
def test_sampler_follows_the_generator_stream(shots):
    p = np.array([0.3, 0.0, 1.0, 0.77, 0.5, 2.0**-53, 0.999999])
    seed = 2**64 - 3
    rng = RefGenerator(seed)
    want = []
    for pk in p:
        hits = sum(1 for _ in range(shots) if pk > rng.draw_unit())
        want.append(hits / shots)
    np.testing.assert_array_equal(sample(p, shots, seed), want)


def test_sampler_frequencies_are_binomial():
    p = np.array([0.01, 0.3, 0.5, 0.9])
    shots = 200_000
    got = sample(p, shots, 42)
    sigma = np.sqrt(p * (1 - p) / shots)
    assert (np.abs(got - p) < 5 * sigma).all()
    # Different seeds give different, equally good estimates.
    other = sample(p, shots, 43)
    assert not np.array_equal(got, other) and (np.abs(other - p) < 5 * sigma).all()


def test_sampler_is_reproducible_and_handles_the_ends():
    p = np.array([0.0, 1.0, 0.4])
    a = sample(p, 1000, 9)
    assert a[0] == 0.0 and a[1] == 1.0
    np.testing.assert_array_equal(a, sample(p, 1000, 9))
    empty = sample(np.array([]), 5, 1)
    assert empty.dtype == np.float64 and empty.shape == (0,)


@pytest.mark.parametrize("p, shots, message", [
    (STRIDED, 0, "shots must be positive"),
    (STRIDED, 1, "probabilities must be a C-contiguous NumPy array"),
    (np.array([1.5, math.nan]), 1, "probabilities[1] is not finite (NaN)"),
    (np.array([0.5, 1.5, -2.0]), 1, "probabilities[p] must be in [0, 1], got 1.5"),
])
def test_sampler_refusals(p, shots, message):
    with pytest.raises(ValueError) as e:
        sample(p, shots, 0)
    assert str(e.value) == message


# ---------------------------------------------------------------- activities

def activity_reference(w, m, thr, n_t, n_p, eps):
    m = [min(max(v, 0.0), 1.0) for v in m]
    out = []
    for t in range(n_t):
        s = total = 0.0
        for j in range(n_p):
            wt = min(abs(w[t * n_p + j]), 1.0)
            s = s + wt * m[j]
            total = total + wt
        out.append(0.0 if total <= eps else min(max(thr[t] * (s / total), 0.0), 1.0))
    return out


def test_activity_bit_exact_against_the_loop(rng):
    n_t, n_p = 13, 29
    w = rng.normal(size=n_t * n_p)
    w[rng.uniform(size=w.size) < 0.4] = 0.0
    m = rng.uniform(-0.5, 1.5, n_p)
    thr = rng.uniform(0, 1, n_t)
    got = activity(w, m, thr, n_t, n_p, 0.3)
    assert got.tolist() == activity_reference(w, m, thr, n_t, n_p, 0.3)


@pytest.mark.parametrize("w, m, thr, eps, expected", [
    ([0.0, 0.0], [1.0, 1.0], [1.0], 0.0, [0.0]),          # no weight, eps 0
    ([-3.0, 0.0], [0.7, 0.2], [1.0], 0.0, [0.7]),          # |w| capped at 1
    ([1.0, 1.0], [2.0, -1.0], [1.0], 0.0, [0.5]),          # markings clamped
    ([1.0, 1.0], [1.0, 1.0], [0.0], 0.0, [0.0]),           # threshold 0
    ([0.25, 0.25], [1.0, 1.0], [1.0], 0.5, [0.0]),         # T <= eps
    ([0.25, 0.25], [1.0, 0.0], [0.8], -0.0, [0.4]),
])
def test_activity_cases(w, m, thr, eps, expected):
    got = activity(np.array(w), np.array(m), np.array(thr), 1, 2, eps)
    assert got.tolist() == expected


@pytest.mark.parametrize("args, message", [
    ((STRIDED, STRIDED, STRIDED, 0, 0, math.nan), "n_transitions (0) and n_places (0) must be positive"),
    ((STRIDED, STRIDED, STRIDED, 3, 0, 0.0), "n_transitions (3) and n_places (0) must be positive"),
    ((STRIDED, STRIDED, STRIDED, 1, 1, -1e-3), "sparsity_eps must be finite and non-negative, got -0.001"),
    ((STRIDED, STRIDED, STRIDED, 1, 1, math.inf), "sparsity_eps must be finite and non-negative, got inf"),
    ((STRIDED, STRIDED, STRIDED, 1, 1, math.nan), "sparsity_eps must be finite and non-negative, got NaN"),
    ((STRIDED, STRIDED, STRIDED, 1, 1, 0.0), "w_in_flat must be a C-contiguous NumPy array"),
    ((np.ones(1), STRIDED, STRIDED, 1, 1, 0.0), "marking must be a C-contiguous NumPy array"),
    ((np.ones(1), np.ones(1), STRIDED, 1, 1, 0.0), "thresholds must be a C-contiguous NumPy array"),
    ((np.array([math.nan]), np.array([math.nan]), np.ones(9), 1, 1, 0.0),
     "w_in_flat[0] is not finite (NaN)"),
    ((np.ones(3), np.array([1, -math.inf]), np.array([math.nan]), 1, 1, 0.0),
     "marking[1] is not finite (-inf)"),
    ((np.ones(3), np.ones(3), np.array([math.nan]), 1, 1, 0.0), "thresholds[0] is not finite (NaN)"),
    ((np.ones(3), np.ones(3), np.ones(3), 2, 2, 0.0), "w_in_flat length 3 != n_transitions*n_places 4"),
    ((np.ones(3), np.ones(3), np.ones(3), 2**32, 2**32, 0.0),
     "w_in_flat length 3 != n_transitions*n_places 18446744073709551616"),
    ((np.ones(4), np.ones(3), np.ones(3), 2, 2, 0.0), "marking length 3 != n_places 2"),
    ((np.ones(4), np.ones(2), np.ones(3), 2, 2, 0.0), "thresholds length 3 != n_transitions 2"),
    ((np.ones(4), np.ones(2), np.array([0.5, 2.0]), 2, 2, 0.0),
     "thresholds[t] must be in [0, 1], got 2"),
    ((np.ones(6), np.ones(2), np.array([0.5, -1.0, 2.0]), 3, 2, 0.0),
     "thresholds[t] must be in [0, 1], got -1"),
])
def test_activity_refusals_in_order(args, message):
    with pytest.raises(ValueError) as e:
        activity(*args)
    assert str(e.value) == message


# ------------------------------------------------------------------ campaign

def test_campaign_bit_exact_against_step_order_sums(rng):
    n_s, n_p, n_t = 37, 5, 3
    m, a = rng.normal(size=n_s * n_p), rng.normal(size=n_s * n_t)
    e, p = rng.normal(size=n_s), rng.normal(size=n_s)
    mm, ma, me, mp = aggregate(m, a, e, p, n_s, n_p, n_t)

    def col_means(flat, width):
        sums = [0.0] * width
        for s in range(n_s):
            for j in range(width):
                sums[j] = sums[j] + flat[s * width + j]
        return [v / n_s for v in sums]

    def mean(v):
        s = -0.0
        for x in v:
            s = s + x
        return s / n_s

    assert mm.tolist() == col_means(m, n_p) and ma.tolist() == col_means(a, n_t)
    assert (me, mp) == (mean(e), mean(p))
    np.testing.assert_allclose(mm, m.reshape(n_s, n_p).mean(axis=0), rtol=1e-13)


def test_campaign_single_step_returns_its_row():
    m, a = np.array([0.1, -0.0, 3.0]), np.array([0.25])
    mm, ma, me, mp = aggregate(m, a, np.array([-0.0]), np.array([0.5]), 1, 3, 1)
    assert mm.tolist() == m.tolist() and ma.tolist() == [0.25] and mp == 0.5
    assert me == 0.0 and math.copysign(1, me) == -1.0


@pytest.mark.parametrize("args, message", [
    ((STRIDED, STRIDED, STRIDED, STRIDED, 0, 0, 0), "n_steps must be positive"),
    ((STRIDED, STRIDED, STRIDED, STRIDED, 1, 0, 0), "n_places must be positive"),
    ((STRIDED, STRIDED, STRIDED, STRIDED, 1, 1, 0), "n_transitions must be positive"),
    ((STRIDED, STRIDED, STRIDED, STRIDED, 1, 1, 1),
     "output_markings_flat must be a C-contiguous NumPy array"),
    ((np.ones(1), STRIDED, STRIDED, STRIDED, 1, 1, 1),
     "transition_activity_flat must be a C-contiguous NumPy array"),
    ((np.ones(1), np.ones(1), STRIDED, STRIDED, 1, 1, 1), "entropies must be a C-contiguous NumPy array"),
    ((np.ones(1), np.ones(1), np.ones(1), STRIDED, 1, 1, 1), "purities must be a C-contiguous NumPy array"),
    ((np.array([math.nan]),) * 4 + (1, 1, 1), "output_markings_flat[0] is not finite (NaN)"),
    ((np.ones(9), np.array([math.inf]), np.array([math.nan]), np.ones(1), 1, 1, 1),
     "transition_activity_flat[0] is not finite (inf)"),
    ((np.ones(9), np.ones(9), np.array([1, math.nan]), np.array([math.nan]), 1, 1, 1),
     "entropies[1] is not finite (NaN)"),
    ((np.ones(9), np.ones(9), np.ones(9), np.array([math.nan]), 1, 1, 1),
     "purities[0] is not finite (NaN)"),
    ((np.ones(9), np.ones(9), np.ones(9), np.ones(9), 2, 4, 1),
     "output_markings_flat length 9 != n_steps*n_places 8"),
    ((np.ones(9), np.ones(9), np.ones(9), np.ones(9), 2**33, 2**33, 1),
     "output_markings_flat length 9 != n_steps*n_places 73786976294838206464"),
    ((np.ones(8), np.ones(9), np.ones(9), np.ones(9), 2, 4, 5),
     "transition_activity_flat length 9 != n_steps*n_transitions 10"),
    ((np.ones(8), np.ones(9), np.ones(9), np.ones(9), 2, 4, 2**63),
     "transition_activity_flat length 9 != n_steps*n_transitions 18446744073709551616"),
    ((np.ones(8), np.ones(10), np.ones(9), np.ones(9), 2, 4, 5), "entropies length 9 != n_steps 2"),
    ((np.ones(8), np.ones(10), np.ones(2), np.ones(9), 2, 4, 5), "purities length 9 != n_steps 2"),
])
def test_campaign_refusals_in_order(args, message):
    with pytest.raises(ValueError) as e:
        aggregate(*args)
    assert str(e.value) == message

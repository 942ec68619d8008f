"""Concatenated-code rates against the threshold law, domain coupling
against a NumPy block mean."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe


def rates_reference(p, distances, p_th, a):
    out = []
    for d in distances:
        r = p / p_th
        p = 1.0 if r >= 1.0 else a * math.pow(r, (float(d) + 1.0) * 0.5)
        out.append(p)
    return out


@pytest.mark.parametrize("p, distances, p_th, a", [
    (1e-3, [3, 5, 7], 1e-2, 0.1),
    (0.0, [3, 3], 1e-2, 1.0),
    (1e-2, [3, 3, 3], 1e-2, 0.1),
    (1e-3, [1, 2, 3, 4], 1e-2, 30.0),
    (0.5, [3], 5e-324, 1.0),
])
def test_rates_match_the_threshold_law(p, distances, p_th, a):
    got = oqe.concatenated_logical_rate_native(p, np.array(distances, dtype=np.int64), p_th, a)
    assert got.dtype == np.float64 and got.tolist() == rates_reference(p, distances, p_th, a)


def test_rate_edges():
    got = oqe.concatenated_logical_rate_native(0.01, np.array([3, 5], dtype=np.int64), 0.01, 0.1)
    assert got.tolist() == [1.0, 1.0]
    assert oqe.concatenated_logical_rate_native(0.1, np.zeros(0, dtype=np.int64), 0.2, 1.0).shape == (0,)


@pytest.mark.parametrize("args, message", [
    ((1.5, [3], 0.01, 1.0), "p_physical must be in [0, 1], got 1.5"),
    ((math.nan, [0], 0.0, 0.0), "p_physical must be in [0, 1], got NaN"),
    ((0.1, [3], 0.0, 1.0), "p_threshold must be positive and finite, got 0"),
    ((0.1, [3], -0.0, 1.0), "p_threshold must be positive and finite, got -0"),
    ((0.1, [3], math.inf, 0.0), "p_threshold must be positive and finite, got inf"),
    ((0.1, [0], 0.1, math.nan), "prefactor must be positive and finite, got NaN"),
    ((0.1, [3, 0], 0.1, 1.0), "distances[1] must be at least 1, got 0"),
    ((0.1, [-5, 0], 0.1, 1.0), "distances[0] must be at least 1, got -5"),
])
def test_rate_refusals_in_order(args, message):
    p, d, p_th, a = args
    with pytest.raises(ValueError) as e:
        oqe.concatenated_logical_rate_native(p, np.array(d, dtype=np.int64), p_th, a)
    assert str(e.value) == message


def test_rate_layout_refusal():
    with pytest.raises(ValueError, match="^distances must be a C-contiguous NumPy array$"):
        oqe.concatenated_logical_rate_native(0.1, np.arange(1, 7, dtype=np.int64)[::2], 0.2, 1.0)


def coupling_reference(k, a, b):
    vals = [k[i, j] for i in range(a[0], a[1] + 1) for j in range(b[0], b[1] + 1) if i != j]
    total = 0.0
    for v in vals:
        total += v
    return total / len(vals) if vals else 0.0


@pytest.mark.parametrize("a, b", [((0, 1), (0, 1)), ((0, 0), (1, 3)), ((2, 2), (2, 2)),
                                  ((1, 4), (0, 5)), ((3, 5), (0, 2))])
@pytest.mark.parametrize("layout", ["C", "F", "transposed", "strided"])
def test_coupling_matches_block_mean(rng, a, b, layout):
    base = rng.normal(size=(6, 6))
    k = {"C": base, "F": np.asfortranarray(base), "transposed": base.T,
         "strided": np.repeat(base, 2, axis=1)[:, ::2]}[layout]
    got = oqe.knm_domain_coupling(k, a[0], a[1], b[0], b[1])
    assert got == coupling_reference(np.asarray(k), a, b)


def test_coupling_values():
    k = np.arange(16.0).reshape(4, 4)
    assert oqe.knm_domain_coupling(k, 0, 1, 0, 1) == (k[0, 1] + k[1, 0]) / 2
    assert oqe.knm_domain_coupling(k, 0, 0, 1, 3) == (1 + 2 + 3) / 3


@pytest.mark.parametrize("shape, ranges, message", [
    ((4, 4), (4, 4, 0, 0), "domain_a start (4) >= matrix size (4)"),
    ((4, 4), (0, 4, 0, 0), "domain_a end (4) >= matrix size (4)"),
    ((4, 4), (2, 1, 9, 9), "domain_a start (2) > end (1)"),
    ((4, 4), (0, 1, 5, 5), "domain_b start (5) >= matrix size (4)"),
    ((4, 4), (0, 1, 0, 4), "domain_b end (4) >= matrix size (4)"),
    ((4, 4), (0, 1, 3, 2), "domain_b start (3) > end (2)"),
    ((0, 0), (0, 0, 0, 0), "domain_a start (0) >= matrix size (0)"),
    # Fewer columns than rows: the range passes the row check but has no column.
    ((4, 2), (0, 1, 0, 3), "domain_b end (3) >= matrix columns (2)"),
])
def test_coupling_refusals_in_order(shape, ranges, message):
    with pytest.raises(ValueError) as e:
        oqe.knm_domain_coupling(np.ones(shape), *ranges)
    assert str(e.value) == message


def test_non_finite_entries_pass_into_the_mean():
    k = np.zeros((3, 3))
    k[0, 1] = math.nan
    assert math.isnan(oqe.knm_domain_coupling(k, 0, 0, 0, 2))

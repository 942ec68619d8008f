import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.quantum_reference import strided


def np_terms(k, platform, scale, c6, zero):
    """Terms by enumerating the upper triangle in pair order with NumPy."""
    iu = np.triu_indices(k.shape[0], 1)
    w = k[iu] * scale
    keep = np.abs(w) > zero
    strength = np.abs(w[keep])
    radii = [math.pow(c6 / s, 1 / 6) for s in strength] if platform == 0 else [0.0] * len(strength)
    return (iu[0][keep], iu[1][keep], strength, np.where(w[keep] < 0, np.pi, 0.0),
            np.asarray(radii, dtype=float))


def np_partition(k, budget, analog_threshold, zero):
    n = k.shape[0]
    listed = [(i, j) for i, j in zip(*np.triu_indices(n, 1)) if abs(k[i, j]) > zero]
    candidates = sorted((p for p in listed if abs(k[p]) >= analog_threshold),
                        key=lambda p: (-abs(k[p]), p))
    chosen = set(candidates[:budget])
    analog, digital = np.zeros((n, n)), np.zeros((n, n))
    for p in listed:
        target = analog if p in chosen else digital
        target[p] = target[p[::-1]] = k[p]
    return (analog.ravel(), digital.ravel(), np.array([p[0] for p in listed], dtype=np.int64),
            np.array([p[1] for p in listed], dtype=np.int64),
            np.array([int(p in chosen) for p in listed], dtype=np.int64))


def assert_same(got, expected):
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert g.dtype == (np.int64 if e.dtype.kind == "i" else np.float64)
        np.testing.assert_array_equal(g, e)


@pytest.mark.parametrize("n", [2, 3, 6, 11])
@pytest.mark.parametrize("platform", [0, 1, 2])
def test_terms_match_numpy_enumeration(rng, n, platform):
    k = rng.normal(size=(n, n)) * (rng.random((n, n)) < 0.7)
    args = (platform, 0.75, 3.5, 0.2)
    assert_same(oqe.analog_coupling_terms(k.ravel(), n, *args), np_terms(k, *args))


def test_terms_example():
    k = np.array([0, -2, 5, 0.0])
    for platform, radius in [(0, 2.0), (1, 0.0), (2, 0.0)]:
        got = oqe.analog_coupling_terms(k, 2, platform, 0.5, 64.0, 0.0)
        assert [a.tolist() for a in got] == [[0], [1], [1.0], [math.pi], [radius]]
    assert all(len(a) == 0 for a in oqe.analog_coupling_terms(k, 2, 0, 0.5, 64.0, 1.0))


def test_platforms_one_and_two_agree(rng):
    k = rng.normal(size=36)
    one = oqe.analog_coupling_terms(k, 6, 1, 2.0, 1.0, 0.0)
    assert_same(oqe.analog_coupling_terms(k, 6, 2, 2.0, 1.0, 0.0), one)


def test_overflowing_product_gives_infinite_strength():
    k = np.array([0, -1e308, 0, 0])
    _, _, strength, phase, radius = oqe.analog_coupling_terms(k, 2, 0, 10.0, 1.0, 0.0)
    assert (strength.tolist(), phase.tolist(), radius.tolist()) == ([math.inf], [math.pi], [0.0])


def test_only_the_upper_triangle_is_read():
    lower = np.array([[9.0, 0, 0], [4, 9, 0], [-3, 2, 9]]).ravel()
    assert all(len(a) == 0 for a in oqe.analog_coupling_terms(lower, 3, 0, 1.0, 1.0, 0.0))
    analog, digital, rows, _, _ = oqe.hybrid_coupling_partition(lower, 3, 5, 0.0, 0.0)
    assert not analog.any() and not digital.any() and len(rows) == 0


@pytest.mark.parametrize("x", [7.0, -2.0])
def test_single_oscillator(x):
    assert all(len(a) == 0 for a in oqe.analog_coupling_terms(np.array([x]), 1, 0, 1.0, 1.0, 0.0))
    got = oqe.hybrid_coupling_partition(np.array([x]), 1, 3, 0.0, 0.0)
    assert [a.tolist() for a in got] == [[0.0], [0.0], [], [], []]


def test_partition_example():
    k = np.zeros((3, 3))
    k[0, 1], k[0, 2], k[1, 2] = 0.5, -0.5, 0.2
    analog, digital, rows, cols, flags = oqe.hybrid_coupling_partition(k.ravel(), 3, 1, 0.3, 0.1)
    assert np.flatnonzero(analog).tolist() == [1, 3] and analog[[1, 3]].tolist() == [0.5, 0.5]
    assert np.flatnonzero(digital).tolist() == [2, 5, 6, 7]
    assert digital[[2, 6, 5, 7]].tolist() == [-0.5, -0.5, 0.2, 0.2]
    assert (rows.tolist(), cols.tolist(), flags.tolist()) == ([0, 0, 1], [1, 2, 2], [1, 0, 0])


@pytest.mark.parametrize("n", [2, 4, 7, 12])
@pytest.mark.parametrize("budget", [0, 1, 3, 2**64 - 1])
def test_partition_matches_reference_with_ties(rng, n, budget):
    k = rng.choice([0.0, 0.05, 0.1, -0.3, 0.3, 0.7, -0.7, 1.5], size=(n, n))
    assert_same(oqe.hybrid_coupling_partition(k.ravel(), n, budget, 0.3, 0.1),
                np_partition(k, min(budget, n * n), 0.3, 0.1))


def test_partition_thresholds():
    k = np.zeros((3, 3))
    k[0, 1], k[0, 2], k[1, 2] = 0.3, 0.1, 0.2
    analog, digital, rows, cols, flags = oqe.hybrid_coupling_partition(k.ravel(), 3, 9, 0.3, 0.1)
    # 0.3 equals the analog threshold (a candidate); 0.1 equals the zero one (not listed).
    assert (rows.tolist(), cols.tolist(), flags.tolist()) == ([0, 1], [1, 2], [1, 0])
    _, _, _, _, flags = oqe.hybrid_coupling_partition(k.ravel(), 3, 9, 0.0, 0.0)
    assert flags.tolist() == [1, 1, 1]
    analog, digital, _, _, flags = oqe.hybrid_coupling_partition(k.ravel(), 3, 0, 0.0, -0.0)
    assert flags.tolist() == [0, 0, 0] and not analog.any()
    np.testing.assert_array_equal(digital.reshape(3, 3), np.triu(k, 1) + np.triu(k, 1).T)


COMMON = [
    (strided(np.zeros(4)), 0, "n must be > 0"),
    (strided(np.zeros(4)), 2, "k_flat must be a C-contiguous NumPy array"),
    (np.array([np.nan, 0, 0]), 2, "k_flat length 3 != 2² = 4"),
    (np.zeros(1), 2**32, "k_flat: n = 4294967296 overflows n² on this platform"),
    (np.array([0, np.nan, 0, 0]), 2, "k_flat[1] is not finite (NaN)"),
]


@pytest.mark.parametrize("k, n, msg", COMMON)
def test_common_checks_come_first(k, n, msg):
    for call in (lambda: oqe.analog_coupling_terms(k, n, 9, -1.0, -1.0, -1.0),
                 lambda: oqe.hybrid_coupling_partition(k, n, 0, -1.0, -1.0)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == msg


@pytest.mark.parametrize("args, msg", [
    ((3, -1.0, -1.0, -1.0), "platform_code must be 0, 1, or 2, got 3"),
    ((1, 0.0, -1.0, -1.0), "coupling_scale must be finite and positive, got 0"),
    ((1, -0.0, 1.0, 0.0), "coupling_scale must be finite and positive, got -0"),
    ((1, -1.0, 1.0, 0.0), "coupling_scale must be finite and positive, got -1"),
    ((1, np.inf, 1.0, 0.0), "coupling_scale must be finite and positive, got inf"),
    ((1, np.nan, 1.0, 0.0), "coupling_scale must be finite and positive, got NaN"),
    ((1, 1.0, 0.0, -1.0), "c6_coefficient must be finite and positive, got 0"),
    ((2, 1.0, np.inf, 0.0), "c6_coefficient must be finite and positive, got inf"),
    ((0, 1.0, 1.0, -1.0), "zero_threshold must be finite and non-negative, got -1"),
    ((0, 1.0, 1.0, np.nan), "zero_threshold must be finite and non-negative, got NaN"),
    ((0, 1.0, 1.0, np.inf), "zero_threshold must be finite and non-negative, got inf"),
])
def test_terms_argument_checks(args, msg):
    with pytest.raises(ValueError) as info:
        oqe.analog_coupling_terms(np.zeros(4), 2, *args)
    assert str(info.value) == msg


def test_terms_accept_negative_zero_threshold_and_tiny_scale():
    got = oqe.analog_coupling_terms(np.array([0, 1.0, 0, 0]), 2, 0, 5e-324, 1.0, -0.0)
    assert got[2].tolist() == [5e-324]


@pytest.mark.parametrize("args, msg", [
    ((0, -1.0, -1.0), "analog_threshold must be finite and non-negative, got -1"),
    ((0, np.inf, -1.0), "analog_threshold must be finite and non-negative, got inf"),
    ((0, 1.0, np.nan), "zero_threshold must be finite and non-negative, got NaN"),
    ((0, 1.0, -0.5), "zero_threshold must be finite and non-negative, got -0.5"),
])
def test_partition_argument_checks(args, msg):
    with pytest.raises(ValueError) as info:
        oqe.hybrid_coupling_partition(np.zeros(4), 2, *args)
    assert str(info.value) == msg

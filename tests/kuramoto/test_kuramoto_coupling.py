"""Networked and Sakaguchi coupling forces with their Jacobians, and the
interaction energy with its gradient and Hessian, over a coupling matrix."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.kuramoto_direct_loop import cos as _cos
from support.kuramoto_direct_loop import direct_force as ref_networked_force
from support.kuramoto_direct_loop import sin as _sin


# The direct loops over every ordered pair, each sine and cosine taken
# afresh, sums from +0.0 in ascending order: the kernels' results bit for bit
# (the networked force is the integrators' direct loop).

def ref_sakaguchi_force(t, k, a):
    return [_sum(_sin((t[c] - t[r]) - a) * k[r][c] for c in range(len(t)) if c != r)
            for r in range(len(t))]


def _jacobian(n, entry):
    jac = [[0.0] * n for _ in range(n)]
    for r in range(n):
        d = 0.0
        for c in range(n):
            if c != r:
                jac[r][c] = entry(r, c)
                d = d - jac[r][c]
        jac[r][r] = d
    return jac


def ref_networked_jacobian(t, k):
    return _jacobian(len(t), lambda r, c: _cos(t[c] - t[r]) * k[r][c])


def ref_sakaguchi_jacobian(t, k, a):
    return _jacobian(len(t), lambda r, c: _cos((t[c] - t[r]) - a) * k[r][c])


def ref_energy(t, k):
    acc = 0.0
    for r in range(len(t)):
        for c in range(len(t)):
            acc = acc + _cos(t[r] - t[c]) * k[r][c]
    return acc * -0.5


def ref_energy_gradient(t, k):
    return [_sum(_sin(t[r] - t[c]) * (k[r][c] + k[c][r]) for c in range(len(t))) * 0.5
            for r in range(len(t))]


def ref_energy_hessian(t, k):
    return _jacobian(len(t), lambda r, c: _cos(t[r] - t[c]) * ((k[r][c] + k[c][r]) * -0.5))


def _sum(terms):
    acc = 0.0
    for x in terms:
        acc = acc + x
    return acc


ALPHA = 0.7
CASES = [
    (oqe.networked_kuramoto_force, ref_networked_force, ()),
    (oqe.networked_kuramoto_jacobian, ref_networked_jacobian, ()),
    (oqe.sakaguchi_force, ref_sakaguchi_force, (ALPHA,)),
    (oqe.sakaguchi_jacobian, ref_sakaguchi_jacobian, (ALPHA,)),
    (oqe.kuramoto_interaction_energy, ref_energy, ()),
    (oqe.kuramoto_interaction_energy_gradient, ref_energy_gradient, ()),
    (oqe.kuramoto_interaction_energy_hessian, ref_energy_hessian, ()),
]
FUNCTIONS = [fn for fn, _, _ in CASES]
EXTRA = {fn: extra for fn, _, extra in CASES}


def call(fn, theta, k):
    return fn(theta, k, *EXTRA[fn])


def state(rng, kind, n):
    if kind == "normal":
        return rng.normal(0.0, 3.0, n)
    if kind == "large":  # large magnitudes of mixed signs
        return rng.choice([-1.0, 1.0], n) * 10.0 ** rng.uniform(-3, 12, n)
    if kind == "ties":  # equal phases: zero differences in both orientations
        return rng.choice([0.0, -1.5, 2.25, 1e9], n)
    raise AssertionError(kind)


@pytest.mark.parametrize("kind", ["normal", "large", "ties"])
# 150 spans several tiles of the pair traversal, the last one partial.
@pytest.mark.parametrize("n", [1, 2, 5, 12, 150])
@pytest.mark.parametrize("fn, ref, extra", CASES, ids=[f.__name__ for f in FUNCTIONS])
def test_bit_exact_against_the_direct_pair_loop(rng, kind, n, fn, ref, extra):
    theta = state(rng, kind, n)
    k = rng.normal(size=(n, n))  # not symmetric, mixed signs, non-zero diagonal
    out = fn(theta, k, *extra)
    expected = np.array(ref(theta.tolist(), k.tolist(), *extra))
    assert np.asarray(out).tobytes() == expected.tobytes()


@pytest.mark.parametrize("fn, ref, extra", CASES, ids=[f.__name__ for f in FUNCTIONS])
def test_non_finite_couplings_propagate_like_the_direct_loop(rng, fn, ref, extra):
    theta = rng.normal(size=6)
    k = rng.normal(size=(6, 6))
    k[1, 4], k[3, 3], k[5, 0], k[0, 5] = np.inf, np.nan, -np.inf, np.inf
    np.testing.assert_array_equal(fn(theta, k, *extra), ref(theta.tolist(), k.tolist(), *extra))


def test_values_against_numpy(rng):
    theta, k, a = rng.normal(size=7), rng.normal(size=(7, 7)), 0.3
    d = theta[None, :] - theta[:, None]  # d[j, l] = θ_l − θ_j
    off = ~np.eye(7, dtype=bool)
    np.testing.assert_allclose(oqe.networked_kuramoto_force(theta, k),
                               (k * np.sin(d)).sum(axis=1), atol=1e-14)
    np.testing.assert_allclose(oqe.sakaguchi_force(theta, k, a),
                               (off * k * np.sin(d - a)).sum(axis=1), atol=1e-14)
    assert oqe.kuramoto_interaction_energy(theta, k) == pytest.approx(
        -0.5 * (k * np.cos(d)).sum(), rel=1e-13)


@pytest.mark.parametrize(
    "jac, force",
    [(oqe.networked_kuramoto_jacobian, oqe.networked_kuramoto_force),
     (oqe.sakaguchi_jacobian, oqe.sakaguchi_force),
     (oqe.kuramoto_interaction_energy_hessian, oqe.kuramoto_interaction_energy_gradient)],
)
def test_jacobians_against_finite_differences(rng, jac, force):
    theta, k = rng.normal(size=6), rng.normal(size=(6, 6))
    extra = EXTRA[jac]
    h = 1e-6
    fd = np.stack([(force(theta + h * e, k, *extra) - force(theta - h * e, k, *extra)) / (2 * h)
                   for e in np.eye(6)], axis=1)
    out = jac(theta, k, *extra)
    np.testing.assert_allclose(out, fd, atol=1e-8)
    np.testing.assert_allclose(out.sum(axis=1), 0.0, atol=1e-14)


def test_gradient_against_finite_differences_of_the_energy(rng):
    theta, k, h = rng.normal(size=6), rng.normal(size=(6, 6)), 1e-6
    fd = [(oqe.kuramoto_interaction_energy(theta + h * e, k)
           - oqe.kuramoto_interaction_energy(theta - h * e, k)) / (2 * h) for e in np.eye(6)]
    g = oqe.kuramoto_interaction_energy_gradient(theta, k)
    np.testing.assert_allclose(g, fd, atol=1e-8)
    assert g.sum() == pytest.approx(0.0, abs=1e-14)


def test_symmetric_coupling_energy_derivatives_negate_the_network_bit_for_bit(rng):
    # (K + K)·0.5 and (K + K)·(−0.5) scale by powers of two: exact.
    theta, k = rng.normal(0.0, 2.0, 9), rng.normal(size=(9, 9))
    k = k + k.T
    assert np.array_equal(oqe.kuramoto_interaction_energy_gradient(theta, k),
                          -oqe.networked_kuramoto_force(theta, k))
    assert np.array_equal(oqe.kuramoto_interaction_energy_hessian(theta, k),
                          -oqe.networked_kuramoto_jacobian(theta, k))


def test_zero_lag_sakaguchi_equals_the_networked_functions(rng):
    theta, k = rng.normal(size=8), rng.normal(size=(8, 8))
    assert np.array_equal(oqe.sakaguchi_force(theta, k, 0.0), oqe.networked_kuramoto_force(theta, k))
    assert np.array_equal(oqe.sakaguchi_jacobian(theta, k, 0.0),
                          oqe.networked_kuramoto_jacobian(theta, k))


def test_symmetry_of_the_jacobians(rng):
    theta, k = rng.normal(size=7), rng.normal(size=(7, 7))
    h = oqe.kuramoto_interaction_energy_hessian(theta, k)
    assert np.array_equal(h, h.T)  # for any K
    sym = k + k.T
    j = oqe.networked_kuramoto_jacobian(theta, sym)
    assert np.array_equal(j, j.T)
    assert not np.allclose(oqe.networked_kuramoto_jacobian(theta, k),
                           oqe.networked_kuramoto_jacobian(theta, k).T)
    s = oqe.sakaguchi_jacobian(theta, sym, 0.4)
    assert not np.allclose(s, s.T)


def test_energy_and_gradient_depend_on_the_symmetric_part(rng):
    theta, k = rng.normal(size=6), rng.normal(size=(6, 6))
    assert oqe.kuramoto_interaction_energy(theta, k) == pytest.approx(
        oqe.kuramoto_interaction_energy(theta, k.T), rel=1e-13)
    np.testing.assert_allclose(oqe.kuramoto_interaction_energy_gradient(theta, k),
                               oqe.kuramoto_interaction_energy_gradient(theta, (k + k.T) / 2),
                               atol=1e-14)


def test_two_locked_oscillators():
    theta, k = np.array([0.0, 0.0]), np.array([[5.0, 2.0], [3.0, 7.0]])
    assert oqe.networked_kuramoto_force(theta, k).tolist() == [0.0, 0.0]
    assert oqe.networked_kuramoto_jacobian(theta, k).tolist() == [[-2.0, 2.0], [3.0, -3.0]]
    assert oqe.sakaguchi_force(theta, k, np.pi / 2).tolist() == [-2.0, -3.0]
    assert oqe.kuramoto_interaction_energy(theta, k) == -8.5
    assert oqe.kuramoto_interaction_energy_gradient(theta, k).tolist() == [0.0, 0.0]
    assert oqe.kuramoto_interaction_energy_hessian(theta, k).tolist() == [[2.5, -2.5], [-2.5, 2.5]]


def test_quarter_turn_pair():
    theta, k = np.array([0.0, np.pi / 2]), np.array([[0.0, 1.0], [1.0, 0.0]])
    assert oqe.networked_kuramoto_force(theta, k).tolist() == [1.0, -1.0]
    assert oqe.kuramoto_interaction_energy_gradient(theta, k).tolist() == [-1.0, 1.0]


def test_empty_network():
    theta, k = np.array([]), np.zeros((0, 0))
    for fn in FUNCTIONS:
        out = call(fn, theta, k)
        if fn is oqe.kuramoto_interaction_energy:
            assert out == 0.0 and math.copysign(1.0, out) == -1.0
        else:
            assert out.shape == (0,) * np.ndim(out) and out.ndim in (1, 2)
    assert oqe.networked_kuramoto_jacobian(theta, k).shape == (0, 0)


@pytest.mark.parametrize("c", [3.0, -2.0, np.inf])
def test_single_oscillator(c):
    theta, k = np.array([0.4]), np.array([[c]])
    force = oqe.networked_kuramoto_force(theta, k).tolist()
    assert force == [0.0] if np.isfinite(c) else math.isnan(force[0])
    assert oqe.sakaguchi_force(theta, k, 0.3).tolist() == [0.0]
    assert oqe.networked_kuramoto_jacobian(theta, k).tolist() == [[0.0]]
    assert oqe.sakaguchi_jacobian(theta, k, 0.3).tolist() == [[0.0]]
    assert oqe.kuramoto_interaction_energy_hessian(theta, k).tolist() == [[0.0]]
    assert oqe.kuramoto_interaction_energy(theta, k) == -0.5 * c
    grad = oqe.kuramoto_interaction_energy_gradient(theta, k).tolist()
    assert grad == [0.0] if np.isfinite(c) else math.isnan(grad[0])


def test_diagonal_is_read_only_where_it_enters(rng):
    theta, k = rng.normal(size=5), rng.normal(size=(5, 5))
    bad = k.copy()
    np.fill_diagonal(bad, np.nan)
    for fn in (oqe.networked_kuramoto_jacobian, oqe.sakaguchi_force, oqe.sakaguchi_jacobian,
               oqe.kuramoto_interaction_energy_hessian):
        assert np.array_equal(call(fn, theta, bad), call(fn, theta, k))
    assert np.isnan(oqe.networked_kuramoto_force(theta, bad)).all()
    assert np.isnan(oqe.kuramoto_interaction_energy_gradient(theta, bad)).all()
    assert math.isnan(oqe.kuramoto_interaction_energy(theta, bad))


def layouts(k):
    f = np.asfortranarray(k)
    t = np.ascontiguousarray(k.T).T
    wide = np.zeros((k.shape[0], 2 * k.shape[1]))
    wide[:, ::2] = k
    rev = np.ascontiguousarray(k[::-1, ::-1])[::-1, ::-1]
    raw = np.zeros(k.size * 8 + 1, dtype=np.uint8)
    mis = raw[1:].view(np.float64).reshape(k.shape)
    mis[...] = k
    return [f, t, wide[:, ::2], rev, mis]


@pytest.mark.parametrize("fn", FUNCTIONS)
def test_any_matrix_layout_reads_the_same_logical_matrix(rng, fn):
    theta, k = rng.normal(size=5), rng.normal(size=(5, 5))
    expected = np.asarray(call(fn, theta, k)).tobytes()
    for view in layouts(k):
        assert np.asarray(call(fn, theta, view)).tobytes() == expected


@pytest.mark.parametrize("fn", FUNCTIONS)
def test_checks_in_order(fn):
    nan_strided = np.array([np.nan, 1.0, 2.0, 3.0, 4.0, 5.0])[::2]
    wrong = np.zeros((3, 4))
    with pytest.raises(ValueError, match="^theta must be a C-contiguous NumPy array$"):
        call(fn, nan_strided, wrong)
    with pytest.raises(ValueError, match="^theta must contain only finite values$"):
        call(fn, np.array([0.0, np.nan, 1.0]), wrong)
    with pytest.raises(ValueError) as info:
        call(fn, np.zeros(3), wrong)
    assert str(info.value) == "coupling must be a square matrix of order 3, got shape [3, 4]"
    with pytest.raises(ValueError) as info:
        call(fn, np.array([]), np.zeros((0, 3)))
    assert str(info.value) == "coupling must be a square matrix of order 0, got shape [0, 3]"


@pytest.mark.parametrize("fn", [oqe.sakaguchi_force, oqe.sakaguchi_jacobian])
def test_frustration_conversion_comes_before_theta_checks(fn):
    with pytest.raises(TypeError) as info:
        fn(np.array([np.nan]), np.zeros((2, 2)), "0.1")
    assert info.value.__notes__ == ["while processing 'frustration'"]


@pytest.mark.parametrize("fn", [oqe.sakaguchi_force, oqe.sakaguchi_jacobian])
def test_non_finite_lag_propagates(fn):
    out = fn(np.array([0.1, 0.5]), np.ones((2, 2)), np.inf)
    assert np.isnan(out).all()


@pytest.mark.parametrize("fn", FUNCTIONS)
def test_overflowing_phase_differences_give_nan_like_the_direct_loop(fn):
    # θ_l − θ_j overflows to ±inf: sine and cosine are NaN in both orientations.
    theta = np.array([1e308, -1e308, 0.5, 1e308])
    k = np.arange(16.0).reshape(4, 4) - 5.0
    ref = {fn: ref for fn, ref, _ in CASES}[fn]
    np.testing.assert_array_equal(call(fn, theta, k), ref(theta.tolist(), k.tolist(), *EXTRA[fn]))

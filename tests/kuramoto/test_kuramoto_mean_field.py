"""Plain, Sakaguchi, Daido and triadic mean-field forces and their stability
Jacobians."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe

K, ALPHA, M = 1.7, 0.4, 3


def moments(t, md=None):
    angles = t if md is None else [x * md for x in t]
    sc = ss = 0.0
    for a in angles:
        sc = sc + math.cos(a)
        ss = ss + math.sin(a)
    n = float(len(t))
    return sc / n, ss / n


def jacobian(t, a, g, b, h):
    n = len(t)
    jac = [[g(j, l) * a for l in range(n)] for j in range(n)]
    for j in range(n):
        jac[j][j] = jac[j][j] - h(j) * b
    return jac


# The kernels' arithmetic written out, grouped as they group it.

def ref_mean_field_force(t, k):
    c, s = moments(t)
    return [(math.cos(x) * s - math.sin(x) * c) * k for x in t]


def ref_mean_field_jacobian(t, k):
    c, s = moments(t)
    return jacobian(t, k / len(t), lambda j, l: math.cos(t[j] - t[l]), k,
                    lambda j: c * math.cos(t[j]) + s * math.sin(t[j]))


def ref_sakaguchi_force(t, k, al):
    c, s = moments(t)
    ca, sa = math.cos(al), math.sin(al)
    return [((s * math.cos(x) - c * math.sin(x)) * ca - (s * math.sin(x) + c * math.cos(x)) * sa) * k
            for x in t]


def ref_sakaguchi_jacobian(t, k, al):
    c, s = moments(t)
    return jacobian(t, k / len(t), lambda j, l: math.cos((t[j] - t[l]) + al), k,
                    lambda j: c * math.cos(t[j] + al) + s * math.sin(t[j] + al))


def ref_daido_force(t, k, m):
    md = float(m)
    c, s = moments(t, md)
    return [(math.cos(x * md) * s - math.sin(x * md) * c) * k for x in t]


def ref_daido_jacobian(t, k, m):
    md = float(m)
    c, s = moments(t, md)
    return jacobian(t, (k * md) / len(t), lambda j, l: math.cos((t[j] - t[l]) * md), k * md,
                    lambda j: c * math.cos(t[j] * md) + s * math.sin(t[j] * md))


def ref_triadic_force(t, k):
    c, s = moments(t)
    p, q = c * c - s * s, (c + c) * s
    return [(math.cos(x + x) * q - math.sin(x + x) * p) * k for x in t]


def ref_triadic_jacobian(t, k):
    c, s = moments(t)
    p, q = c * c - s * s, (c + c) * s
    return jacobian(t, (k + k) / len(t),
                    lambda j, l: c * math.cos((t[j] + t[j]) - t[l]) + s * math.sin((t[j] + t[j]) - t[l]),
                    k + k, lambda j: p * math.cos(t[j] + t[j]) + q * math.sin(t[j] + t[j]))


CASES = [
    (oqe.mean_field_force, ref_mean_field_force, ()),
    (oqe.mean_field_jacobian, ref_mean_field_jacobian, ()),
    (oqe.sakaguchi_mean_field_force, ref_sakaguchi_force, (ALPHA,)),
    (oqe.sakaguchi_mean_field_jacobian, ref_sakaguchi_jacobian, (ALPHA,)),
    (oqe.daido_mean_field_force, ref_daido_force, (M,)),
    (oqe.daido_mean_field_jacobian, ref_daido_jacobian, (M,)),
    (oqe.triadic_mean_field_force, ref_triadic_force, ()),
    (oqe.triadic_mean_field_jacobian, ref_triadic_jacobian, ()),
]
FUNCTIONS = [fn for fn, _, _ in CASES]
EXTRA = {fn: extra for fn, _, extra in CASES}
FORCES = FUNCTIONS[0::2]
JACOBIANS = FUNCTIONS[1::2]


def call(fn, theta, k=K):
    return fn(theta, k, *EXTRA[fn])


@pytest.mark.parametrize("scale", [0.5, 3.0, 1e6])
@pytest.mark.parametrize("n", [1, 2, 7, 150])
@pytest.mark.parametrize("fn, ref, extra", CASES, ids=[f.__name__ for f in FUNCTIONS])
def test_bit_exact_against_the_written_out_arithmetic(rng, scale, n, fn, ref, extra):
    theta = rng.normal(0.0, scale, n)
    expected = np.array(ref(theta.tolist(), K, *extra))
    assert fn(theta, K, *extra).tobytes() == expected.tobytes()


def test_forces_against_the_polar_forms(rng):
    theta = rng.normal(0.2, 0.8, 9)
    z = np.exp(1j * theta).mean()
    r, psi = abs(z), np.angle(z)
    np.testing.assert_allclose(oqe.mean_field_force(theta, K), K * r * np.sin(psi - theta), atol=1e-14)
    np.testing.assert_allclose(oqe.sakaguchi_mean_field_force(theta, K, ALPHA),
                               K * r * np.sin(psi - theta - ALPHA), atol=1e-14)
    np.testing.assert_allclose(oqe.triadic_mean_field_force(theta, K),
                               K * r * r * np.sin(2 * psi - 2 * theta), atol=1e-14)
    zm = np.exp(1j * M * theta).mean()
    np.testing.assert_allclose(oqe.daido_mean_field_force(theta, K, M),
                               K * abs(zm) * np.sin(np.angle(zm) - M * theta), atol=1e-14)


@pytest.mark.parametrize("force, jac", list(zip(FORCES, JACOBIANS)), ids=[f.__name__ for f in FORCES])
def test_jacobians_against_finite_differences(rng, force, jac):
    theta, h = rng.normal(size=6), 1e-6
    fd = np.stack([(call(force, theta + h * e) - call(force, theta - h * e)) / (2 * h)
                   for e in np.eye(6)], axis=1)
    out = call(jac, theta)
    np.testing.assert_allclose(out, fd, atol=1e-8 * M * M)
    np.testing.assert_allclose(out.sum(axis=1), 0.0, atol=1e-13)


def test_symmetry(rng):
    theta = rng.normal(size=8)
    for jac in (oqe.mean_field_jacobian, oqe.daido_mean_field_jacobian):
        j = call(jac, theta)
        assert np.array_equal(j, j.T)
    for jac in (oqe.sakaguchi_mean_field_jacobian, oqe.triadic_mean_field_jacobian):
        j = call(jac, theta)
        assert not np.allclose(j, j.T)


def test_first_harmonic_daido_equals_the_plain_mean_field_bit_for_bit(rng):
    theta = rng.normal(size=9)
    assert np.array_equal(oqe.daido_mean_field_force(theta, K, 1), oqe.mean_field_force(theta, K))
    assert np.array_equal(oqe.daido_mean_field_jacobian(theta, K, 1),
                          oqe.mean_field_jacobian(theta, K))


def test_zero_lag_sakaguchi_equals_the_plain_mean_field(rng):
    theta = rng.normal(size=9)
    np.testing.assert_allclose(oqe.sakaguchi_mean_field_force(theta, K, 0.0),
                               oqe.mean_field_force(theta, K), atol=1e-15)
    np.testing.assert_allclose(oqe.sakaguchi_mean_field_jacobian(theta, K, 0.0),
                               oqe.mean_field_jacobian(theta, K), atol=1e-15)


def test_synchronised_pair():
    theta = np.array([0.0, 0.0])
    for force in (oqe.mean_field_force, oqe.triadic_mean_field_force):
        assert force(theta, 2.0).tolist() == [0.0, 0.0]
    assert oqe.daido_mean_field_force(theta, 2.0, 2).tolist() == [0.0, 0.0]
    assert oqe.sakaguchi_mean_field_force(theta, 2.0, 0.0).tolist() == [0.0, 0.0]
    assert oqe.sakaguchi_mean_field_force(theta, 2.0, np.pi / 2).tolist() == pytest.approx([-2.0, -2.0])
    assert oqe.mean_field_jacobian(theta, 2.0).tolist() == [[-1.0, 1.0], [1.0, -1.0]]
    assert oqe.triadic_mean_field_jacobian(theta, 2.0).tolist() == [[-2.0, 2.0], [2.0, -2.0]]
    assert oqe.daido_mean_field_jacobian(theta, 2.0, 2).tolist() == [[-2.0, 2.0], [2.0, -2.0]]


def test_single_oscillator():
    theta = np.array([0.9])
    assert oqe.mean_field_force(theta, K).tolist() == [0.0]
    assert oqe.daido_mean_field_force(theta, K, 4).tolist() == [0.0]
    assert oqe.triadic_mean_field_force(theta, K)[0] == pytest.approx(0.0, abs=1e-15)
    assert oqe.sakaguchi_mean_field_force(theta, K, ALPHA)[0] == pytest.approx(-K * math.sin(ALPHA))
    s, c = math.sin(0.9), math.cos(0.9)
    assert oqe.mean_field_jacobian(theta, K).tolist() == [[K - (c * c + s * s) * K]]


@pytest.mark.parametrize("fn", FUNCTIONS)
def test_empty_input(fn):
    out = call(fn, np.array([]))
    assert out.shape == ((0,) if fn in FORCES else (0, 0))


@pytest.mark.parametrize("fn", FUNCTIONS)
def test_non_finite_parameters_propagate(fn):
    out = call(fn, np.array([0.1, 0.7]), np.inf)
    assert not np.isfinite(out).all()
    if fn in (oqe.sakaguchi_mean_field_force, oqe.sakaguchi_mean_field_jacobian):
        assert np.isnan(fn(np.array([0.1, 0.7]), K, np.inf)).all()


@pytest.mark.parametrize("fn", FUNCTIONS)
def test_theta_checks_in_order(fn):
    with pytest.raises(ValueError, match="^theta must be a C-contiguous NumPy array$"):
        call(fn, np.array([np.nan, 1.0, 2.0, 3.0])[::2])
    with pytest.raises(ValueError, match="^theta must contain only finite values$"):
        call(fn, np.array([0.0, 1.0, -np.inf]))


@pytest.mark.parametrize("m", [0, -3])
@pytest.mark.parametrize("fn", [oqe.daido_mean_field_force, oqe.daido_mean_field_jacobian])
def test_harmonic_order_is_checked_before_theta(fn, m):
    for theta in (np.array([np.nan, 1.0, 2.0, 3.0])[::2], np.array([np.nan]), np.array([])):
        with pytest.raises(ValueError) as info:
            fn(theta, K, m)
        assert str(info.value) == f"harmonic order m must be a positive integer, got {m}"


@pytest.mark.parametrize(
    "fn, args, name",
    [(oqe.mean_field_force, ("1",), "coupling"),
     (oqe.sakaguchi_mean_field_jacobian, (1.0, None), "frustration"),
     (oqe.daido_mean_field_force, (1.0, 1.5), "m")],
)
def test_conversion_errors_come_before_theta_checks(fn, args, name):
    with pytest.raises(TypeError) as info:
        fn(np.array([np.nan]), *args)
    assert info.value.__notes__ == [f"while processing '{name}'"]

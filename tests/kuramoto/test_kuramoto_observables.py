"""Order parameter and mean phase with their gradients and Hessians."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe

FUNCTIONS = [
    oqe.order_parameter,
    oqe.order_parameter_gradient,
    oqe.order_parameter_hessian,
    oqe.mean_phase,
    oqe.mean_phase_gradient,
    oqe.mean_phase_hessian,
]


def ref_r(theta):
    return abs(np.exp(1j * theta).sum()) / theta.size


def ref_psi(theta):
    return math.atan2(np.sin(theta).sum(), np.cos(theta).sum())


def central_gradient(f, x, h=1e-6):
    g = np.empty_like(x)
    for j in range(x.size):
        e = np.zeros_like(x)
        e[j] = h
        g[j] = (f(x + e) - f(x - e)) / (2 * h)
    return g


def central_jacobian(f, x, h=1e-5):
    return np.stack([(f(x + h * e) - f(x - h * e)) / (2 * h) for e in np.eye(x.size)], axis=1)


@pytest.fixture
def theta(rng):
    # Clustered phases: a clearly coherent state.
    return rng.normal(0.3, 0.7, size=9)


def test_values_against_numpy(theta):
    assert oqe.order_parameter(theta) == pytest.approx(ref_r(theta), rel=1e-14)
    assert oqe.mean_phase(theta) == pytest.approx(ref_psi(theta), rel=1e-14)


def test_order_parameter_bit_exact_formula(theta):
    # Joint sin/cos per phase, sums from +0.0 in index order, sqrt(C²+S²)/N.
    s = c = 0.0
    for t in theta.tolist():
        s += math.sin(t)
        c += math.cos(t)
    assert oqe.order_parameter(theta) == math.sqrt(c * c + s * s) / theta.size
    assert oqe.mean_phase(theta) == math.atan2(s, c)


def test_derivatives_bit_exact_formula(theta):
    # Means of the index-ordered sums, then each product grouped as written.
    n = float(theta.size)
    cos = [math.cos(t) for t in theta.tolist()]
    sin = [math.sin(t) for t in theta.tolist()]
    s = c = 0.0
    for cs, sn in zip(cos, sin):
        s += sn
        c += cs
    cm, sm = c / n, s / n
    r = math.sqrt(cm * cm + sm * sm)
    al = [(cm * cs + sm * sn) / r for cs, sn in zip(cos, sin)]
    sl = [(sm * cs - cm * sn) / r for cs, sn in zip(cos, sin)]
    grad_r = [(sm * cs - cm * sn) * (1.0 / (r * n)) for cs, sn in zip(cos, sin)]
    grad_psi = [(cm * cs + sm * sn) * (1.0 / ((n * r) * r)) for cs, sn in zip(cos, sin)]
    p, q = 1.0 / ((n * n) * r), 1.0 / (((n * n) * r) * r)
    hess_r = [[(a_l * a_k) * p for a_l in al] for a_k in al]
    hess_psi = [[-(s_l * c_k + c_l * s_k) * q for c_l, s_l in zip(al, sl)]
                for c_k, s_k in zip(al, sl)]
    for k in range(theta.size):
        hess_r[k][k] = hess_r[k][k] - al[k] / n
        hess_psi[k][k] = sl[k] / (r * n) + hess_psi[k][k]
    assert oqe.order_parameter_gradient(theta).tolist() == grad_r
    assert oqe.mean_phase_gradient(theta).tolist() == grad_psi
    assert oqe.order_parameter_hessian(theta).tolist() == hess_r
    assert oqe.mean_phase_hessian(theta).tolist() == hess_psi


@pytest.mark.parametrize(
    "grad, value",
    [(oqe.order_parameter_gradient, ref_r), (oqe.mean_phase_gradient, ref_psi)],
)
def test_gradients_against_finite_differences(theta, grad, value):
    np.testing.assert_allclose(grad(theta), central_gradient(value, theta), atol=1e-8)


@pytest.mark.parametrize(
    "hess, grad",
    [
        (oqe.order_parameter_hessian, oqe.order_parameter_gradient),
        (oqe.mean_phase_hessian, oqe.mean_phase_gradient),
    ],
)
def test_hessians_against_finite_differences_of_gradients(theta, hess, grad):
    h = hess(theta)
    np.testing.assert_allclose(h, central_jacobian(grad, theta), atol=1e-8)
    assert np.array_equal(h, h.T)  # exactly symmetric
    np.testing.assert_allclose(h.sum(axis=1), 0.0, atol=1e-14)


def test_mean_phase_gradient_sums_to_one(theta):
    assert oqe.mean_phase_gradient(theta).sum() == pytest.approx(1.0, abs=1e-14)


def test_empty_input():
    e = np.array([])
    assert math.isnan(oqe.order_parameter(e))
    assert oqe.mean_phase(e) == 0.0
    assert oqe.order_parameter_gradient(e).shape == (0,)
    assert oqe.mean_phase_gradient(e).shape == (0,)
    assert oqe.order_parameter_hessian(e).shape == (0, 0)
    assert oqe.mean_phase_hessian(e).shape == (0, 0)


def test_single_phase():
    one = np.array([0.0])
    assert oqe.order_parameter(one) == 1.0
    assert oqe.mean_phase(one) == 0.0
    assert oqe.order_parameter_gradient(one).tolist() == [0.0]
    assert oqe.mean_phase_gradient(one).tolist() == [1.0]


def test_antipodal_pair_takes_the_coherent_branch():
    theta = np.array([0.0, np.pi])
    assert oqe.order_parameter_gradient(theta).tolist() == [0.5, -0.5]
    assert oqe.mean_phase_gradient(theta).tolist() == [0.0, 1.0]
    assert oqe.mean_phase(theta) == math.pi / 2
    off = oqe.mean_phase_hessian(theta)[0, 1]
    assert 1e15 < abs(off) < 1e17


@pytest.mark.parametrize("fn", FUNCTIONS[1:3] + FUNCTIONS[4:])
def test_exactly_incoherent_state_gives_zeros(fn):
    # cos and sin sums cancel exactly: 1 - 1 + 1 - 1 and 0 + s + 0 - s.
    theta = np.array([0.0, np.pi, 0.0, -np.pi])
    assert np.cos(theta).sum() == 0.0 and np.sin(theta).sum() == 0.0
    out = fn(theta)
    assert out.shape[0] == 4 and not out.any()
    assert oqe.mean_phase(theta) == 0.0
    assert oqe.order_parameter(theta) == 0.0


@pytest.mark.parametrize("fn", FUNCTIONS)
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_non_finite_phase_is_refused(fn, bad):
    with pytest.raises(ValueError) as info:
        fn(np.array([0.1, 0.2, bad, 0.3]))
    assert str(info.value) == "theta must contain only finite values"


@pytest.mark.parametrize("fn", FUNCTIONS)
def test_contiguity_is_checked_before_finiteness(fn):
    with pytest.raises(ValueError) as info:
        fn(np.array([np.nan, 1.0, 2.0, 3.0])[::2])
    assert str(info.value) == "theta must be a C-contiguous NumPy array"


def test_phases_are_not_wrapped(theta):
    shifted = theta + 2 * np.pi
    assert oqe.order_parameter(shifted) == pytest.approx(oqe.order_parameter(theta), rel=1e-13)
    np.testing.assert_allclose(oqe.mean_phase_gradient(shifted),
                               oqe.mean_phase_gradient(theta), rtol=1e-12)

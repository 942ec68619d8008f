"""Daido order parameter and Fourier-mode phase of harmonic order m, with
their gradients and Hessians."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe

ORDER_FUNCTIONS = [
    oqe.daido_order_parameter,
    oqe.daido_order_parameter_gradient,
    oqe.daido_order_parameter_hessian,
]
MODE_FUNCTIONS = [
    oqe.daido_mode_phase,
    oqe.daido_mode_phase_gradient,
    oqe.daido_mode_phase_hessian,
]
FUNCTIONS = ORDER_FUNCTIONS + MODE_FUNCTIONS


def ref_r(theta, m):
    return abs(np.exp(1j * m * theta).sum()) / theta.size


def ref_psi(theta, m):
    return math.atan2(np.sin(m * theta).sum(), np.cos(m * theta).sum())


def central_gradient(f, x, h=1e-6):
    return np.array([(f(x + h * e) - f(x - h * e)) / (2 * h) for e in np.eye(x.size)])


def central_jacobian(f, x, h=1e-6):
    return np.stack([(f(x + h * e) - f(x - h * e)) / (2 * h) for e in np.eye(x.size)], axis=1)


@pytest.fixture
def theta(rng):
    # Near a two-cluster state, so that the second harmonic is coherent.
    return rng.normal(0.0, 0.15, size=8) + np.pi * (np.arange(8) % 2)


def reference(theta, m):
    """The kernels' arithmetic, written out: φ = θ·m, index-ordered sums
    from +0.0, then every product and quotient grouped left to right."""
    n = float(theta.size)
    md = float(m)
    phi = [t * md for t in theta.tolist()]
    cos = [math.cos(p) for p in phi]
    sin = [math.sin(p) for p in phi]
    c = s = 0.0
    for cs, sn in zip(cos, sin):
        c += cs
        s += sn
    cm, sm = c / n, s / n
    h = cm * cm + sm * sm
    r = math.sqrt(h)
    a = [(cm * cs + sm * sn) / r for cs, sn in zip(cos, sin)]
    sl = [(sm * cs - cm * sn) / r for cs, sn in zip(cos, sin)]
    p = (md * md) / ((n * n) * r)
    q = -(md * md) / (((n * n) * r) * r)
    d = (md * md) / (r * n)
    hess_r = [[(a_l * a_k) * p for a_l in a] for a_k in a]
    hess_psi = [[(s_l * c_k + c_l * s_k) * q for c_l, s_l in zip(a, sl)] for c_k, s_k in zip(a, sl)]
    for k in range(theta.size):
        hess_r[k][k] = hess_r[k][k] - (a[k] * (md * md)) / n
        hess_psi[k][k] = sl[k] * d + hess_psi[k][k]
    return {
        oqe.daido_order_parameter: math.sqrt(c * c + s * s) / n,
        oqe.daido_mode_phase: math.atan2(s, c),
        oqe.daido_order_parameter_gradient:
            [(sm * cs - cm * sn) * (md / (r * n)) for cs, sn in zip(cos, sin)],
        oqe.daido_mode_phase_gradient:
            [(cm * cs + sm * sn) * (md / (h * n)) for cs, sn in zip(cos, sin)],
        oqe.daido_order_parameter_hessian: hess_r,
        oqe.daido_mode_phase_hessian: hess_psi,
    }


def as_list(value):
    return value.tolist() if isinstance(value, np.ndarray) else value


@pytest.mark.parametrize("m", [1, 2, 3, 7])
def test_bit_exact_against_the_written_out_arithmetic(theta, m):
    expected = reference(theta, m)
    for fn in FUNCTIONS:
        assert as_list(fn(theta, m)) == expected[fn], fn.__name__


@pytest.mark.parametrize("m", [1, 2, 5])
def test_values_against_numpy(theta, m):
    assert oqe.daido_order_parameter(theta, m) == pytest.approx(ref_r(theta, m), rel=1e-13)
    assert oqe.daido_mode_phase(theta, m) == pytest.approx(ref_psi(theta, m), rel=1e-13)


@pytest.mark.parametrize("m", [1, 2, 3])
def test_scalars_equal_the_plain_ones_of_the_scaled_phases(theta, m):
    # φ = θ·m is one float64 product, as NumPy forms theta * m.
    assert oqe.daido_order_parameter(theta, m) == oqe.order_parameter(theta * m)
    assert oqe.daido_mode_phase(theta, m) == oqe.mean_phase(theta * m)


def test_first_harmonic_equals_the_plain_observables_bit_for_bit(theta):
    assert oqe.daido_order_parameter(theta, 1) == oqe.order_parameter(theta)
    assert oqe.daido_mode_phase(theta, 1) == oqe.mean_phase(theta)
    for daido, plain in [(oqe.daido_order_parameter_gradient, oqe.order_parameter_gradient),
                         (oqe.daido_order_parameter_hessian, oqe.order_parameter_hessian)]:
        assert daido(theta, 1).tobytes() == plain(theta).tobytes()
    # The mode-phase derivatives group their factors differently: equal up
    # to the last bits, the Hessian's off-diagonal exactly.
    np.testing.assert_allclose(oqe.daido_mode_phase_gradient(theta, 1),
                               oqe.mean_phase_gradient(theta), rtol=1e-14)
    daido_h, plain_h = oqe.daido_mode_phase_hessian(theta, 1), oqe.mean_phase_hessian(theta)
    off = ~np.eye(theta.size, dtype=bool)
    assert np.array_equal(daido_h[off], plain_h[off])
    np.testing.assert_allclose(np.diag(daido_h), np.diag(plain_h), rtol=1e-13)


@pytest.mark.parametrize("m", [1, 2, 3])
@pytest.mark.parametrize(
    "grad, value",
    [(oqe.daido_order_parameter_gradient, ref_r), (oqe.daido_mode_phase_gradient, ref_psi)],
)
def test_gradients_against_finite_differences(theta, m, grad, value):
    fd = central_gradient(lambda x: value(x, m), theta)
    np.testing.assert_allclose(grad(theta, m), fd, atol=1e-8 * m)


@pytest.mark.parametrize("m", [1, 2, 3])
@pytest.mark.parametrize(
    "hess, grad",
    [(oqe.daido_order_parameter_hessian, oqe.daido_order_parameter_gradient),
     (oqe.daido_mode_phase_hessian, oqe.daido_mode_phase_gradient)],
)
def test_hessians_against_finite_differences(theta, m, hess, grad):
    h = hess(theta, m)
    np.testing.assert_allclose(h, central_jacobian(lambda x: grad(x, m), theta), atol=1e-7 * m * m)
    assert np.array_equal(h, h.T)
    np.testing.assert_allclose(h.sum(axis=1), 0.0, atol=1e-12 * m * m)


@pytest.mark.parametrize("m", [1, 2, 4])
def test_gradient_sums(theta, m):
    assert oqe.daido_order_parameter_gradient(theta, m).sum() == pytest.approx(0.0, abs=1e-13)
    assert oqe.daido_mode_phase_gradient(theta, m).sum() == pytest.approx(m, rel=1e-13)


def test_second_harmonic_of_an_antipodal_pair_is_coherent():
    theta = np.array([0.0, np.pi])
    assert oqe.daido_order_parameter(theta, 2) == pytest.approx(1.0, abs=1e-15)
    assert oqe.order_parameter(theta) < 1e-16


def test_empty_input():
    e = np.array([])
    assert oqe.daido_order_parameter(e, 1) == 0.0  # not NaN, unlike order_parameter
    assert oqe.daido_mode_phase(e, 1) == 0.0
    assert oqe.daido_order_parameter_gradient(e, 1).shape == (0,)
    assert oqe.daido_mode_phase_gradient(e, 1).shape == (0,)
    assert oqe.daido_order_parameter_hessian(e, 1).shape == (0, 0)
    assert oqe.daido_mode_phase_hessian(e, 1).shape == (0, 0)


@pytest.mark.parametrize("fn", FUNCTIONS[1:3] + FUNCTIONS[4:])
def test_incoherent_mode_gives_zeros(fn):
    # With m = 2 the angles are 0, π, 0, −π: both sums cancel exactly.
    theta = np.array([0.0, np.pi / 2, 0.0, -np.pi / 2])
    assert np.cos(2 * theta).sum() == 0.0 and np.sin(2 * theta).sum() == 0.0
    out = fn(theta, 2)
    assert out.shape[0] == 4 and not out.any()
    assert oqe.daido_order_parameter(theta, 2) == 0.0
    assert oqe.daido_mode_phase(theta, 2) == 0.0


def test_large_harmonic_is_used_unwrapped():
    theta = np.array([0.1, 0.2, 0.4])
    m = 2**40
    assert oqe.daido_order_parameter(theta, m) == oqe.order_parameter(theta * float(m))


@pytest.mark.parametrize("m", [0, -2, -(2**63)])
@pytest.mark.parametrize("fn", FUNCTIONS)
def test_non_positive_harmonic_is_refused_first(fn, m):
    prefix = "Daido " if fn in ORDER_FUNCTIONS else ""
    # Checked before theta's layout and contents.
    bad_theta = np.array([np.nan, 1.0, 2.0, 3.0])[::2]
    for theta in (np.array([0.1, 0.2]), bad_theta, np.array([])):
        with pytest.raises(ValueError) as info:
            fn(theta, m)
        assert str(info.value) == f"{prefix}harmonic order m must be a positive integer, got {m}"


@pytest.mark.parametrize("fn", FUNCTIONS)
def test_theta_checks_follow_the_harmonic(fn):
    with pytest.raises(ValueError, match="^theta must be a C-contiguous NumPy array$"):
        fn(np.array([np.nan, 1.0, 2.0, 3.0])[::2], 2)
    with pytest.raises(ValueError, match="^theta must contain only finite values$"):
        fn(np.array([0.1, np.inf, 0.3]), 2)


@pytest.mark.parametrize("m, error", [(2.5, TypeError), (2**63, OverflowError)])
def test_harmonic_conversion_errors(m, error):
    with pytest.raises(error) as info:
        oqe.daido_mode_phase(np.array([0.1]), m)
    assert info.value.__notes__ == ["while processing 'm'"]

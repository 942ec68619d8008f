"""Fubini-Study metric and computational-basis Fisher information against
NumPy computations, closed forms and finite-difference state derivatives."""

import math
from fractions import Fraction

import numpy as np
import pytest

import orvane_quantum_engine as oqe

NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned."
metric = oqe.phase_qnode_fubini_study_metric_native
fisher = oqe.phase_qnode_computational_basis_fisher_native


def fma(x, y, z):
    """x*y + z with one rounding (exact rational arithmetic, rounded once)."""
    return float(Fraction(x) * Fraction(y) + Fraction(z))


def parts(z):
    z = np.asarray(z, dtype=complex)
    return np.ascontiguousarray(z.real), np.ascontiguousarray(z.imag)


def call(fn, psi, dpsi, *extra):
    return fn(*parts(psi), *parts(np.atleast_2d(dpsi)), *extra)


def random_state(rng, n, p):
    psi = rng.normal(size=n) + 1j * rng.normal(size=n)
    psi /= np.linalg.norm(psi)
    dpsi = rng.normal(size=(p, n)) + 1j * rng.normal(size=(p, n))
    return psi, dpsi


def test_metric_against_numpy(rng):
    psi, dpsi = random_state(rng, 64, 5)
    g, qfi, norms = call(metric, psi, dpsi)
    o = dpsi @ psi.conj()  # <psi|d_j psi>
    want = (dpsi.conj() @ dpsi.T).real - np.outer(o.conj(), o).real
    np.testing.assert_allclose(g, want, rtol=1e-12, atol=1e-12)
    assert np.array_equal(qfi, 4.0 * g) and np.array_equal(g, g.T)
    np.testing.assert_allclose(norms, np.linalg.norm(dpsi, axis=1), rtol=1e-14)


def ry_circuit(theta):
    """|psi(theta)> = Ry(theta0) Ry(theta1) ... on separate qubits, product state."""
    psi = np.array([1.0 + 0j])
    for t in theta:
        psi = np.kron(psi, np.array([math.cos(t / 2), math.sin(t / 2)]))
    return psi


def test_metric_of_rotations_is_a_quarter_from_finite_differences():
    theta = np.array([0.3, -1.1, 2.0])
    h = 1e-6
    dpsi = np.array([(ry_circuit(theta + h * e) - ry_circuit(theta - h * e)) / (2 * h)
                     for e in np.eye(3)])
    g, qfi, _ = call(metric, ry_circuit(theta), dpsi)
    np.testing.assert_allclose(g, np.eye(3) / 4, atol=1e-9)
    # The classical Fisher information is bounded by the quantum one.
    f, probs, dprobs = call(fisher, ry_circuit(theta), dpsi, 0.0)
    assert np.all(np.linalg.eigvalsh(qfi - f) > -1e-9)
    np.testing.assert_allclose(probs, np.abs(ry_circuit(theta)) ** 2, rtol=1e-14)


@pytest.mark.parametrize("seed", range(3))
def test_fisher_is_bounded_by_four_g(seed):
    rng = np.random.default_rng(seed)
    psi, dpsi = random_state(rng, 16, 4)
    # Tangent derivatives of a normalised family: Re<psi|d psi> = 0.
    dpsi -= np.outer((dpsi @ psi.conj()).real, psi)
    g = call(metric, psi, dpsi)[0]
    f = call(fisher, psi, dpsi, 0.0)[0]
    assert np.all(np.linalg.eigvalsh(4 * g - f) > -1e-10)


def test_fisher_against_numpy(rng):
    psi, dpsi = random_state(rng, 32, 3)
    f, probs, dprobs = call(fisher, psi, dpsi, 1e-12)
    a, b = psi.real, psi.imag
    d = 2 * (a * dpsi.real + b * dpsi.imag)
    np.testing.assert_array_equal(dprobs, d)
    np.testing.assert_array_equal(probs, np.array([fma(x, x, y * y) for x, y in zip(a, b)]))
    np.testing.assert_allclose(f, (d / probs) @ d.T, rtol=1e-13)
    assert np.array_equal(f, f.T)


def test_fused_multiply_adds_where_named():
    # Amplitudes whose fused and unfused squared moduli differ in the last bit.
    a, b = 0.5469297933871174, 0.5141737382610032
    psi = np.array([a + 1j * b, 0.5])
    probs = call(fisher, psi, np.array([[1.0, 1.0]]), 0.0)[1]
    assert probs[0] == fma(a, a, b * b) != a * a + b * b


@pytest.mark.parametrize("psi, dpsi, g, norms", [
    ([0.6, 0.8], [[-0.8, 0.6]], [[1.0]], [1.0]),
    ([2.0, 0.0], [[0.0, 1.0]], [[1.0]], [1.0]),
    ([1.0, 0.0], [[0.0, 0.5]], [[0.25]], [0.5]),
])
def test_metric_worked_cases(psi, dpsi, g, norms):
    got = call(metric, psi, dpsi)
    np.testing.assert_allclose(got[0], g, rtol=1e-15)
    np.testing.assert_allclose(got[1], 4 * np.array(g), rtol=1e-15)
    np.testing.assert_allclose(got[2], norms, rtol=1e-15)
    assert all(r.dtype == np.float64 and r.flags.c_contiguous for r in got)


def test_fisher_worked_case():
    f, p, d = call(fisher, [0.6, 0.8], [[-0.8, 0.6]], 0.0)
    np.testing.assert_allclose(f, [[4.0]], rtol=1e-14)
    np.testing.assert_allclose(p, [0.36, 0.64], rtol=1e-15)
    np.testing.assert_allclose(d, [[-0.96, 0.96]], rtol=1e-15)


@pytest.mark.parametrize("layout", ["F", "transposed"])
def test_derivative_layouts(rng, layout):
    psi, dpsi = random_state(rng, 8, 3)
    re, im = parts(dpsi)
    if layout == "F":
        dre, dim = np.asfortranarray(re), np.asfortranarray(im)
    else:
        dre, dim = np.ascontiguousarray(re.T).T, np.ascontiguousarray(im.T).T
    for fn, extra in [(metric, ()), (fisher, (0.0,))]:
        want = fn(*parts(psi), re, im, *extra)
        got = fn(*parts(psi), dre, dim, *extra)
        assert all(np.array_equal(x, y) for x, y in zip(got, want))


NAN = math.nan
ERRORS = [
    (([], [1.0, 2.0], [[1.0]], [[1.0]]), "state vector must be non-empty"),
    (([1.0, 0.0], [0.0], [[1.0, 0.0]], [[0.0, 0.0]]), "state real/imaginary lengths must match: 2 != 1"),
    (([1.0, 0.0], [0.0, 0.0], np.zeros((0, 2)), np.zeros((0, 2))),
     "at least one parameter derivative row is required"),
    (([1.0, 0.0], [0.0, 0.0], [[1.0, 0.0]], [[0.0, 0.0], [0.0, 0.0]]),
     "derivative real/imaginary row counts must match: 1 != 2"),
    (([1.0, NAN], [NAN, 0.0], [[1.0, 0.0]], [[0.0, 0.0]]), "state_re[1] must be finite, got NaN"),
    (([1.0, 0.0], [0.0, math.inf], [[1.0, 0.0]], [[0.0, 0.0]]), "state_im[1] must be finite, got inf"),
    (([0.0, 0.0], [0.0, -0.0], [[NAN, 0.0]], [[0.0, 0.0]]), "state vector norm must be positive"),
    (([1e-200, 1e-200], [0.0, 0.0], [[1.0, 0.0]], [[0.0, 0.0]]), "state vector norm must be positive"),
    (([1.0, 0.0], [0.0, 0.0], [[1.0, 0.0, 0.0]], [[0.0, 0.0, 0.0]]),
     "derivative row 0 must have state width 2; got real 3 imaginary 3"),
    (([1.0, 0.0], [0.0, 0.0], [[1.0, 0.0], [NAN, 0.0]], [[0.0, NAN], [0.0, 0.0]]),
     "derivatives_im[0][1] must be finite, got NaN"),
    (([1.0, 0.0], [0.0, 0.0], [[1.0, 0.0], [-math.inf, 0.0]], [[0.0, 0.0], [NAN, 0.0]]),
     "derivatives_re[1][0] must be finite, got -inf"),
]


@pytest.mark.parametrize("fn, extra", [(metric, ()), (fisher, (-1.0,))])
@pytest.mark.parametrize("args, message", ERRORS)
def test_refusals_in_order(fn, extra, args, message):
    arrays = [np.array(a, dtype=np.float64) for a in args]
    arrays[2], arrays[3] = np.atleast_2d(arrays[2]), np.atleast_2d(arrays[3])
    if arrays[2].size == 0:
        arrays[2] = arrays[3] = np.zeros((0, 2))
    with pytest.raises(ValueError) as e:
        fn(*arrays, *extra)
    assert str(e.value) == message


@pytest.mark.parametrize("floor, message", [
    (NAN, "min_probability must be a finite non-negative value, got NaN"),
    (-1.0, "min_probability must be a finite non-negative value, got -1"),
    (math.inf, "min_probability must be a finite non-negative value, got inf"),
    (0.36, "computational-basis Fisher information is singular at a zero-probability outcome"),
])
def test_fisher_floor(floor, message):
    with pytest.raises(ValueError) as e:
        call(fisher, [0.6, 0.8], [[-0.8, 0.6]], floor)
    assert str(e.value) == message


def test_fisher_refuses_a_zero_probability_and_accepts_negative_zero():
    with pytest.raises(ValueError, match="singular at a zero-probability outcome"):
        call(fisher, [1.0, 0.0], [[0.0, 0.5]], 0.0)
    assert call(fisher, [0.6, 0.8], [[-0.8, 0.6]], -0.0)[0].shape == (1, 1)


@pytest.mark.parametrize("fn, extra", [(metric, ()), (fisher, (0.0,))])
def test_strided_state_refused_before_any_value_check(fn, extra):
    strided = np.ones(4)[::2]
    with pytest.raises(TypeError) as e:
        fn(strided, np.ones(3), np.zeros((0, 5)), np.zeros((2, 1)), *extra)
    assert str(e.value) == NOT_CONTIGUOUS
    with pytest.raises(TypeError) as e:
        fn(np.ones(2), strided, np.zeros((0, 5)), np.zeros((2, 1)), *extra)
    assert str(e.value) == NOT_CONTIGUOUS

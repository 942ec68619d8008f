"""Network-local order parameters and mean phases over an adjacency matrix,
with their Jacobians."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe

FUNCTIONS = [
    oqe.local_order_parameter,
    oqe.local_order_parameter_jacobian,
    oqe.local_mean_phase,
    oqe.local_mean_phase_jacobian,
]


def rows(t, a):
    """(Zc, Zs, d) per node: sums from +0.0 over every k, ascending."""
    c = [math.cos(x) for x in t]
    s = [math.sin(x) for x in t]
    out = []
    for row in a:
        zc = zs = d = 0.0
        for k, w in enumerate(row):
            zc = zc + c[k] * w
            zs = zs + s[k] * w
            d = d + w
        out.append((zc, zs, d))
    return c, s, out


def ref_r(t, a):
    _, _, z = rows(t, a)
    return [math.sqrt(zs * zs + zc * zc) / d if d != 0.0 else 0.0 for zc, zs, d in z]


def ref_psi(t, a):
    _, _, z = rows(t, a)
    return [math.atan2(zs, zc) if zs * zs + zc * zc != 0.0 else 0.0 for zc, zs, _ in z]


def ref_r_jacobian(t, a):
    c, s, z = rows(t, a)
    out = []
    for row, (zc, zs, d) in zip(a, z):
        p = math.sqrt(zs * zs + zc * zc) * d
        inv = 1.0 / p if p != 0.0 else None
        out.append([(c[l] * zs - s[l] * zc) * (row[l] * inv) if inv is not None else 0.0
                    for l in range(len(t))])
    return out


def ref_psi_jacobian(t, a):
    c, s, z = rows(t, a)
    out = []
    for row, (zc, zs, _) in zip(a, z):
        q = zs * zs + zc * zc
        inv = 1.0 / q if q != 0.0 else None
        out.append([(s[l] * zs + c[l] * zc) * (row[l] * inv) if inv is not None else 0.0
                    for l in range(len(t))])
    return out


REFERENCES = dict(zip(FUNCTIONS, [ref_r, ref_r_jacobian, ref_psi, ref_psi_jacobian]))


@pytest.fixture
def network(rng):
    theta = rng.normal(0.3, 1.0, 7)
    a = rng.uniform(0.0, 1.0, (7, 7)) * (rng.uniform(size=(7, 7)) < 0.6)
    a[2] = 0.0  # an isolated node
    a[4, 1], a[5, 5] = -0.3, 2.0  # a negative weight, a self-loop
    return theta, a


@pytest.mark.parametrize("fn", FUNCTIONS)
def test_bit_exact_against_the_written_out_arithmetic(network, fn):
    theta, a = network
    expected = np.array(REFERENCES[fn](theta.tolist(), a.tolist()))
    assert fn(theta, a).tobytes() == expected.tobytes()


def test_values_against_numpy(network):
    theta, a = network
    z = a @ np.exp(1j * theta)
    d = a.sum(axis=1)
    live = d != 0
    np.testing.assert_allclose(oqe.local_order_parameter(theta, a)[live], abs(z[live]) / d[live],
                               rtol=1e-13)
    np.testing.assert_allclose(oqe.local_mean_phase(theta, a)[live], np.angle(z[live]), atol=1e-14)


@pytest.mark.parametrize(
    "jac, value",
    [(oqe.local_order_parameter_jacobian, oqe.local_order_parameter),
     (oqe.local_mean_phase_jacobian, oqe.local_mean_phase)],
)
def test_jacobians_against_finite_differences(network, jac, value):
    theta, a = network
    h = 1e-6
    fd = np.stack([(value(theta + h * e, a) - value(theta - h * e, a)) / (2 * h)
                   for e in np.eye(theta.size)], axis=1)
    out = jac(theta, a)
    np.testing.assert_allclose(out, fd, atol=1e-8)
    assert not out[2].any()  # the isolated node


def test_all_ones_gives_the_global_observables(rng):
    theta = rng.normal(0.5, 0.9, 6)
    ones = np.ones((6, 6))
    np.testing.assert_allclose(oqe.local_order_parameter(theta, ones), oqe.order_parameter(theta),
                               rtol=1e-14)
    np.testing.assert_allclose(oqe.local_mean_phase(theta, ones), oqe.mean_phase(theta), rtol=1e-14)
    np.testing.assert_allclose(oqe.local_mean_phase_jacobian(theta, ones),
                               np.tile(oqe.mean_phase_gradient(theta), (6, 1)), rtol=1e-12)
    np.testing.assert_allclose(oqe.local_order_parameter_jacobian(theta, ones),
                               np.tile(oqe.order_parameter_gradient(theta), (6, 1)), atol=1e-15)


def test_three_node_example():
    theta = np.array([0.0, np.pi / 2, 0.0])
    a = np.array([[0.0, 1.0, 1.0], [1.0, 0.0, 0.0], [0.0, 0.0, 0.0]])
    r = oqe.local_order_parameter(theta, a)
    psi = oqe.local_mean_phase(theta, a)
    assert r[0] == pytest.approx(math.sqrt(2) / 2, rel=1e-15) and r[1] == 1.0 and r[2] == 0.0
    assert psi[0] == pytest.approx(math.pi / 4, rel=1e-15) and psi[1] == 0.0 and psi[2] == 0.0
    for jac in (oqe.local_order_parameter_jacobian, oqe.local_mean_phase_jacobian):
        assert not jac(theta, a)[2].any()


def test_antipodal_pair_uses_the_rounding_residual():
    theta, a = np.array([0.0, np.pi]), np.ones((2, 2))
    r = oqe.local_order_parameter(theta, a)
    assert np.all(r > 0) and np.all(r < 1e-16)
    assert oqe.local_mean_phase(theta, a).tolist() == [math.pi / 2, math.pi / 2]
    # Computed, not zeroed: column 1 is cos(π/2 − π)/|Z|, scaled by 1/|Z|² ~ 1e32.
    assert oqe.local_mean_phase_jacobian(theta, a)[:, 1].tolist() == [1.0, 1.0]
    assert np.all(oqe.local_order_parameter_jacobian(theta, a) != 0.0)


def test_weights_summing_to_zero():
    theta, a = np.array([0.0, 0.0]), np.array([[1.0, -1.0], [0.0, 0.0]])
    assert oqe.local_order_parameter(theta, a).tolist() == [0.0, 0.0]
    assert oqe.local_mean_phase(theta, a).tolist() == [0.0, 0.0]
    assert not oqe.local_order_parameter_jacobian(theta, a).any()
    assert not oqe.local_mean_phase_jacobian(theta, a).any()


def test_self_loop_counts():
    theta = np.array([0.0, np.pi / 2])
    loop = oqe.local_order_parameter(theta, np.array([[1.0, 1.0], [0.0, 0.0]]))
    assert loop[0] == pytest.approx(math.sqrt(2) / 2, rel=1e-15)
    assert oqe.local_mean_phase(theta, np.array([[1.0, 1.0], [0.0, 0.0]]))[0] == pytest.approx(math.pi / 4)
    no_loop = np.array([[0.0, 1.0], [0.0, 0.0]])
    assert oqe.local_order_parameter(theta, no_loop)[0] == 1.0
    assert oqe.local_mean_phase(theta, no_loop)[0] == math.pi / 2


def test_underflowing_neighbourhood_counts_as_incoherent():
    theta, a = np.array([0.3, 1.1]), np.array([[1e-170, 0.0], [0.0, 1.0]])
    assert oqe.local_mean_phase(theta, a)[0] == 0.0
    assert not oqe.local_mean_phase_jacobian(theta, a)[0].any()
    # A plain square root of the underflowed squares, not a scaled hypotenuse.
    assert oqe.local_order_parameter(theta, a)[0] == 0.0


@pytest.mark.parametrize("fn", FUNCTIONS)
def test_non_finite_weight_stays_in_its_row(network, fn):
    theta, a = network
    bad = a.copy()
    bad[3, 0] = np.nan
    out, ref = fn(theta, bad), fn(theta, a)
    assert np.isnan(out[3]).any()
    assert np.array_equal(np.delete(out, 3, axis=0), np.delete(ref, 3, axis=0))


@pytest.mark.parametrize("fn", FUNCTIONS)
def test_empty_network(fn):
    out = fn(np.array([]), np.zeros((0, 0)))
    assert out.shape == ((0, 0) if "jacobian" in fn.__name__ else (0,))


@pytest.mark.parametrize("fn", FUNCTIONS)
def test_any_matrix_layout_reads_the_same_logical_matrix(network, fn):
    theta, a = network
    expected = fn(theta, a).tobytes()
    wide = np.zeros((7, 14))
    wide[:, 1::2] = a
    for view in (np.asfortranarray(a), np.ascontiguousarray(a.T).T, wide[:, 1::2],
                 np.ascontiguousarray(a[::-1])[::-1]):
        assert fn(theta, view).tobytes() == expected


@pytest.mark.parametrize("fn", FUNCTIONS)
def test_checks_in_order(fn):
    wrong = np.zeros((3, 4))
    with pytest.raises(ValueError, match="^theta must be a C-contiguous NumPy array$"):
        fn(np.array([np.nan, 1.0, 2.0, 3.0, 4.0, 5.0])[::2], wrong)
    with pytest.raises(ValueError, match="^theta must contain only finite values$"):
        fn(np.array([0.0, np.nan, 1.0]), wrong)
    with pytest.raises(ValueError) as info:
        fn(np.zeros(3), wrong)
    assert str(info.value) == "adjacency must be a square matrix of order 3, got shape [3, 4]"

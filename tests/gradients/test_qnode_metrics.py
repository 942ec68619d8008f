import re

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.arrays import misaligned

NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned."

jvp = oqe.phase_qnode_vector_jvp_native
vjp = oqe.phase_qnode_vector_vjp_native
hvp = oqe.phase_qnode_hessian_vector_product_native
tensor = oqe.phase_qnode_vector_hessian_tensor_native
contract = oqe.phase_qnode_complex_derivative_contract_native


def arr(x):
    return np.array(x, dtype=np.float64)


# --- a two-qubit phase QNode: Ry(a) on qubit 0, Ry(b) on qubit 1 ----------

def ry(theta):
    c, s = np.cos(theta / 2), np.sin(theta / 2)
    return np.array([[c, -s], [s, c]])


Z = np.diag([1.0, -1.0])
I2 = np.eye(2)
OBSERVABLES = [np.kron(Z, I2), np.kron(I2, Z), np.kron(Z, Z)]


def qnode(params):
    """<Z0>, <Z1>, <Z0 Z1> of the statevector Ry(a) ⊗ Ry(b) |00>."""
    state = np.kron(ry(params[0]) @ [1.0, 0.0], ry(params[1]) @ [1.0, 0.0])
    return np.array([state @ obs @ state for obs in OBSERVABLES])


def qnode_jacobian(params):
    a, b = params
    return np.array([
        [-np.sin(a), 0.0],
        [0.0, -np.sin(b)],
        [-np.sin(a) * np.cos(b), -np.cos(a) * np.sin(b)],
    ])


def zz_hessian(params):
    a, b = params
    return np.array([
        [-np.cos(a) * np.cos(b), np.sin(a) * np.sin(b)],
        [np.sin(a) * np.sin(b), -np.cos(a) * np.cos(b)],
    ])


PARAMS = [np.array([0.3, -1.1]), np.array([2.0, 0.7]), np.array([-0.4, 3.0])]
H = 1e-5


@pytest.mark.parametrize("params", PARAMS)
def test_jvp_matches_central_difference_of_the_circuit(params):
    tangent = np.array([0.8, -0.35])
    fd = (qnode(params + H * tangent) - qnode(params - H * tangent)) / (2 * H)
    np.testing.assert_allclose(jvp(qnode_jacobian(params), tangent), fd, atol=1e-9)


@pytest.mark.parametrize("params", PARAMS)
def test_vjp_matches_central_difference_of_the_weighted_outputs(params):
    cot = np.array([0.5, -2.0, 1.25])
    fd = np.array([
        (cot @ qnode(params + H * e) - cot @ qnode(params - H * e)) / (2 * H) for e in np.eye(2)
    ])
    np.testing.assert_allclose(vjp(qnode_jacobian(params), cot), fd, atol=1e-9)


@pytest.mark.parametrize("params", PARAMS)
def test_hvp_matches_central_difference_of_the_gradient(params):
    v = np.array([-0.6, 1.3])
    grad = lambda p: qnode_jacobian(p)[2]
    fd = (grad(params + H * v) - grad(params - H * v)) / (2 * H)
    np.testing.assert_allclose(hvp(zz_hessian(params), v), fd, atol=1e-9)


def sequential_rows(matrix, x):
    out = []
    for row in matrix:
        acc = -0.0
        for a, b in zip(row, x):
            acc = acc + float(a) * float(b)
        out.append(acc)
    return np.array(out)


@pytest.mark.parametrize("shape", [(1, 1), (3, 5), (7, 4), (16, 16)])
def test_products_against_numpy(rng, shape):
    m, n = shape
    J = rng.normal(size=shape)
    t = rng.normal(size=n)
    c = rng.normal(size=m)
    np.testing.assert_allclose(jvp(J, t), J @ t, rtol=1e-13, atol=1e-13)
    np.testing.assert_allclose(vjp(J, c), c @ J, rtol=1e-13, atol=1e-13)
    # the ascending-index sums are reproduced bit for bit
    np.testing.assert_array_equal(jvp(J, t), sequential_rows(J, t))
    np.testing.assert_array_equal(vjp(J, c), sequential_rows(J.T, c) + 0.0)
    if m == n:
        np.testing.assert_array_equal(hvp(J, t), sequential_rows(J, t))


def test_closed_form_small_products():
    J = arr([[1, 2], [3, 4]])
    np.testing.assert_array_equal(jvp(J, arr([1, 1])), [3, 7])
    np.testing.assert_array_equal(vjp(J, arr([1, 1])), [4, 6])


def test_signed_zero_of_all_negative_zero_products():
    J = arr([[-0.0, 0.0], [1.0, 1.0]])
    out = jvp(J, arr([1.0, -1.0]))
    assert np.signbit(out[0])
    col = vjp(arr([[-0.0, 1.0], [0.0, 1.0]]), arr([1.0, -1.0]))
    assert col[0] == 0 and not np.signbit(col[0])
    assert np.signbit(hvp(arr([[-0.0, 0.0], [0.0, -0.0]]), arr([1.0, -1.0]))[0])


def layouts(a):
    yield np.asfortranarray(a)
    yield np.ascontiguousarray(a.T).T
    flipped = np.ascontiguousarray(a[::-1, ::-1])[::-1, ::-1]
    yield flipped
    wide = np.zeros((a.shape[0], 2 * a.shape[1]))
    wide[:, ::2] = a
    yield wide[:, ::2]
    yield misaligned(a.ravel()).reshape(a.shape)  # C-ordered but not aligned


def test_matrix_layouts_give_the_c_order_result(rng):
    J = rng.normal(size=(4, 4))
    t = rng.normal(size=4)
    for view in layouts(J):
        assert not (view.flags.c_contiguous and view.flags.aligned)
        np.testing.assert_array_equal(jvp(view, t), jvp(J, t))
        np.testing.assert_array_equal(vjp(view, t), vjp(J, t))
        np.testing.assert_array_equal(hvp(view, t), hvp(J, t))


@pytest.mark.parametrize("func", [jvp, vjp, hvp])
@pytest.mark.parametrize("make", [lambda v: np.repeat(v, 2)[::2], misaligned], ids=["strided", "misaligned"])
def test_vector_read_in_place_refuses_bad_layout(func, make):
    J = arr([[1, 2], [3, 4]])
    bad = make(arr([1.0, 2.0]))
    with pytest.raises(TypeError, match=re.escape(NOT_CONTIGUOUS)):
        func(J, bad)
    # the layout refusal comes before the matrix checks
    with pytest.raises(TypeError, match=re.escape(NOT_CONTIGUOUS)):
        func(np.zeros((0, 2)), bad)


def test_empty_strided_vector_is_accepted_without_flags():
    empty = np.zeros(4)[::2][:0]
    with pytest.raises(ValueError, match=re.escape("tangent length must match Jacobian column count: 0 != 3")):
        jvp(np.ones((2, 3)), empty)


NAN, INF = float("nan"), float("inf")

ERRORS = [
    (jvp, (np.zeros((0, 3)), arr([1, 2, 3])), "jacobian must have at least one row"),
    (jvp, (np.zeros((2, 0)), arr([])), "jacobian must have at least one column"),
    (vjp, (np.zeros((0, 3)), arr([])), "jacobian must have at least one row"),
    (hvp, (np.zeros((0, 2)), arr([1, 2])), "hessian must have at least one row"),
    (hvp, (np.zeros((2, 0)), arr([1, 2])), "hessian must have at least one column"),
    (jvp, (arr([[1, 2, 3], [4, 5, NAN]]), arr([1])), "jacobian[1][2] must be finite, got NaN"),
    (vjp, (arr([[-INF, 2]]), arr([1, 2, 3])), "jacobian[0][0] must be finite, got -inf"),
    (hvp, (arr([[1, 2], [INF, 4]]), arr([1])), "hessian[1][0] must be finite, got inf"),
    (jvp, (np.ones((2, 3)), arr([])), "tangent length must match Jacobian column count: 0 != 3"),
    (jvp, (np.ones((2, 3)), arr([1, NAN, 2])), "tangent[1] must be finite, got NaN"),
    (vjp, (np.ones((2, 3)), arr([1, 2, 3])), "cotangent length must match Jacobian row count: 3 != 2"),
    (vjp, (np.ones((2, 3)), arr([INF, 2])), "cotangent[0] must be finite, got inf"),
    (hvp, (np.ones((2, 3)), arr([1])), "hessian must be square, got 2x3"),
    (hvp, (np.ones((2, 2)), arr([1, 2, 3])), "vector length must match Hessian width: 3 != 2"),
    (hvp, (np.ones((2, 2)), arr([0.5, -INF])), "vector[1] must be finite, got -inf"),
]


@pytest.mark.parametrize("func, args, message", ERRORS)
def test_product_errors(func, args, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        func(*args)


@pytest.mark.parametrize("func, args", [
    (jvp, (np.ones((2, 2), dtype=np.float32), arr([1, 2]))),
    (jvp, (np.ones(2), arr([1, 2]))),
    (vjp, (np.ones((2, 2)), np.ones(2, dtype=np.int64))),
    (tensor, (np.ones((1, 2, 2)), "x")),
])
def test_conversion_errors_carry_the_parameter_note(func, args):
    with pytest.raises(TypeError) as info:
        func(*args)
    assert any("while processing" in n for n in getattr(info.value, "__notes__", []))


# --- Hessian tensor ------------------------------------------------------

def test_tensor_symmetrises_against_numpy(rng):
    base = rng.normal(size=(3, 4, 4))
    base = base + base.transpose(0, 2, 1)
    noisy = base + 1e-14 * rng.normal(size=base.shape)
    out = tensor(noisy, symmetry_tolerance=1e-12)
    np.testing.assert_array_equal(out, (noisy + noisy.transpose(0, 2, 1)) * 0.5)
    np.testing.assert_array_equal(out, out.transpose(0, 2, 1))
    assert out.flags.c_contiguous and out.flags.owndata is False and out.flags.writeable


def test_tensor_reads_any_strides(rng):
    a = rng.normal(size=(2, 3, 3))
    a = a + a.transpose(0, 2, 1)
    for view in (np.asfortranarray(a), a[::-1, ::-1, ::-1].copy()[::-1, ::-1, ::-1],
                 np.repeat(a, 2, axis=2)[:, :, ::2], misaligned(a.ravel()).reshape(a.shape)):
        np.testing.assert_array_equal(tensor(view), tensor(a))


def test_tensor_tolerance_window():
    comp = arr([[[1, 2], [2.5, 1]]])
    with pytest.raises(ValueError, match=re.escape(
            "hessian tensor component 0 is not symmetric at (0, 1): 2 != 2.5")):
        tensor(comp)
    np.testing.assert_array_equal(tensor(comp, 0.5), [[[1, 2.25], [2.25, 1]]])


@pytest.mark.parametrize("tol", [0.0, -0.0])
def test_tensor_zero_tolerance_refuses_any_difference(tol):
    tensor(arr([[[1, 3], [3, 1]]]), tol)
    with pytest.raises(ValueError, match="not symmetric at \\(0, 1\\)"):
        tensor(arr([[[1, 3], [np.nextafter(3, 4), 1]]]), tol)


def test_tensor_component_order_decides_the_error():
    t = arr([[[1, 2], [3, 1]], [[NAN, 0], [0, 1]]])
    with pytest.raises(ValueError, match="component 0 is not symmetric"):
        tensor(t, 0.5)
    t = arr([[[1, 2], [2, 1]], [[1, 0], [0, INF]]])
    with pytest.raises(ValueError, match=re.escape("hessian_tensor[1][1][1] must be finite, got inf")):
        tensor(t)
    t = arr([[[1, 2], [2, 1]], [[1, 5], [NAN, 1]]])
    with pytest.raises(ValueError, match=re.escape("hessian_tensor[1][1][0] must be finite, got NaN")):
        tensor(t)


TENSOR_ERRORS = [
    (np.zeros((0, 2, 2)), -1.0, "hessian tensor must have at least one output component"),
    (np.zeros((1, 2, 2)), -1.0, "symmetry_tolerance must be a finite non-negative value, got -1"),
    (np.zeros((1, 2, 2)), NAN, "symmetry_tolerance must be a finite non-negative value, got NaN"),
    (np.zeros((1, 2, 2)), INF, "symmetry_tolerance must be a finite non-negative value, got inf"),
    (np.zeros((1, 0, 0)), 0.0, "hessian tensor must have a non-empty parameter axis"),
    (np.zeros((1, 0, 3)), 0.0, "hessian tensor must have a non-empty parameter axis"),
    (np.full((1, 2, 3), NAN), 0.0, "hessian tensor component 0 row 0 has width 3, expected 2"),
    (np.zeros((2, 3, 0)), 0.0, "hessian tensor component 0 row 0 has width 0, expected 3"),
]


@pytest.mark.parametrize("t, tol, message", TENSOR_ERRORS)
def test_tensor_errors(t, tol, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        tensor(t, tol)


def test_tensor_keeps_huge_finite_entries_finite():
    big = np.finfo(np.float64).max
    out = tensor(arr([[[big, big], [np.nextafter(big, 0), -big]]]), 1e300)
    assert np.all(np.isfinite(out))
    assert out[0, 0, 0] == big and out[0, 1, 1] == -big
    # midpoint of the two neighbouring doubles, correctly rounded
    assert out[0, 0, 1] == out[0, 1, 0] == big / 2 + np.nextafter(big, 0) / 2


def test_tensor_keeps_the_sign_of_zero_on_the_diagonal():
    out = tensor(arr([[[-0.0, 0.0], [-0.0, -0.0]]]))
    assert np.signbit(out[0, 0, 0]) and np.signbit(out[0, 1, 1])
    assert not np.signbit(out[0, 0, 1])


# --- contract ---------------------------------------------

def test_contract_is_a_fresh_ordered_dict():
    a, b = contract(), contract()
    assert a == b and a is not b
    assert list(a.items()) == [
        ("parameter_domain", "real"),
        ("accepts_complex_parameters", False),
        ("accepts_complex_tangents", False),
        ("holomorphic_derivatives", False),
        ("wirtinger_partials", False),
        ("complex_state_amplitudes", "internal_statevector_only"),
        ("claim_boundary", "real-valued parameter, tangent, cotangent, vector, and output arrays only"),
    ]
    assert all(v is False for v in list(a.values())[1:5])
    a["parameter_domain"] = "complex"
    assert contract()["parameter_domain"] == "real"


def test_contract_takes_no_arguments():
    with pytest.raises(TypeError):
        contract(1)
    with pytest.raises(TypeError):
        contract(x=1)


def test_keywords_and_default_tolerance():
    t = arr([[[1, 2], [2 + 1e-13, 1]]])
    np.testing.assert_array_equal(tensor(hessian_tensor=t), tensor(t, 1e-12))
    np.testing.assert_array_equal(jvp(tangent=arr([1, 1]), jacobian=np.eye(2)), [1, 1])

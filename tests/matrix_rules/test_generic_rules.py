"""Sized differentiation rules: value, JVP, VJP and (sum-)gradient of the
vector dot, squared norm, trace, quadratic form, Frobenius norm squared and
the matrix-vector and matrix-matrix products.

Oracles: NumPy expressions for the values, central differences for the
derivatives (every kernel is a polynomial of degree at most three, so one
Richardson step makes the difference exact up to rounding), the adjoint identity
<J t, u> = <t, J^T u>, and slow pure-Python loops that follow the stated
summation order for the bit-exact checks.
"""

import math
from dataclasses import dataclass
from typing import Callable

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.arrays import misaligned


# --------------------------------------------------------------- kernel table


def _split_matrix(values, n):
    return values[: n * n].reshape(n, n), values[n * n :]


@dataclass(frozen=True)
class Kernel:
    stem: str
    words: str  # kernel words of its labels
    need: str  # length message after the label, "{}" is the parameter name
    length: Callable[[int], int]  # L, entries of values
    out_len: Callable[[int], int]  # M, entries of the output
    numpy_value: Callable[[np.ndarray, int], np.ndarray]

    @property
    def scalar(self):
        return self.out_len(3) == 1

    @property
    def fourth(self):
        return "gradient" if self.scalar else "sum_gradient"

    def fn(self, mode):
        return getattr(oqe, f"{self.stem}_{mode}")

    def label(self, mode_word):
        return f"native {self.words} native {mode_word} kernel"


KERNELS = [
    Kernel(
        "vector_dot", "vector dot", "2 * dimension {} value(s)",
        lambda n: 2 * n, lambda n: 1,
        lambda v, n: np.array([v[:n] @ v[n:]]),
    ),
    Kernel(
        "vector_squared_norm", "vector squared norm", "dimension {} value(s)",
        lambda n: n, lambda n: 1,
        lambda v, n: np.array([v @ v]),
    ),
    Kernel(
        "matrix_trace", "matrix trace", "dimension * dimension {} value(s)",
        lambda n: n * n, lambda n: 1,
        lambda v, n: np.array([np.trace(v.reshape(n, n))]),
    ),
    Kernel(
        "matrix_quadratic_form", "matrix quadratic form",
        "dimension * dimension + dimension values",
        lambda n: n * n + n, lambda n: 1,
        lambda v, n: np.array([(lambda a, x: x @ a @ x)(*_split_matrix(v, n))]),
    ),
    Kernel(
        "matrix_frobenius_norm_squared", "matrix Frobenius-squared",
        "dimension * dimension {} value(s)",
        lambda n: n * n, lambda n: 1,
        lambda v, n: np.array([np.linalg.norm(v.reshape(n, n), "fro") ** 2]),
    ),
    Kernel(
        "matrix_vector_product", "matrix-vector product",
        "dimension * dimension + dimension {} value(s)",
        lambda n: n * n + n, lambda n: n,
        lambda v, n: (lambda a, x: a @ x)(*_split_matrix(v, n)),
    ),
    Kernel(
        "matrix_matrix_product", "matrix-matrix product",
        "2 * dimension * dimension {} value(s)",
        lambda n: 2 * n * n, lambda n: n * n,
        lambda v, n: (v[: n * n].reshape(n, n) @ v[n * n :].reshape(n, n)).ravel(),
    ),
]
BY_STEM = {k.stem: k for k in KERNELS}
SIZES = [1, 2, 3, 5, 8, 9, 17]


def kernel_sizes():
    return [pytest.param(k, n, id=f"{k.stem}-{n}") for k in KERNELS for n in SIZES]


def close(actual, expected, scale):
    np.testing.assert_allclose(actual, expected, rtol=1e-11, atol=1e-12 * scale)


def central_difference(f, v, direction):
    """Directional derivative of f at v; exact for polynomials of degree <= 4."""
    d = lambda h: (f(v + h * direction) - f(v - h * direction)) / (2 * h)  # noqa: E731
    return (4 * d(0.25) - d(0.5)) / 3


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    assert a.shape == b.shape
    assert a.view(np.uint64).tolist() == b.view(np.uint64).tolist()


# ------------------------------------------------------------- values, modes


@pytest.mark.parametrize("kernel,n", kernel_sizes())
def test_value_matches_numpy(kernel, n, rng):
    values = rng.standard_normal(kernel.length(n))
    out = kernel.fn("value")(n, values)
    assert out.dtype == np.float64 and out.shape == (kernel.out_len(n),)
    close(out, kernel.numpy_value(values, n), np.abs(values).max() ** 2 * n * n)


@pytest.mark.parametrize("kernel,n", kernel_sizes())
def test_jvp_is_the_central_difference(kernel, n, rng):
    values = rng.standard_normal(kernel.length(n))
    tangent = rng.standard_normal(kernel.length(n))
    fd = central_difference(lambda v: kernel.numpy_value(v, n), values, tangent)
    out = kernel.fn("jvp")(n, values, tangent)
    assert out.shape == (kernel.out_len(n),)
    close(out, fd, 10.0 * n * n)


@pytest.mark.parametrize("kernel,n", kernel_sizes())
def test_vjp_satisfies_the_adjoint_identity(kernel, n, rng):
    values = rng.standard_normal(kernel.length(n))
    tangent = rng.standard_normal(kernel.length(n))
    cotangent = rng.standard_normal(kernel.out_len(n))
    jt = kernel.fn("jvp")(n, values, tangent)
    jtu = kernel.fn("vjp")(n, values, cotangent)
    assert jtu.shape == values.shape
    lhs, rhs = jt @ cotangent, tangent @ jtu
    assert math.isclose(lhs, rhs, rel_tol=1e-11, abs_tol=1e-11 * n * n)


@pytest.mark.parametrize("kernel,n", kernel_sizes())
def test_fourth_function_is_the_gradient_of_the_summed_output(kernel, n, rng):
    values = rng.standard_normal(kernel.length(n))
    grad = getattr(oqe, f"{kernel.stem}_{kernel.fourth}")(n, values)
    total = lambda v: kernel.numpy_value(v, n).sum()  # noqa: E731
    fd = np.array([central_difference(total, values, e) for e in np.eye(values.size)])
    close(grad, fd, 10.0 * n)


@pytest.mark.parametrize("kernel,n", kernel_sizes())
def test_fourth_function_is_the_vjp_of_ones_bit_for_bit(kernel, n, rng):
    values = rng.standard_normal(kernel.length(n))
    grad = getattr(oqe, f"{kernel.stem}_{kernel.fourth}")(n, values)
    same_bits(grad, kernel.fn("vjp")(n, values, np.ones(kernel.out_len(n))))


@pytest.mark.parametrize("kernel", [k for k in KERNELS if k.scalar], ids=lambda k: k.stem)
def test_scalar_vjp_is_the_gradient_times_the_cotangent(kernel, rng):
    n = 4
    values = rng.standard_normal(kernel.length(n))
    grad = kernel.fn("gradient")(n, values)
    same_bits(kernel.fn("vjp")(n, values, np.array([-1.75])), grad * -1.75)


@pytest.mark.parametrize("kernel", KERNELS, ids=lambda k: k.stem)
def test_result_is_a_fresh_owned_array(kernel, rng):
    n = 2
    values = rng.standard_normal(kernel.length(n))
    before = values.copy()
    for mode, args in [
        ("value", ()),
        ("jvp", (values,)),  # the same array as values and tangent
        ("vjp", (np.ones(kernel.out_len(n)),)),
        (kernel.fourth, ()),
    ]:
        out = kernel.fn(mode)(n, values, *args)
        assert out.dtype == np.float64 and out.ndim == 1
        assert out.flags.c_contiguous and out.flags.writeable
        assert type(out.base).__name__ == "BufferOwner"
        assert not np.shares_memory(out, values)
    same_bits(values, before)


# ----------------------------------------------------------- worked examples


@pytest.mark.parametrize(
    "name,n,args,expected",
    [
        ("vector_dot_value", 1, ([2.0, 3.0],), [6.0]),
        ("vector_dot_value", 2, ([1, 2, 3, 4],), [11.0]),
        ("vector_dot_gradient", 2, ([1, 2, 3, 4],), [3, 4, 1, 2]),
        ("vector_dot_vjp", 2, ([1, 2, 3, 4], [2.0]), [6, 8, 2, 4]),
        ("matrix_quadratic_form_value", 2, ([1, 2, 3, 4, 1, 2],), [27.0]),
        ("matrix_quadratic_form_gradient", 2, ([1, 2, 3, 4, 1, 2],), [1, 2, 2, 4, 12, 21]),
        ("matrix_matrix_product_value", 2, ([1, 2, 3, 4, 5, 6, 7, 8],), [19, 22, 43, 50]),
        ("matrix_matrix_product_sum_gradient", 2, ([1, 2, 3, 4, 5, 6, 7, 8],), [11, 15, 11, 15, 4, 4, 6, 6]),
        ("matrix_vector_product_sum_gradient", 2, ([1, 2, 3, 4, 5, 6],), [5, 6, 5, 6, 4, 6]),
        ("matrix_trace_gradient", 3, (np.arange(9.0),), np.eye(3).ravel()),
        ("matrix_trace_vjp", 2, ([1, 2, 3, 4], [-2.0]), [-2.0, -0.0, -0.0, -2.0]),
        ("matrix_trace_vjp", 2, ([1, 2, 3, 4], [2.0]), [2.0, 0.0, 0.0, 2.0]),
        # Signed zeros: the dot, squared-norm, trace and Frobenius sums start
        # at -0.0, the quadratic form and the products at +0.0.
        ("vector_dot_value", 1, ([-0.0, 1.0],), [-0.0]),
        ("vector_dot_jvp", 1, ([1.0, 1.0], [-0.0, -0.0]), [-0.0]),
        ("vector_squared_norm_jvp", 1, ([-1.0], [0.0]), [-0.0]),
        ("matrix_trace_value", 1, ([-0.0],), [-0.0]),
        ("matrix_trace_jvp", 1, ([1.0], [-0.0]), [-0.0]),
        ("matrix_frobenius_norm_squared_jvp", 1, ([-1.0], [0.0]), [-0.0]),
        ("matrix_quadratic_form_value", 1, ([-0.0, 1.0],), [0.0]),
        ("matrix_quadratic_form_jvp", 1, ([1.0, 1.0], [-0.0, 0.0]), [0.0]),
        ("matrix_vector_product_value", 1, ([-0.0, 1.0],), [0.0]),
        ("matrix_vector_product_jvp", 1, ([1.0, 1.0], [-0.0, -0.0]), [0.0]),
        ("matrix_vector_product_vjp", 1, ([-0.0, 1.0], [1.0]), [1.0, 0.0]),
        ("matrix_matrix_product_value", 1, ([-0.0, 1.0],), [0.0]),
        ("matrix_matrix_product_jvp", 1, ([1.0, 1.0], [-0.0, -0.0]), [0.0]),
        ("matrix_matrix_product_vjp", 1, ([-0.0, 1.0], [1.0]), [1.0, 0.0]),
        # Overflow is returned, not refused.
        ("vector_squared_norm_value", 2, ([1e200, 1e200],), [np.inf]),
        ("matrix_quadratic_form_value", 1, ([1e300, 1e300],), [np.inf]),
    ],
)
def test_worked_examples(name, n, args, expected):
    out = getattr(oqe, name)(n, *(np.asarray(a, dtype=np.float64) for a in args))
    same_bits(out, expected)


# ------------------------------------------------- fixed summation order


def _seq(terms, start):
    """One running sum in the given order, one rounding per addition."""
    s = start
    for t in terms:
        s = s + t
    return s


def slow_value(stem, v, n):
    if stem == "vector_dot":
        return [_seq((v[i] * v[n + i] for i in range(1, n)), v[0] * v[n])]
    if stem == "vector_squared_norm":
        return [_seq((x * x for x in v), -0.0)]
    if stem == "matrix_trace":
        return [_seq((v[i * n + i] for i in range(n)), -0.0)]
    if stem == "matrix_frobenius_norm_squared":
        return [_seq((a * a for a in v), -0.0)]
    if stem == "matrix_quadratic_form":
        x = v[n * n :]
        return [_seq(((v[i * n + j] * x[i]) * x[j] for i in range(n) for j in range(n)), 0.0)]
    if stem == "matrix_vector_product":
        x = v[n * n :]
        return [_seq((v[i * n + k] * x[k] for k in range(n)), 0.0) for i in range(n)]
    if stem == "matrix_matrix_product":
        b = v[n * n :]
        return [
            _seq((v[i * n + k] * b[k * n + j] for k in range(n)), 0.0)
            for i in range(n)
            for j in range(n)
        ]
    raise AssertionError(stem)


def slow_jvp(stem, v, t, n):
    if stem == "vector_dot":
        return [_seq((v[i] * t[n + i] + t[i] * v[n + i] for i in range(n)), -0.0)]
    if stem in ("vector_squared_norm", "matrix_frobenius_norm_squared"):
        return [_seq(((2.0 * a) * d for a, d in zip(v, t)), -0.0)]
    if stem == "matrix_trace":
        return [_seq((t[i * n + i] for i in range(n)), -0.0)]
    if stem == "matrix_quadratic_form":
        g = slow_quadratic_form_gradient(v, n)
        return [_seq((gk * tk for gk, tk in zip(g, t)), 0.0)]
    if stem == "matrix_vector_product":
        x, dx = v[n * n :], t[n * n :]
        out = []
        for i in range(n):
            s = 0.0
            for k in range(n):
                s = (s + t[i * n + k] * x[k]) + v[i * n + k] * dx[k]
            out.append(s)
        return out
    if stem == "matrix_matrix_product":
        b, db = v[n * n :], t[n * n :]
        out = []
        for i in range(n):
            for j in range(n):
                s = 0.0
                for k in range(n):
                    s = (s + t[i * n + k] * b[k * n + j]) + v[i * n + k] * db[k * n + j]
                out.append(s)
        return out
    raise AssertionError(stem)


def slow_quadratic_form_gradient(v, n):
    x = v[n * n :]
    g = [x[i] * x[j] for i in range(n) for j in range(n)]
    g += [_seq(((v[w * n + k] + v[k * n + w]) * x[k] for k in range(n)), 0.0) for w in range(n)]
    return g


def slow_vjp(stem, v, c, n):
    if stem == "vector_dot":
        return [y * c[0] for y in v[n:]] + [x * c[0] for x in v[:n]]
    if stem in ("vector_squared_norm", "matrix_frobenius_norm_squared"):
        return [(2.0 * a) * c[0] for a in v]
    if stem == "matrix_trace":
        return [(1.0 if k % (n + 1) == 0 else 0.0) * c[0] for k in range(n * n)]
    if stem == "matrix_quadratic_form":
        return [g * c[0] for g in slow_quadratic_form_gradient(v, n)]
    if stem == "matrix_vector_product":
        x = v[n * n :]
        g = [c[i] * x[j] for i in range(n) for j in range(n)]
        return g + [_seq((v[k * n + j] * c[k] for k in range(n)), 0.0) for j in range(n)]
    if stem == "matrix_matrix_product":
        b = v[n * n :]
        abar = [_seq((c[i * n + l] * b[j * n + l] for l in range(n)), 0.0) for i in range(n) for j in range(n)]
        bbar = [_seq((v[m * n + i] * c[m * n + j] for m in range(n)), 0.0) for i in range(n) for j in range(n)]
        return abar + bbar
    raise AssertionError(stem)


def _spread(rng, size):
    # Mixed magnitudes, so that a different summation order rounds differently.
    return rng.standard_normal(size) * 10.0 ** rng.integers(-6, 7, size)


@pytest.mark.parametrize(
    "kernel,n",
    [pytest.param(k, n, id=f"{k.stem}-{n}") for k in KERNELS for n in (1, 3, 4, 7, 9, 12)],
)
def test_bit_exact_in_the_stated_order(kernel, n, rng):
    v = _spread(rng, kernel.length(n))
    t = _spread(rng, kernel.length(n))
    c = _spread(rng, kernel.out_len(n))
    vl, tl, cl = v.tolist(), t.tolist(), c.tolist()
    same_bits(kernel.fn("value")(n, v), slow_value(kernel.stem, vl, n))
    same_bits(kernel.fn("jvp")(n, v, t), slow_jvp(kernel.stem, vl, tl, n))
    same_bits(kernel.fn("vjp")(n, v, c), slow_vjp(kernel.stem, vl, cl, n))


@pytest.mark.parametrize("n", [16, 33])
def test_matrix_product_order_on_larger_blocks(n, rng):
    # Sizes past the register tiles and with ragged edges.
    k = BY_STEM["matrix_matrix_product"]
    v, t, c = _spread(rng, 2 * n * n), _spread(rng, 2 * n * n), _spread(rng, n * n)
    same_bits(k.fn("value")(n, v), slow_value(k.stem, v.tolist(), n))
    same_bits(k.fn("jvp")(n, v, t), slow_jvp(k.stem, v.tolist(), t.tolist(), n))
    same_bits(k.fn("vjp")(n, v, c), slow_vjp(k.stem, v.tolist(), c.tolist(), n))


# ------------------------------------------------------------------ refusals

MODE_WORD = {"value": "value", "jvp": "JVP", "vjp": "VJP", "gradient": "gradient", "sum_gradient": "VJP"}


def _direction_name(mode):
    return {"jvp": "tangent", "vjp": "cotangent"}.get(mode)


def _call_args(kernel, mode, n, values, direction=None):
    if _direction_name(mode) is None:
        return (n, values)
    return (n, values, direction)


def _good_direction(kernel, mode, n):
    return np.ones(kernel.length(n) if mode == "jvp" else kernel.out_len(n))


def _cotangent_message(kernel, n):
    label = kernel.label("VJP")
    if kernel.scalar:
        return f"{label} requires 1 cotangent value(s)"
    if kernel.stem == "matrix_vector_product":
        return f"{label} requires {n} cotangent value(s)"
    return f"{label} requires dimension * dimension cotangent value(s)"


def _refusal_rows():
    nan_at_1 = np.array([1.0, np.nan, 2.0])
    rows = []
    for k in KERNELS:
        for mode in ("value", "jvp", "vjp", k.fourth):
            name = f"{k.stem}_{mode}"
            label = k.label(MODE_WORD[mode])
            good = lambda n, m=mode, k=k: _good_direction(k, m, n)  # noqa: E731
            dname = _direction_name(mode)

            def row(case, args, message, exc=ValueError):
                rows.append(pytest.param(name, args, exc, message, id=f"{name}-{case}"))

            row("dimension-zero", _call_args(k, mode, 0, np.empty(0), np.empty(0)),
                f"{label} dimension must be positive")
            row("dimension-zero-before-length", _call_args(k, mode, 0, np.ones(5), good(1)),
                f"{label} dimension must be positive")
            row("values-length", _call_args(k, mode, 2, np.ones(k.length(2) + 1), good(2)),
                f"{label} requires {k.need.format('values')}")
            row("values-short", _call_args(k, mode, 3, np.ones(k.length(3) - 1), good(3)),
                f"{label} requires {k.need.format('values')}")
            # 2**32 squared wraps to zero; the length must not.
            row("huge-dimension", _call_args(k, mode, 2**32, np.empty(0), np.empty(0)),
                f"{label} requires {k.need.format('values')}")
            row("values-not-contiguous", _call_args(k, mode, 2, np.ones(2 * k.length(2))[::2], good(2)),
                "values must be a C-contiguous NumPy array")
            row("values-misaligned", _call_args(k, mode, 2, misaligned(np.ones(k.length(2))), good(2)),
                "values must be a C-contiguous NumPy array")
            # Finiteness comes before the length check.
            row("nan-before-length", _call_args(k, mode, 2, nan_at_1, good(2)),
                "values[1] is not finite (NaN)")
            row("dimension-negative", _call_args(k, mode, -1, np.ones(k.length(2)), good(2)),
                None, OverflowError)
            row("dimension-float", _call_args(k, mode, 2.0, np.ones(k.length(2)), good(2)),
                None, TypeError)
            row("values-float32", _call_args(k, mode, 2, np.ones(k.length(2), np.float32), good(2)),
                "'ndarray' object is not an instance of 'ndarray'", TypeError)
            row("values-2d", _call_args(k, mode, 1, np.ones((1, k.length(1))), good(1)),
                "'ndarray' object is not an instance of 'ndarray'", TypeError)
            if dname is None:
                continue
            n = 2
            values = np.ones(k.length(n))
            right = good(n)
            if mode == "jvp":
                wrong = np.ones(k.length(n) + 1)
                need = k.need.format("tangent")
                wrong_message = f"{label} requires {need}"
            else:
                wrong = np.ones(k.out_len(n) + 1)
                wrong_message = _cotangent_message(k, n)
            row(f"{dname}-length", (n, values, wrong), wrong_message)
            row(f"{dname}-empty", (n, values, np.empty(0)), wrong_message)
            # Values are judged before the tangent or cotangent.
            row("values-length-first", (n, np.ones(k.length(n) + 1), wrong),
                f"{label} requires {k.need.format('values')}")
            # Both layouts before either finiteness.
            bad_values = values.copy()
            bad_values[0] = np.nan
            strided = np.ones(2 * max(right.size, 2))[::2]  # one element would count as contiguous
            row(f"{dname}-layout-before-values-nan", (n, bad_values, strided),
                f"{dname} must be a C-contiguous NumPy array")
            # A non-finite direction before any dimension or length check.
            inf_direction = np.full(right.size, np.inf)
            row(f"{dname}-inf-before-dimension", (0, np.empty(0), inf_direction),
                f"{dname}[0] is not finite (inf)")
            nan_direction = right.copy()
            nan_direction[-1] = -np.inf
            row(f"{dname}-element", (n, values, nan_direction),
                f"{dname}[{right.size - 1}] is not finite (-inf)")
            row(f"{dname}-float32", (n, values, right.astype(np.float32)),
                "'ndarray' object is not an instance of 'ndarray'", TypeError)
    # Sizes whose required length would wrap around to a small one.
    rows += [
        pytest.param("vector_dot_value", (2**63 + 1, np.ones(2)), ValueError,
                     "native vector dot native value kernel requires 2 * dimension values value(s)",
                     id="vector_dot_value-2n-wraps-to-2"),
        pytest.param("vector_dot_value", (2**63, np.empty(0)), ValueError,
                     "native vector dot native value kernel requires 2 * dimension values value(s)",
                     id="vector_dot_value-2n-wraps-to-0"),
        pytest.param("matrix_matrix_product_value", (2**63, np.empty(0)), ValueError,
                     "native matrix-matrix product native value kernel requires "
                     "2 * dimension * dimension values value(s)",
                     id="matrix_matrix_product_value-2nn-wraps-to-0"),
        pytest.param("matrix_matrix_product_value", (2**32 - 1, np.empty(0)), ValueError,
                     "native matrix-matrix product native value kernel requires "
                     "2 * dimension * dimension values value(s)",
                     id="matrix_matrix_product_value-only-the-doubling-overflows"),
        pytest.param("matrix_vector_product_sum_gradient", (2**40, np.ones(3)), ValueError,
                     "native matrix-vector product native VJP kernel requires "
                     "dimension * dimension + dimension values value(s)",
                     id="matrix_vector_product_sum_gradient-huge"),
        pytest.param("matrix_matrix_product_sum_gradient", (2**40, np.ones(3)), ValueError,
                     "native matrix-matrix product native VJP kernel requires "
                     "2 * dimension * dimension values value(s)",
                     id="matrix_matrix_product_sum_gradient-huge"),
        pytest.param("matrix_vector_product_vjp", (2**40, np.ones(3), np.ones(2**10)), ValueError,
                     "native matrix-vector product native VJP kernel requires "
                     "dimension * dimension + dimension values value(s)",
                     id="matrix_vector_product_vjp-huge"),
        pytest.param("vector_squared_norm_value", (2**64 - 1, np.empty(0)), ValueError,
                     "native vector squared norm native value kernel requires dimension values value(s)",
                     id="vector_squared_norm_value-largest-dimension"),
        pytest.param("vector_dot_value", (2**64, np.empty(0)), OverflowError, None,
                     id="vector_dot_value-dimension-too-large"),
        pytest.param("vector_dot_value", (1, [1.0, 2.0]), TypeError,
                     "'list' object is not an instance of 'ndarray'", id="vector_dot_value-list"),
    ]
    return rows


@pytest.mark.parametrize("name,args,exc,message", _refusal_rows())
def test_refusals(name, args, exc, message):
    with pytest.raises(exc) as info:
        getattr(oqe, name)(*args)
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize(
    "name,args,param",
    [
        ("vector_dot_jvp", (-1, np.ones(2), np.ones(2)), "dimension"),
        ("matrix_trace_value", (1, np.ones(1, np.float32)), "values"),
        ("matrix_vector_product_vjp", (1, np.ones(2), np.ones((1, 1))), "cotangent"),
    ],
)
def test_conversion_failures_name_the_parameter(name, args, param):
    with pytest.raises((TypeError, OverflowError)) as info:
        getattr(oqe, name)(*args)
    assert f"while processing '{param}'" in getattr(info.value, "__notes__", [])


def test_empty_non_contiguous_values_pass_the_layout_check():
    empty = np.ones(4)[::2][:0]
    with pytest.raises(ValueError, match="^native vector dot native value kernel dimension must be positive$"):
        oqe.vector_dot_value(0, empty)


# --------------------------------------------------------------- binding


@pytest.mark.parametrize("kernel", KERNELS, ids=lambda k: k.stem)
def test_keyword_arguments(kernel, rng):
    n = 3
    values = rng.standard_normal(kernel.length(n))
    tangent = rng.standard_normal(kernel.length(n))
    cotangent = rng.standard_normal(kernel.out_len(n))
    same_bits(kernel.fn("jvp")(tangent=tangent, values=values, dimension=n),
              kernel.fn("jvp")(n, values, tangent))
    same_bits(kernel.fn("vjp")(n, cotangent=cotangent, values=values),
              kernel.fn("vjp")(n, values, cotangent))
    with pytest.raises(TypeError):
        kernel.fn("value")(n)
    with pytest.raises(TypeError):
        kernel.fn("value")(n, values, values)


def test_read_only_operands_are_accepted(rng):
    values = rng.standard_normal(8)
    tangent = rng.standard_normal(8)
    expected = oqe.matrix_matrix_product_jvp(2, values, tangent)
    values.flags.writeable = False
    tangent.flags.writeable = False
    same_bits(oqe.matrix_matrix_product_jvp(2, values, tangent), expected)

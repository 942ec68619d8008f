"""Fixed-size 2x2 differentiation rules: value, JVP, VJP and (sum-)gradient of
the determinant, inverse, solve, general eigenvalues and eigensystem, and the
symmetric Cholesky factor and eigenvalues.

Oracles: numpy.linalg for the values (sorted ascending, eigenvectors signed
like b), Richardson-extrapolated central differences of those references for
the JVPs, the adjoint identity <J t, u> = <t, J^T u> for the VJPs, and plain
Python transcriptions of the stated formulas for the bit-exact groupings.
"""

import math
from dataclasses import dataclass
from typing import Callable

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.arrays import misaligned


# ----------------------------------------------------------------- references


def np_eigensystem(v):
    a, b, c, d = v
    w, vec = np.linalg.eig(np.array([[a, b], [c, d]]))
    assert not np.iscomplexobj(w) or not w.imag.any()
    w, vec = w.real, vec.real
    order = np.argsort(w)
    w, vec = w[order], vec[:, order]
    vec = vec / np.linalg.norm(vec, axis=0)
    vec = vec * np.sign(vec[0]) * np.sign(b)  # first components take the sign of b
    return np.concatenate([w, vec.ravel()])


def _sym(v):
    a, b, d = v
    return np.array([[a, b], [b, d]])


def np_cholesky(v):
    low = np.linalg.cholesky(_sym(v))
    return np.array([low[0, 0], low[1, 0], low[1, 1]])


def _general_inputs(rng, ok):
    while True:
        v = rng.uniform(-2.0, 2.0, 4)
        if ok(v):
            return v


def _discriminant(v):
    a, b, c, d = v
    return 4 * b * c + (a - d) ** 2


def _eigen_inputs(rng):
    return _general_inputs(rng, lambda v: _discriminant(v) > 0.5 and abs(v[1]) > 0.2)


def _spd_inputs(rng):
    m = rng.uniform(-1.0, 1.0, (2, 2))
    s = m @ m.T + 0.5 * np.eye(2)
    return np.array([s[0, 0], s[0, 1], s[1, 1]])


def _symmetric_inputs(rng):
    while True:
        v = rng.uniform(-2.0, 2.0, 3)
        if v[1] ** 2 + ((v[0] - v[2]) / 2) ** 2 > 0.3:
            return v


@dataclass(frozen=True)
class Kernel:
    stem: str
    words: str
    inputs: int  # L
    outputs: int  # M
    reference: Callable[[np.ndarray], np.ndarray]
    sample: Callable[[np.random.Generator], np.ndarray]

    @property
    def fourth(self):
        return "gradient" if self.outputs == 1 else "sum_gradient"

    def fn(self, mode):
        return getattr(oqe, f"{self.stem}_{mode}")

    def label(self, mode_word):
        return f"native {self.words} native {mode_word} kernel"


KERNELS = [
    Kernel("matrix_2x2_determinant", "matrix 2x2 determinant", 4, 1,
           lambda v: np.array([np.linalg.det(v.reshape(2, 2))]),
           lambda rng: rng.uniform(-2.0, 2.0, 4)),
    Kernel("matrix_2x2_inverse", "matrix 2x2 inverse", 4, 4,
           lambda v: np.linalg.inv(v.reshape(2, 2)).ravel(),
           lambda rng: _general_inputs(rng, lambda v: abs(v[0] * v[3] - v[1] * v[2]) > 0.5)),
    Kernel("matrix_2x2_solve", "matrix 2x2 solve", 6, 2,
           lambda v: np.linalg.solve(v[:4].reshape(2, 2), v[4:]),
           lambda rng: np.concatenate([
               _general_inputs(rng, lambda v: abs(v[0] * v[3] - v[1] * v[2]) > 0.5),
               rng.uniform(-2.0, 2.0, 2)])),
    Kernel("matrix_2x2_eigenvalues", "matrix 2x2 eigenvalue", 4, 2,
           lambda v: np.sort(np.linalg.eigvals(v.reshape(2, 2)).real),
           lambda rng: _general_inputs(rng, lambda v: _discriminant(v) > 0.5)),
    Kernel("matrix_2x2_eigensystem", "matrix 2x2 eigensystem", 4, 6, np_eigensystem, _eigen_inputs),
    Kernel("symmetric_2x2_cholesky", "symmetric 2x2 Cholesky", 3, 3, np_cholesky, _spd_inputs),
    Kernel("symmetric_2x2_eigenvalues", "symmetric 2x2 eigenvalue", 3, 2,
           lambda v: np.linalg.eigvalsh(_sym(v)), _symmetric_inputs),
]
BY_STEM = {k.stem: k for k in KERNELS}
TRIALS = range(6)


def kernel_trials():
    return [pytest.param(k, i, id=f"{k.stem}-{i}") for k in KERNELS for i in TRIALS]


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    assert a.shape == b.shape
    assert a.view(np.uint64).tolist() == b.view(np.uint64).tolist()


def central_difference(f, v, direction, h=1e-3):
    d = lambda s: (f(v + s * direction) - f(v - s * direction)) / (2 * s)  # noqa: E731
    return (4 * d(h / 2) - d(h)) / 3


# ------------------------------------------------------------- modes against oracles


@pytest.mark.parametrize("kernel,trial", kernel_trials())
def test_value_matches_numpy_linalg(kernel, trial):
    rng = np.random.default_rng([trial, kernel.inputs, kernel.outputs])
    values = kernel.sample(rng)
    out = kernel.fn("value")(values)
    assert out.dtype == np.float64 and out.shape == (kernel.outputs,)
    np.testing.assert_allclose(out, kernel.reference(values), rtol=1e-12, atol=1e-13)


@pytest.mark.parametrize("kernel,trial", kernel_trials())
def test_jvp_is_the_central_difference(kernel, trial):
    rng = np.random.default_rng([trial, kernel.inputs, kernel.outputs, 1])
    values = kernel.sample(rng)
    tangent = rng.standard_normal(kernel.inputs)
    out = kernel.fn("jvp")(values, tangent)
    assert out.shape == (kernel.outputs,)
    fd = central_difference(kernel.reference, values, tangent)
    np.testing.assert_allclose(out, fd, rtol=1e-7, atol=1e-8)


@pytest.mark.parametrize("kernel,trial", kernel_trials())
def test_vjp_satisfies_the_adjoint_identity(kernel, trial):
    rng = np.random.default_rng([trial, kernel.inputs, kernel.outputs, 2])
    values = kernel.sample(rng)
    tangent = rng.standard_normal(kernel.inputs)
    cotangent = rng.standard_normal(kernel.outputs)
    jtu = kernel.fn("vjp")(values, cotangent)
    assert jtu.shape == (kernel.inputs,)
    lhs = kernel.fn("jvp")(values, tangent) @ cotangent
    assert math.isclose(lhs, tangent @ jtu, rel_tol=1e-12, abs_tol=1e-12)


@pytest.mark.parametrize("kernel,trial", kernel_trials())
def test_fourth_function_is_the_vjp_of_ones_bit_for_bit(kernel, trial):
    values = kernel.sample(np.random.default_rng([trial, kernel.inputs, kernel.outputs, 3]))
    same_bits(kernel.fn(kernel.fourth)(values),
              kernel.fn("vjp")(values, np.ones(kernel.outputs)))


@pytest.mark.parametrize("kernel", KERNELS, ids=lambda k: k.stem)
def test_fourth_function_is_the_gradient_of_the_summed_outputs(kernel):
    values = kernel.sample(np.random.default_rng([kernel.inputs, kernel.outputs, 4]))
    total = lambda v: kernel.reference(v).sum()  # noqa: E731
    fd = [central_difference(total, values, e) for e in np.eye(kernel.inputs)]
    np.testing.assert_allclose(kernel.fn(kernel.fourth)(values), fd, rtol=1e-7, atol=1e-8)


def test_solve_vjp_rhs_part_solves_the_transposed_system(rng):
    values = BY_STEM["matrix_2x2_solve"].sample(rng)
    g = rng.standard_normal(2)
    a, b, c, d = values[:4]
    lam = oqe.matrix_2x2_solve_vjp(values, g)[4:]
    np.testing.assert_allclose(lam, oqe.matrix_2x2_solve_value(np.array([a, c, b, d, *g])),
                               rtol=1e-13)


def test_the_determinant_gradient_is_the_adjugate(rng):
    values = rng.standard_normal(4)
    a, b, c, d = values
    same_bits(oqe.matrix_2x2_determinant_gradient(values), [d, -c, -b, a])
    same_bits(oqe.matrix_2x2_determinant_vjp(values, np.array([1.0])), [d, -c, -b, a])


@pytest.mark.parametrize("kernel", KERNELS, ids=lambda k: k.stem)
def test_results_are_fresh_arrays_and_keywords_bind(kernel, rng):
    values = kernel.sample(rng)
    before = values.copy()
    tangent = rng.standard_normal(kernel.inputs)
    cotangent = rng.standard_normal(kernel.outputs)
    for out in (kernel.fn("value")(values=values),
                kernel.fn("jvp")(tangent=tangent, values=values),
                kernel.fn("vjp")(values, cotangent=cotangent),
                kernel.fn(kernel.fourth)(values)):
        assert out.dtype == np.float64 and out.ndim == 1 and out.flags.writeable
        assert type(out.base).__name__ == "BufferOwner"
        assert not np.shares_memory(out, values)
    same_bits(kernel.fn("jvp")(values, values), kernel.fn("jvp")(values, values.copy()))
    same_bits(values, before)
    with pytest.raises(TypeError):
        kernel.fn("value")(1, values)


# ------------------------------------------------------------ worked examples

SQRT_HALF = 0.7071067811865475


@pytest.mark.parametrize(
    "name,args,expected",
    [
        ("matrix_2x2_determinant_value", ([1, 2, 2, 4],), [0.0]),
        ("matrix_2x2_determinant_value", ([1e200, 0, 0, 1e200],), [np.inf]),
        ("matrix_2x2_determinant_jvp", ([1, 2, 3, 4], [1, 0, 0, 0]), [4.0]),
        ("matrix_2x2_determinant_vjp", ([1, 2, 3, 4], [2.0]), [8.0, -6.0, -4.0, 2.0]),
        ("matrix_2x2_inverse_value", ([4, 7, 2, 6],), [0.6, -0.7, -0.2, 0.4]),
        ("matrix_2x2_solve_value", ([2, 0, 0, 4, 2, 8],), [1.0, 2.0]),
        ("matrix_2x2_eigenvalues_value", ([2, 0, 0, 1],), [1.0, 2.0]),
        ("matrix_2x2_eigenvalues_value", ([1, 2, 3, 4],), [-0.3722813232690143, 5.372281323269014]),
        ("matrix_2x2_eigenvalues_sum_gradient", ([1, 2, 3, 4],), [1.0, 0.0, 0.0, 1.0]),
        ("matrix_2x2_eigensystem_value", ([2, 1, 1, 2],),
         [1.0, 3.0, SQRT_HALF, SQRT_HALF, -SQRT_HALF, SQRT_HALF]),
        ("matrix_2x2_eigensystem_value", ([2, -1, -1, 2],),
         [1.0, 3.0, -SQRT_HALF, -SQRT_HALF, -SQRT_HALF, SQRT_HALF]),
        ("symmetric_2x2_cholesky_value", ([4, 2, 5],), [2.0, 1.0, 2.0]),
        ("symmetric_2x2_eigenvalues_value", ([2, 1, 2],), [1.0, 3.0]),
        ("symmetric_2x2_eigenvalues_sum_gradient", ([2, 1, 2],), [1.0, 0.0, 1.0]),
    ],
)
def test_worked_examples(name, args, expected):
    out = getattr(oqe, name)(*(np.asarray(a, dtype=np.float64) for a in args))
    same_bits(out, expected)


# ------------------------------------------------- the stated groupings, bit for bit


def contract_formulas(stem, v, t, g):
    """(value, JVP, VJP) of the stated formulas in Python floats, one rounding
    per operation."""
    if stem == "matrix_2x2_determinant":
        a, b, c, d = v
        ta, tb, tc, td = t
        return ([(a * d) - (b * c)], [((d * ta + a * td) - c * tb) - b * tc],
                [d * g[0], c * (-g[0]), b * (-g[0]), a * g[0]])
    if stem == "matrix_2x2_inverse":
        a, b, c, d = v
        det = (a * d) - (b * c)
        x = [d / det, (-b) / det, (-c) / det, a / det]
        p = [x[2 * i] * t[j] + x[2 * i + 1] * t[2 + j] for i in range(2) for j in range(2)]
        jvp = [-(p[2 * i] * x[j] + p[2 * i + 1] * x[2 + j]) for i in range(2) for j in range(2)]
        q = [x[i] * g[j] + x[2 + i] * g[2 + j] for i in range(2) for j in range(2)]
        vjp = [-(q[2 * i] * x[2 * j] + q[2 * i + 1] * x[2 * j + 1]) for i in range(2) for j in range(2)]
        return x, jvp, vjp
    if stem == "matrix_2x2_solve":
        a, b, c, d, r0, r1 = v
        ta, tb, tc, td, tr0, tr1 = t
        det = (a * d) - (b * c)
        x0, x1 = ((d * r0) - (b * r1)) / det, ((a * r1) - (c * r0)) / det
        s0, s1 = (tr0 - ta * x0) - tb * x1, (tr1 - tc * x0) - td * x1
        l0 = (d / det) * g[0] - (c / det) * g[1]
        l1 = (a / det) * g[1] - (b / det) * g[0]
        return ([x0, x1], [((d * s0) - (b * s1)) / det, ((a * s1) - (c * s0)) / det],
                [-l0 * x0, -l0 * x1, -l1 * x0, -l1 * x1, l0, l1])
    if stem in ("matrix_2x2_eigenvalues", "matrix_2x2_eigensystem"):
        a, b, c, d = v
        ta, tb, tc, td = t
        delta, tr = a - d, a + d
        s = math.sqrt(((4 * b) * c) + delta * delta)
        lam = [(tr - s) * 0.5, (tr + s) * 0.5]
        dt = ta + td
        ds = (4 * (b * tc + c * tb) + (2 * delta) * (ta - td)) / (2 * s)
        dlam = [(dt - ds) * 0.5, (ds + dt) * 0.5]

        def eig_vjp(g0, g1):
            m, tau = (g0 + g1) * 0.5, (g1 - g0) / (s * 4)
            return [m + (2 * delta) * tau, (4 * c) * tau, (4 * b) * tau, m - (2 * delta) * tau]

        if stem == "matrix_2x2_eigenvalues":
            return lam, dlam, eig_vjp(*g)
        ws = [(-delta - s) * 0.5, (s - delta) * 0.5]
        ns = [math.sqrt(b * b + w * w) for w in ws]
        ux, uy = [b / n for n in ns], [w / n for w, n in zip(ws, ns)]
        dux, duy, xbar, wbar = [], [], [], []
        for i in range(2):
            dw = dlam[i] - ta
            p = (uy[i] * dw) + (ux[i] * tb)
            dux.append((tb - ux[i] * p) / ns[i])
            duy.append((dw - uy[i] * p) / ns[i])
            gx, gy = g[2 + i], g[4 + i]
            q = (gy * uy[i]) + (gx * ux[i])
            xbar.append((gx - ux[i] * q) / ns[i])
            wbar.append((gy - uy[i] * q) / ns[i])
        big1, big2 = g[0] + wbar[0], g[1] + wbar[1]
        m, tau = (big2 + big1) * 0.5, (big2 - big1) / (s * 4)
        vjp = [(m + (2 * delta) * tau) - (wbar[1] + wbar[0]), (4 * c) * tau + (xbar[0] + xbar[1]),
               (4 * b) * tau, m - (2 * delta) * tau]
        return lam + ux + uy, dlam + dux + duy, vjp
    if stem == "symmetric_2x2_cholesky":
        a, b, d = v
        ta, tb, td = t
        l11 = math.sqrt(a)
        l21 = b / l11
        l22 = math.sqrt(d - l21 * l21)
        d11 = ta / (l11 + l11)
        d21 = tb / l11 - (l21 * d11) / l11
        d22 = (td - (l21 + l21) * d21) / (l22 + l22)
        dbar = g[2] / (l22 + l22)
        beta = g[1] - (l21 + l21) * dbar
        abar = (g[0] - (b * beta) / (l11 * l11)) / (l11 * 2)
        return [l11, l21, l22], [d11, d21, d22], [abar, beta / l11, dbar]
    if stem == "symmetric_2x2_eigenvalues":
        a, b, d = v
        ta, tb, td = t
        h, m = (a - d) * 0.5, (a + d) * 0.5
        r = math.sqrt((b * b) + (h * h))
        dm, dh = (ta + td) * 0.5, (ta - td) * 0.5
        dr = ((b * tb) + (h * dh)) / r
        k = h / (r + r)
        return ([m - r, m + r], [dm - dr, dr + dm],
                [(k + 0.5) * g[1] + (0.5 - k) * g[0], (g[1] - g[0]) * (b / r),
                 (k + 0.5) * g[0] + (0.5 - k) * g[1]])
    raise AssertionError(stem)


@pytest.mark.parametrize("kernel,trial", kernel_trials())
def test_bit_exact_in_the_stated_grouping(kernel, trial):
    rng = np.random.default_rng([trial, kernel.inputs, kernel.outputs, 5])
    # Irregular magnitudes, so that another grouping rounds differently.
    values = kernel.sample(rng) * (1 + rng.uniform(-1e-3, 1e-3, kernel.inputs))
    tangent = rng.standard_normal(kernel.inputs) * 10.0 ** rng.integers(-4, 5, kernel.inputs)
    cotangent = rng.standard_normal(kernel.outputs) * 10.0 ** rng.integers(-4, 5, kernel.outputs)
    value, jvp, vjp = contract_formulas(kernel.stem, values.tolist(), tangent.tolist(),
                                    cotangent.tolist())
    same_bits(kernel.fn("value")(values), value)
    same_bits(kernel.fn("jvp")(values, tangent), jvp)
    same_bits(kernel.fn("vjp")(values, cotangent), vjp)


# --------------------------------------------------- eigenvectors of large matrices


@pytest.mark.parametrize("b", [1e153, 1e154, 1.5e154, 1e200, -1e200, 4e307, -4.4e307])
@pytest.mark.parametrize("a,d", [(1.0, 2.0), (-3.0, 5.0), (7.0, 7.5)])
def test_eigenvectors_stay_unit_vectors_for_large_b(a, b, d):
    values = np.array([a, b, 0.0, d])
    out = oqe.matrix_2x2_eigensystem_value(values)
    vectors = out[2:].reshape(2, 2)
    np.testing.assert_allclose(np.hypot(vectors[0], vectors[1]), [1.0, 1.0], rtol=4e-16)
    np.testing.assert_allclose(out, np_eigensystem(values), rtol=1e-14, atol=1e-300)


def test_large_b_keeps_the_plain_formula_where_it_is_finite():
    values = [1.25, 1e153, 0.0, 2.0]
    same_bits(oqe.matrix_2x2_eigensystem_value(np.array(values)),
              contract_formulas("matrix_2x2_eigensystem", values, [0.0] * 4, [0.0] * 6)[0])


@pytest.mark.parametrize("b", [1e200, -3e307])
def test_large_b_derivatives(b):
    rng = np.random.default_rng(17)
    values = np.array([1.0, b, 0.0, 2.0])
    # Directions of the entries' own scale; c stays 0 so that 4bc stays finite.
    tangent = rng.standard_normal(4) * np.array([1.0, abs(b), 0.0, 1.0])
    cotangent = rng.standard_normal(6)
    jvp = oqe.matrix_2x2_eigensystem_jvp(values, tangent)
    fd = central_difference(np_eigensystem, values, tangent, 1e-2)
    # The eigenvector derivatives are of the scale 1/b: judged against their own.
    np.testing.assert_allclose(jvp[:2], fd[:2], rtol=1e-8)
    np.testing.assert_allclose(jvp[2:], fd[2:], rtol=1e-8, atol=1e-10 * np.abs(fd[2:]).max())
    jtu = oqe.matrix_2x2_eigensystem_vjp(values, cotangent)
    assert math.isclose(jvp @ cotangent, tangent @ jtu, rel_tol=1e-13)


# ---------------------------------------------------------------- refusals

MODE_WORD = {"value": "value", "jvp": "JVP", "vjp": "VJP", "gradient": "VJP", "sum_gradient": "VJP"}
NEXT_1E12 = math.nextafter(1e-12, 1.0)


def _length_message(kernel, label, name):
    if kernel.stem == "matrix_2x2_solve":
        return f"{label} requires row-major 2x2 matrix plus rhs {name} values"
    if kernel.stem in ("matrix_2x2_determinant", "matrix_2x2_inverse"):
        return f"{label} requires row-major 2x2 matrix {name} values"
    if kernel.inputs == 3:
        return f"{label} requires upper-triangle symmetric 2x2 {name} values"
    return f"{label} requires row-major matrix values"


def _values_label(kernel, mode):
    if kernel.stem == "matrix_2x2_eigensystem":
        return "native matrix 2x2 eigensystem native kernel"
    return kernel.label(MODE_WORD[mode])


def _frame_and_length_rows():
    rows = []
    for k in KERNELS:
        good_values = k.sample(np.random.default_rng(3))
        for mode in ("value", "jvp", "vjp", k.fourth):
            name = f"{k.stem}_{mode}"
            direction = {"jvp": np.ones(k.inputs), "vjp": np.ones(k.outputs)}.get(mode)
            extra = () if direction is None else (direction,)
            vl = _values_label(k, mode)

            def row(case, args, message):
                rows.append(pytest.param(name, args, message, id=f"{name}-{case}"))

            row("values-empty", (np.empty(0), *extra), _length_message(k, vl, "values"))
            row("values-long", (np.ones(k.inputs + 1), *extra), _length_message(k, vl, "values"))
            row("values-nan-before-length", (np.array([1.0, np.nan]), *extra),
                "values[1] is not finite (NaN)")
            row("values-not-contiguous", (np.ones(2 * k.inputs)[::2], *extra),
                "values must be a C-contiguous NumPy array")
            row("values-misaligned", (misaligned(good_values), *extra),
                "values must be a C-contiguous NumPy array")
            if direction is None:
                continue
            dname = "tangent" if mode == "jvp" else "cotangent"
            label = k.label(MODE_WORD[mode])
            if mode == "vjp" or k.stem in ("matrix_2x2_eigenvalues", "matrix_2x2_eigensystem"):
                count = k.outputs if mode == "vjp" else k.inputs
                wrong = f"{label} requires {count} {dname} value(s)"
            else:
                wrong = _length_message(k, label, dname)
            row(f"{dname}-short", (good_values, direction[1:]), wrong)
            row(f"{dname}-empty", (good_values, np.empty(0)), wrong)
            row(f"values-length-before-{dname}", (np.ones(k.inputs + 1), direction[1:]),
                _length_message(k, vl, "values"))
            row(f"{dname}-layout-before-values-finiteness",
                # (one strided element would count as contiguous)
                (np.full(k.inputs, np.nan), np.ones(2 * max(direction.size, 2))[::2]),
                f"{dname} must be a C-contiguous NumPy array")
            row(f"{dname}-finiteness-before-length",
                (np.empty(0), np.array([1.0, -np.inf])), f"{dname}[1] is not finite (-inf)")
    return rows


NONSINGULAR = "requires a nonsingular row-major 2x2 matrix"
REAL_DISTINCT = "requires real distinct eigenvalues"
CHART = "requires a non-zero upper off-diagonal eigenvector chart"
POSITIVE_DEFINITE = "requires a positive definite symmetric 2x2 matrix"
DISTINCT_SYMMETRIC = "requires distinct symmetric 2x2 eigenvalues"

# (stem, values, template, passing neighbour): each domain refusal, exactly at
# its threshold where there is one, with a value just inside it.
GUARD_CASES = [
    ("matrix_2x2_inverse", [1e-12, 0, 0, 1], NONSINGULAR, [NEXT_1E12, 0, 0, 1]),
    ("matrix_2x2_inverse", [0, 1e-12, -1, 0], NONSINGULAR, [0, NEXT_1E12, -1, 0]),
    ("matrix_2x2_inverse", [-1e-12, 0, 0, 1], NONSINGULAR, [-NEXT_1E12, 0, 0, 1]),
    ("matrix_2x2_inverse", [1, 2, 2, 4], NONSINGULAR, None),
    ("matrix_2x2_inverse", [1e200, 0, 0, 1e200], NONSINGULAR, None),
    ("matrix_2x2_inverse", [1e200, 1e200, 1e200, 1e200], NONSINGULAR, None),  # inf - inf
    ("matrix_2x2_solve", [1e-12, 0, 0, 1, 1, 1], NONSINGULAR, [NEXT_1E12, 0, 0, 1, 1, 1]),
    ("matrix_2x2_solve", [1e200, 0, 0, -1e200, 1, 1], NONSINGULAR, None),
    ("matrix_2x2_eigenvalues", [1e-12, 0, 0, 0], REAL_DISTINCT, [NEXT_1E12, 0, 0, 0]),
    ("matrix_2x2_eigenvalues", [0, 1e-12, 0.25e-12, 0], REAL_DISTINCT, None),
    ("matrix_2x2_eigenvalues", [1, 0, 0, 1], REAL_DISTINCT, None),
    ("matrix_2x2_eigenvalues", [0, 1, -1, 0], REAL_DISTINCT, None),
    ("matrix_2x2_eigenvalues", [1e200, 1e200, 1e200, 0], REAL_DISTINCT, None),
    ("matrix_2x2_eigenvalues", [0, 1e308, 0, 1], REAL_DISTINCT, None),  # (4b)c is inf * 0
    ("matrix_2x2_eigensystem", [1e-12, 1, 0, 0], REAL_DISTINCT, None),
    ("matrix_2x2_eigensystem", [1, 0, 0, 1], REAL_DISTINCT, None),  # before the chart
    ("matrix_2x2_eigensystem", [2, 0, 0, 1], CHART, None),
    ("matrix_2x2_eigensystem", [2, 1e-12, 0, 1], CHART, [2, NEXT_1E12, 0, 1]),
    ("matrix_2x2_eigensystem", [2, -1e-12, 5, 1], CHART, [2, -NEXT_1E12, 5, 1]),
    ("symmetric_2x2_cholesky", [1e-12, 0, 1], POSITIVE_DEFINITE, [NEXT_1E12, 0, 1]),
    ("symmetric_2x2_cholesky", [-1, 0, 1], POSITIVE_DEFINITE, None),
    ("symmetric_2x2_cholesky", [1, 1, 1], POSITIVE_DEFINITE, None),
    ("symmetric_2x2_cholesky", [1, 0, 1e-12], POSITIVE_DEFINITE, [1, 0, NEXT_1E12]),
    ("symmetric_2x2_cholesky", [2e-12, 1e300, 1], POSITIVE_DEFINITE, None),  # q = -inf
    ("symmetric_2x2_eigenvalues", [1, 1e-6, 1], DISTINCT_SYMMETRIC,
     [1, math.nextafter(1e-6, 1.0), 1]),
    ("symmetric_2x2_eigenvalues", [1, 0, 1], DISTINCT_SYMMETRIC, None),
    ("symmetric_2x2_eigenvalues", [0, 1e200, 0], DISTINCT_SYMMETRIC, None),  # r² = inf
]


def _guard_rows():
    rows = []
    for stem, values, template, _ in GUARD_CASES:
        k = BY_STEM[stem]
        for mode in ("value", "jvp", "vjp", k.fourth):
            direction = {"jvp": (np.ones(k.inputs),), "vjp": (np.ones(k.outputs),)}.get(mode, ())
            message = f"{_values_label(k, mode)} {template}"
            rows.append(pytest.param(f"{stem}_{mode}", (np.array(values, float), *direction),
                                     message, id=f"{stem}_{mode}-{values}"))
    return rows


@pytest.mark.parametrize("stem,inside", [(s, v) for s, _, _, v in GUARD_CASES if v is not None])
def test_just_inside_each_threshold_is_accepted(stem, inside):
    out = BY_STEM[stem].fn("value")(np.array(inside, dtype=np.float64))
    assert np.isfinite(out).all()


ORDER_CASES = [
    # The general kernels judge their domain before the direction's length ...
    ("matrix_2x2_inverse_jvp", ([1, 2, 2, 4], [1, 1, 1]),
     "native matrix 2x2 inverse native JVP kernel " + NONSINGULAR),
    ("matrix_2x2_solve_vjp", ([1, 2, 2, 4, 1, 1], [1]),
     "native matrix 2x2 solve native VJP kernel " + NONSINGULAR),
    ("matrix_2x2_eigenvalues_jvp", ([1, 0, 0, 1], [1]),
     "native matrix 2x2 eigenvalue native JVP kernel " + REAL_DISTINCT),
    ("matrix_2x2_eigensystem_vjp", ([2, 0, 0, 1], [1]),
     "native matrix 2x2 eigensystem native kernel " + CHART),
    # ... the symmetric kernels after it.
    ("symmetric_2x2_cholesky_jvp", ([1, 1, 1], [1, 1]),
     "native symmetric 2x2 Cholesky native JVP kernel requires upper-triangle symmetric 2x2 "
     "tangent values"),
    ("symmetric_2x2_cholesky_vjp", ([-1, 0, 1], [1, 1, 1, 1]),
     "native symmetric 2x2 Cholesky native VJP kernel requires 3 cotangent value(s)"),
    ("symmetric_2x2_eigenvalues_jvp", ([1, 0, 1], [1]),
     "native symmetric 2x2 eigenvalue native JVP kernel requires upper-triangle symmetric "
     "2x2 tangent values"),
    ("symmetric_2x2_eigenvalues_vjp", ([1, 0, 1], [1, 1, 1]),
     "native symmetric 2x2 eigenvalue native VJP kernel requires 2 cotangent value(s)"),
    # Once the domain passes, the direction is judged with its mode's label.
    ("matrix_2x2_inverse_jvp", ([4, 7, 2, 6], [1, 1, 1]),
     "native matrix 2x2 inverse native JVP kernel requires row-major 2x2 matrix tangent values"),
    ("matrix_2x2_eigensystem_jvp", ([2, 1, 1, 2], [1, 1, 1]),
     "native matrix 2x2 eigensystem native JVP kernel requires 4 tangent value(s)"),
    ("matrix_2x2_eigensystem_vjp", ([2, 1, 1, 2], [1, 1, 1, 1]),
     "native matrix 2x2 eigensystem native VJP kernel requires 6 cotangent value(s)"),
    # The determinant has no domain to guard.
    ("matrix_2x2_determinant_vjp", ([1, 2, 2, 4], [1, 1]),
     "native matrix 2x2 determinant native VJP kernel requires 1 cotangent value(s)"),
]


def _order_rows():
    return [pytest.param(name, tuple(np.array(a, dtype=np.float64) for a in args), message,
                         id=f"{name}-order-{i}")
            for i, (name, args, message) in enumerate(ORDER_CASES)]


@pytest.mark.parametrize("name,args,message",
                         _frame_and_length_rows() + _guard_rows() + _order_rows())
def test_refusals(name, args, message):
    with pytest.raises(ValueError) as info:
        getattr(oqe, name)(*args)
    assert str(info.value) == message


@pytest.mark.parametrize("kernel", KERNELS, ids=lambda k: k.stem)
def test_conversion_refusals(kernel):
    values = kernel.sample(np.random.default_rng(5))
    for bad in (values.astype(np.float32), values.reshape(1, -1), values.tolist()):
        with pytest.raises(TypeError) as info:
            kernel.fn("value")(bad)
        assert "while processing 'values'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        kernel.fn("vjp")(values, np.ones((1, kernel.outputs)))
    assert "while processing 'cotangent'" in info.value.__notes__

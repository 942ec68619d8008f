"""Bridges of the compact scalar operators in the value-and-gradient replay:
gradients against central differences of the replayed value, the worked
contributions bit for bit, the operand and cotangent refusals of the reverse
rules, and cumulative effects now evaluated forward."""
import json
import math

import numpy as np
import pytest

from support import native_probe
from support.program_ad_arrays import ArrayProgram, blocked, central_difference, supported


def single(label, n):
    """Scalar parameters x0..x{n-1} and one effect over them, the objective."""
    p = ArrayProgram()
    xs = [p.param(f"x{i}") for i in range(n)]
    p.op(label, xs, index=7)
    return p


GRADIENT_CASES = [
    ("signal:convolve:left:3:right:2:mode:full:out:2", [0.3, -1.2, 0.8, 1.5, -0.4]),
    ("signal:correlate:left:2:right:4:mode:same:out:1", [0.3, -1.2, 0.8, 1.5, -0.4, 2.0]),
    ("signal:correlate:left:4:right:2:mode:valid:out:2", [0.3, -1.2, 0.8, 1.5, -0.4, 2.0]),
    ("stencil:gradient:shape:2x3:axis:1:edge:2:spacing:scalar=0.5:out:3", [1.0, 2.5, 0.3, -1.0, 0.7, 4.0]),
    ("stencil:gradient:shape:2x3:axis:1:edge:2:spacing:coordinates=0,0.4,1.5:out:5", [1, 2.5, 0.3, -1, 0.7, 4]),
    ("stencil:gradient:shape:3x2:axis:0:edge:1:spacing:coordinates=2,1,-1:out:3", [1, 2.5, 0.3, -1, 0.7, 4]),
    ("interpolation:interp:samples:2:grid:0,1,2.5:left:none:right:none:out:1", [0.2, 1.7, 3.0, -1.0, 2.0]),
    ("interpolation:interp:samples:2:grid:0,1,2.5:left:none:right:none:out:0", [-0.2, 1.7, 3.0, -1.0, 2.0]),
    ("interpolation:interp:samples:2:grid:0,1,2.5:left:none:right:none:out:1", [-0.2, 2.7, 3.0, -1.0, 2.0]),
    ("linalg:eigvals:2x2:0", [2.0, 0.7, 1.3, -1.0]),
    ("linalg:eigvals:2x2:1", [-1.0, 0.7, 1.3, 2.0]),
    ("linalg:eig:eigenvalue:2x2:1", [2.0, 0.7, 1.3, -1.0]),
    ("linalg:eig:eigenvector:2x2:0:1", [2.0, 0.7, 1.3, -1.0]),
    ("linalg:eig:eigenvector:2x2:1:0", [2.0, 0.7, 1.3, -1.0]),
    ("linalg:eig:eigenvector:2x2:1:1", [0.5, 0.9, -0.3, 2.0]),
    ("linalg:diag:2x3:offset:1:extract:1", [1.25]),
    ("linalg:diagflat:2x3:offset:0:construct:4", [1.25]),
    ("cumsum:axis:0:shape:3:out:2", [1.0, 2.0, 4.0]),
    ("cumprod:axis:1:shape:2x2:out:3", [1.0, 2.0, 4.0, 0.5]),
]


@pytest.mark.parametrize("label,x", GRADIENT_CASES)
def test_gradient_against_central_differences(label, x):
    p = single(label, len(x))
    r = supported(p, x)
    np.testing.assert_allclose(r["gradient"], central_difference(p, x), rtol=1e-6, atol=1e-8)
    assert r["parameter_targets"] == [f"x{i}" for i in range(len(x))]


SYMMETRIC_CASES = [
    ("linalg:eigvalsh:0", [2.0, 0.7, -1.0]),
    ("linalg:eigvalsh:1", [2.0, 0.7, -1.0]),
    ("linalg:eigvalsh:1", [-1.0, -0.7, 2.0]),
    ("linalg:eigh:eigenvalue:2x2:U:0", [2.0, 0.7, -1.0]),
    ("linalg:eigh:eigenvector:2x2:L:0:1", [2.0, 0.7, -1.0]),
    ("linalg:eigh:eigenvector:2x2:U:1:0", [-1.0, -0.7, 2.0]),
    ("linalg:eigh:eigenvector:2x2:U:0:0", [1.0, 0.4, 1.5]),
    ("linalg:eigh:eigenvector:2x2:U:1:1", [1.5, 0.4, 1.0]),
]


@pytest.mark.parametrize("label,x", SYMMETRIC_CASES)
def test_symmetric_gradient_against_central_differences(label, x):
    # One parameter for both off-diagonal entries: central differences keep
    # the matrix symmetric, and its gradient is the two halves' sum.
    p = ArrayProgram()
    a, b, d = p.param("a"), p.param("b"), p.param("d")
    p.op(label, [a, b, b, d], index=7)
    r = supported(p, x)
    np.testing.assert_allclose(r["gradient"], central_difference(p, x), rtol=1e-6, atol=1e-8)


def test_symmetric_operators_split_the_off_diagonal():
    # eigvalsh reads (b + c) / 2, so b and c each receive half of the
    # derivative along the shared off-diagonal entry: the gradient over the
    # four entries is the eigenvector's outer product.
    x = [2.0, 0.7, 0.7, -1.0]
    g = supported(single("linalg:eigvalsh:1", 4), x)["gradient"]
    assert g[1] == g[2]
    w, v = np.linalg.eigh(np.array(x).reshape(2, 2))
    np.testing.assert_allclose(g, np.outer(v[:, 1], v[:, 1]).ravel(), rtol=1e-12)


@pytest.mark.parametrize("label,x,gradient", [
    # The four entries are all u0 * u0 with u = (1, 1) / sqrt(2).
    ("linalg:eigvalsh:1", [2, 1, 1, 2], [0.4999999999999999] * 4),
    ("signal:convolve:left:2:right:2:mode:full:out:1", [1, 2, 3, 4], [4, 3, 2, 1]),
    ("interpolation:interp:samples:1:grid:0,1:left:none:right:none:out:0", [0.5, 0, 10], [10, 0.5, 0.5]),
    ("interpolation:interp:samples:1:grid:0,1:left:3:right:none:out:0", [-0.5, 0, 10], [0, 0, 0]),
    ("interpolation:interp:samples:1:grid:0,1:left:none:right:none:out:0", [-0.5, 2, 10], [0, 1, 0]),
    ("interpolation:interp:samples:1:grid:0,1:left:none:right:none:out:0", [1.5, 2, 10], [0, 0, 1]),
    ("stencil:gradient:shape:5:axis:0:edge:2:spacing:scalar=0.5:out:4", [1, 2, 4, 7, 11], [0, 0, 1, -4, 3]),
    ("linalg:diag:3:offset:-2:construct:1", [-2.5], [1]),
])
def test_worked_contributions(label, x, gradient):
    assert supported(single(label, len(x)), x)["gradient"] == gradient


def test_eigvals_worked_contributions():
    # [2, 1, 2, 3] at index 0: lambda0 = 1 is lo (sigma = -1), gap = 3.
    g = supported(single("linalg:eigvals:2x2:0", 4), [2, 1, 2, 3])["gradient"]
    np.testing.assert_allclose(g, [2 / 3, -2 / 3, -1 / 3, 1 / 3], rtol=1e-15)


def test_an_input_named_twice_receives_both_contributions():
    p = ArrayProgram()
    a, b = p.param("a"), p.param("b")
    p.op("signal:convolve:left:2:right:2:mode:full:out:1", [a, b, a, b], index=7)
    # z1 = a*b + b*a
    assert supported(p, [3.0, 5.0])["gradient"] == [10.0, 6.0]


def test_literal_operands_receive_nothing():
    p = ArrayProgram()
    a = p.param("a")
    p.op("signal:convolve:left:1:right:1:mode:full:out:0", [a, "2.5"], index=7)
    r = supported(p, [3.0])
    assert r["value"] == 7.5 and r["gradient"] == [2.5]


def test_gradient_through_a_program():
    # f(x) = eigvalsh_1(diag-free 2x2 of cumsums of x): a chain of bridges.
    p = ArrayProgram()
    xs = [p.param(f"x{i}") for i in range(3)]
    c = [p.op(f"cumsum:axis:0:shape:3:out:{k}", xs) for k in range(3)]
    e = p.op("linalg:eigh:eigenvector:2x2:L:1:0", [c[0], c[1], c[1], c[2]])
    s = p.op("stencil:gradient:shape:3:axis:0:edge:1:spacing:scalar=2:out:1", [e, c[1], c[2]])
    p.op("mul", [s, "3"])
    x = [0.4, 0.3, -1.1]
    r = supported(p, x)
    np.testing.assert_allclose(r["gradient"], central_difference(p, x), rtol=1e-6, atol=1e-8)


def test_operands_must_be_scalars_forward():
    p = ArrayProgram()
    v = p.param("v", (2,))
    p.op("linalg:diag:2:offset:0:construct:0", [v], index=7)
    assert blocked(p, [1.0, 2.0]) == ("Program AD value with shape [2] is not scalar", 2, 1)


@pytest.mark.parametrize("label,n,reason", [
    ("linalg:diag:2x2:offset:0:extract:0", 2, "effect 7 diag replay requires exactly one source operand"),
    ("linalg:diagflat:2x2:offset:0:construct:0", 2, "effect 7 diagflat replay requires exactly one source operand"),
    ("signal:convolve:left:1:right:1:mode:full:out:1", 2,
     "effect 7 signal convolve mode full output index 1 is outside output size 1"),
    ("linalg:eig:eigenvalue:2x2:0", 4, "effect 7 eig requires real eigenvalues"),
])
def test_operator_refusals_block_the_forward_pass(label, n, reason):
    x = [0.0, -1.0, 1.0, 0.0][:n]
    assert blocked(single(label, n), x) == (reason, n + 1, n)


def infinite_cotangent(label, x):
    """t = the effect (|t| < 0.8), objective t * 1e308 + t * 1e308: finite
    values, but the adjoint of t sums to +inf."""
    p = ArrayProgram()
    xs = [p.param(f"x{i}") for i in range(len(x))]
    t = p.op(label, xs, index=7)
    p.op("add", [p.op("mul", [t, "1e308"]), p.op("mul", [t, "1e308"])])
    return p


@pytest.mark.parametrize("label,x,word", [
    ("signal:convolve:left:1:right:1:mode:full:out:0", [1e-160, 1e-160], "signal"),
    ("stencil:gradient:shape:2:axis:0:edge:1:spacing:scalar=1:out:0", [0, 1e-300], "stencil gradient"),
    ("interpolation:interp:samples:1:grid:0,1:left:none:right:none:out:0", [0.5, 0, 2e-300], "interpolation"),
    ("linalg:eigvalsh:1", [0.5, 0, 0, -1], "eigvalsh"),
    ("linalg:eigvals:2x2:0", [0.5, 0, 0, -1], "eigvals"),
    ("linalg:eig:eigenvector:2x2:1:0", [2, 1, 0, 3], "eig"),
    ("linalg:eigh:eigenvalue:2x2:L:1", [0.5, 0, 0, -1], "eigh"),
    ("linalg:diag:2:offset:0:construct:0", [1e-300], "diag"),
    ("linalg:diagflat:2:offset:0:construct:0", [1e-300], "diagflat"),
])
def test_non_finite_cotangent(label, x, word):
    p = infinite_cotangent(label, x)
    reason, count, done = blocked(p, x)
    assert reason == f"effect 7 {word} cotangent must be finite"
    assert (count, done) == (len(p.effects), len(p.effects))


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    exe = native_probe.program_ad_driver(tmp_path_factory.mktemp("program_ad_driver"))

    def ask(*requests):
        lines = "".join("\t".join(map(str, r)) + "\n" for r in requests)
        return native_probe.run(exe, input=lines).stdout.splitlines()
    return ask


@pytest.mark.parametrize("label,x", [
    ("signal:convolve:left:1:right:1:mode:full:out:0", "1,2"),
    ("stencil:gradient:shape:2:axis:0:edge:1:spacing:scalar=1:out:0", "1,2"),
    ("interpolation:interp:samples:1:grid:0,1:left:none:right:none:out:0", "0.5,1,2"),
    ("linalg:eigvalsh:0", "2,1,1,2"),
    ("linalg:eigvals:2x2:0", "1,5,0,3"),
    ("linalg:eig:eigenvalue:2x2:0", "2,1,0,3"),
    ("linalg:eigh:eigenvalue:2x2:L:0", "2,1,1,2"),
    ("linalg:diag:2:offset:0:construct:0", "1"),
    ("linalg:diagflat:2:offset:0:construct:0", "1"),
])
def test_reverse_cotangent_refusals(driver, label, x):
    # The cotangent's shape is tested before any operand is read, its
    # finiteness after; a bad operand set is refused as forward.
    word = label.split(":")[1] if label.startswith("linalg") else label.split(":")[0]
    word = {"signal": "signal", "stencil": "stencil gradient", "interpolation": "interpolation"}.get(word, word)
    answers = driver(("reverse", label, "scalars", x, "2", "1,1"),
                     ("reverse", label, "scalars", x, "1", "1"),
                     ("reverse", label, "scalars", x, "", "nan"),
                     ("reverse", label, "scalars", x, "", "1"))
    assert answers[0] == "refused Program AD value with shape [2] is not scalar"
    assert answers[1] == "refused Program AD value with shape [1] is not scalar"
    assert answers[2] == f"refused effect 7 {word} cotangent must be finite"
    assert answers[3].startswith("ok ")


def test_reverse_refuses_a_label_the_forward_pass_would_refuse(driver):
    (answer,) = driver(("reverse", "linalg:eigh:eigenvector:2x2:L:0:0", "scalars", "1,0,0,2", "", "1"))
    assert answer == "refused effect 7 eigh eigenvector gradient requires nonzero off-diagonal entries"
    (answer,) = driver(("reverse", "signal:convolve:left:1:right:1:mode:full:out:0", "scalars", "1", "", "1"))
    assert answer == "refused effect 7 signal convolve expects 2 inputs, got 1"


def test_stencil_adjoint_contribution_must_be_finite(driver):
    # Coefficients of 1 / 1e-300 times a cotangent of 1e10 leave the doubles.
    label = "stencil:gradient:shape:2:axis:0:edge:1:spacing:scalar=1e-300:out:0"
    (answer,) = driver(("reverse", label, "scalars", "0,0", "", "1e10"))
    assert answer == "refused effect 7 stencil gradient compact adjoint contribution must be finite"


@pytest.mark.parametrize("kind", ["cumsum", "cumprod"])
def test_cumulative_forward_matches_numpy(kind):
    a = np.array([[1.5, -2.0, 0.5], [3.0, 0.25, -1.0]])
    f = np.cumsum if kind == "cumsum" else np.cumprod
    for axis in (0, 1):
        expected = f(a, axis=axis).ravel()
        for k in range(6):
            r = supported(single(f"{kind}:axis:{axis}:shape:2x3:out:{k}", 6), a.ravel())
            assert r["value"] == expected[k]

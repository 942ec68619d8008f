"""Compact scalar operators of the Program AD operator library (convolution and
correlation, gradient stencil, interpolation, 2x2 spectral decompositions,
diag and diagflat), reached through the forward scalar interpreter: one
output element per effect, values against NumPy, the worked values bit for
bit and each family's refusals in their order. The value-and-gradient replay
must give the same values bit for bit."""
import json
import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.program_ad_arrays import ArrayProgram, replay
from support.program_ad_documents import op, param, program

forward = oqe.program_ad_effect_ir_interpret_forward


def literal(x):
    return repr(float(x))


def value(label, xs):
    """The operator's value over literal operands (effect index 7), or its
    blocked reason."""
    r = json.loads(forward(program([op(label, "t", [literal(x) for x in xs], 0, index=7)]), []))
    return r["value"] if r["supported"] else r["blocked_reasons"][0]


def values(labels, xs):
    """Every label over the same operands, in one forward program with the
    operands as parameters; also replayed by the value-and-gradient replay,
    which must agree bit for bit."""
    xs = [float(x) for x in xs]
    effects = [param(f"x{i}", i) for i in range(len(xs))]
    names = [f"x{i}" for i in range(len(xs))]
    out = []
    for label in labels:
        doc = program(effects + [op(label, "t", names, len(xs))])
        r = json.loads(forward(doc, xs))
        assert r["supported"], (label, r["blocked_reasons"])
        p = ArrayProgram()
        ps = [p.param(n) for n in names]
        p.op(label, ps)
        g = replay(p, xs)
        assert g["supported"], (label, g["blocked_reasons"])
        assert g["value"] == r["value"] or (g["value"] == 0 and r["value"] == 0)
        out.append(r["value"])
    return np.array(out)


# ------------------------------------------------------------------ signal

def signal_labels(kind, n, m, mode):
    size = {"full": n + m - 1, "same": max(n, m), "valid": max(n, m) - min(n, m) + 1}[mode]
    return [f"signal:{kind}:left:{n}:right:{m}:mode:{mode}:out:{k}" for k in range(size)]


@pytest.mark.parametrize("n,m", [(3, 3), (5, 2), (2, 5), (1, 4), (4, 1), (6, 3)])
@pytest.mark.parametrize("mode", ["full", "same", "valid"])
def test_signal_against_numpy(n, m, mode):
    rng = np.random.default_rng(n * 10 + m)
    left, right = rng.normal(size=n), rng.normal(size=m)
    x = np.concatenate([left, right])
    np.testing.assert_allclose(values(signal_labels("convolve", n, m, mode), x),
                               np.convolve(left, right, mode), rtol=1e-13, atol=1e-15)
    # Correlation: full index 0 is the right operand's last element meeting
    # the left's first, so it is the convolution with the right reversed.
    got = values(signal_labels("correlate", n, m, mode), x)
    np.testing.assert_allclose(got, np.convolve(left, right[::-1], mode), rtol=1e-13, atol=1e-15)
    if n >= m:
        np.testing.assert_allclose(got, np.correlate(left, right, mode), rtol=1e-13, atol=1e-15)


@pytest.mark.parametrize("kind,mode,left,right,expected", [
    ("convolve", "full", [1, 2, 3], [0, 1, 0.5], [0, 1, 2.5, 4, 1.5]),
    ("convolve", "same", [1, 2, 3], [0, 1, 0.5], [1, 2.5, 4]),
    ("convolve", "valid", [1, 2, 3], [0, 1, 0.5], [2.5]),
    ("correlate", "full", [1, 2, 3], [0, 1, 0.5], [0.5, 2, 3.5, 3, 0]),
    ("correlate", "same", [1, 2, 3], [0, 1, 0.5], [2, 3.5, 3]),
    ("correlate", "valid", [1, 2, 3], [0, 1, 0.5], [3.5]),
    ("convolve", "same", [1, 2, 3, 4], [1, 1], [1, 3, 5, 7]),
    ("convolve", "valid", [1, 2], [1, 2, 3], [4, 7]),
])
def test_signal_worked_values(kind, mode, left, right, expected):
    got = values(signal_labels(kind, len(left), len(right), mode), left + right)
    assert list(got) == expected


def test_signal_zero_sum_is_signed_by_its_terms():
    # The sum starts from -0.0, so a sum of negative zeros stays -0.0.
    r = json.loads(forward(program([op("signal:convolve:left:1:right:1:mode:full:out:0", "t", ["-0.0", "1"], 0)]),
                           []))
    assert r["value"] == 0 and math.copysign(1, r["value"]) < 0


@pytest.mark.parametrize("label,xs,message", [
    ("signal:convolve:left:2:right:2:mode:full", [1, 2, 3, 4], "effect 7 signal operation metadata is malformed"),
    ("signal:convolve:lhs:2:right:2:mode:full:out:0", [1, 2, 3, 4], "effect 7 signal operation metadata is malformed"),
    ("signal:convolve:left:0:right:2:mode:full:out:0", [1, 2], "effect 7 signal convolve left size must be positive"),
    ("signal:correlate:left:2:right:-1:mode:full:out:0", [1, 2], "effect 7 signal correlate right size must be positive"),
    ("signal:correlate:left:2:right:2:mode:Full:out:0", [1, 2, 3, 4], "effect 7 signal correlate mode Full is unsupported"),
    ("signal:convolve:left:2:right:2:mode:full:out:-1", [1, 2, 3, 4],
     "effect 7 signal convolve output index must be non-negative"),
    ("signal:convolve:left:18446744073709551615:right:1:mode:full:out:0", [1, 2],
     "effect 7 signal convolve left and right sizes overflow"),
    ("signal:convolve:left:2:right:2:mode:full:out:0", [1, 2, 3], "effect 7 signal convolve expects 4 inputs, got 3"),
    ("signal:convolve:left:2:right:2:mode:full:out:9", [1, 2, 3, float("nan")],
     "effect 7 signal convolve inputs must be finite"),
    ("signal:convolve:left:2:right:2:mode:full:out:3", [1, 2, 3, 4],
     "effect 7 signal convolve mode full output index 3 is outside output size 3"),
    ("signal:convolve:left:1:right:1:mode:full:out:0", [1e200, 1e200],
     "effect 7 signal convolve compact value must be finite"),
])
def test_signal_refusals(label, xs, message):
    assert value(label, xs) == message


def test_signal_label_outside_family_is_unknown():
    assert value("signal:convolution:left:1:right:1:mode:full:out:0", [1, 1]) == (
        "effect 7 operation signal:convolution:left:1:right:1:mode:full:out:0 is outside the bounded native "
        "scalar interpreter")


# ----------------------------------------------------------------- stencil

def stencil_labels(shape, axis, edge, spacing):
    dims = "x".join(map(str, shape))
    return [f"stencil:gradient:shape:{dims}:axis:{axis}:edge:{edge}:spacing:{spacing}:out:{k}"
            for k in range(int(np.prod(shape)))]


@pytest.mark.parametrize("shape,axis", [((7,), 0), ((3, 4), 0), ((3, 4), 1), ((2, 3, 4), 2), ((4, 2, 3), 0)])
@pytest.mark.parametrize("edge", [1, 2])
def test_stencil_against_numpy(shape, axis, edge):
    rng = np.random.default_rng(sum(shape) + axis + edge)
    a = rng.normal(size=shape)
    got = values(stencil_labels(shape, axis, edge, "scalar=0.3"), a.ravel()).reshape(shape)
    np.testing.assert_allclose(got, np.gradient(a, 0.3, axis=axis, edge_order=edge), rtol=1e-12, atol=1e-12)
    x = np.cumsum(rng.uniform(0.2, 1.0, size=shape[axis]))
    spacing = "coordinates=" + ",".join(repr(float(v)) for v in x)
    got = values(stencil_labels(shape, axis, edge, spacing), a.ravel()).reshape(shape)
    np.testing.assert_allclose(got, np.gradient(a, x, axis=axis, edge_order=edge), rtol=1e-11, atol=1e-11)


@pytest.mark.parametrize("shape,edge,spacing,xs,expected", [
    ((5,), 1, "scalar=0.5", [1, 2, 4, 7, 11], {0: 2, 2: 5, 4: 8}),
    ((5,), 2, "scalar=0.5", [1, 2, 4, 7, 11], {0: 1, 4: 9}),
    ((3,), 2, "coordinates=0,1,3", [0, 1, 9], {0: 0, 1: 2, 2: 6}),
    ((3,), 1, "coordinates=0,1,3", [0, 1, 9], {2: 4}),
    ((2,), 1, "coordinates=0,1", [3, 7.5], {0: 4.5, 1: 4.5}),
    ((3,), 1, "coordinates=3,1,0", [0, 1, 9], {0: -0.5, 2: -8}),
    ((3,), 1, "scalar=-1", [0, 1, 9], {1: -4.5}),
])
def test_stencil_worked_values(shape, edge, spacing, xs, expected):
    labels = stencil_labels(shape, 0, edge, spacing)
    for k, v in expected.items():
        assert value(labels[k], xs) == v


def test_stencil_interior_point_reads_its_axis_neighbours():
    # Shape 2x3 along axis 1, output 4 = [1, 1]: inputs 3 and 5 only.
    label = "stencil:gradient:shape:2x3:axis:1:edge:1:spacing:scalar=1:out:4"
    assert value(label, [100, 200, 300, 1, 50, 9]) == (9 - 1) / 2


S = "stencil:gradient:shape:{}:axis:{}:edge:{}:spacing:{}:out:{}"


@pytest.mark.parametrize("label,xs,message", [
    ("stencil:gradient:shape:3:axis:0:edge:1:spacing:scalar=1", [1, 2, 3],
     "effect 7 stencil gradient operation metadata is malformed"),
    ("stencil:gradient:shape:3:axis:0:edge:1:step:scalar=1:out:0", [1, 2, 3],
     "effect 7 stencil gradient operation metadata is malformed"),
    (S.format("", 0, 1, "scalar=1", 0), [1], "effect 7 stencil gradient shape metadata must not be empty"),
    (S.format("2xx3", 0, 1, "scalar=1", 0), [1], "effect 7 stencil gradient shape must be positive integers"),
    (S.format("2x0", 0, 1, "scalar=1", 0), [1], "effect 7 stencil gradient shape dimensions must be positive"),
    (S.format("3", -1, 1, "scalar=1", 0), [1, 2, 3], "effect 7 stencil gradient axis must be non-negative"),
    (S.format("3", 0, 3, "scalar=1", 0), [1, 2, 3], "effect 7 stencil gradient edge order must be 1 or 2"),
    (S.format("3", 0, "x", "scalar=1", 0), [1, 2, 3], "effect 7 stencil gradient edge order must be 1 or 2"),
    (S.format("3", 0, 1, "sc=1", 0), [1, 2, 3], "effect 7 stencil gradient spacing metadata is malformed"),
    (S.format("3", 0, 1, "uniform=1", 0), [1, 2, 3], "effect 7 stencil gradient spacing metadata is malformed"),
    (S.format("3", 0, 1, "scalar=", 0), [1, 2, 3], "effect 7 stencil gradient scalar spacing must be finite"),
    (S.format("3", 0, 1, "scalar=0", 0), [1, 2, 3],
     "effect 7 stencil gradient scalar spacing must be finite and non-zero"),
    (S.format("3", 0, 1, "scalar=-0", 0), [1, 2, 3],
     "effect 7 stencil gradient scalar spacing must be finite and non-zero"),
    (S.format("3", 0, 1, "scalar=inf", 0), [1, 2, 3],
     "effect 7 stencil gradient scalar spacing must be finite and non-zero"),
    (S.format("3", 0, 1, "coordinates=", 0), [1, 2, 3], "effect 7 stencil gradient coordinates must not be empty"),
    (S.format("3", 0, 1, "coordinates=1,,2", 0), [1, 2, 3], "effect 7 stencil gradient coordinates must be finite"),
    (S.format("3", 0, 1, "coordinates=1", 0), [1, 2, 3],
     "effect 7 stencil gradient coordinates must be finite with at least two samples"),
    (S.format("3", 0, 1, "coordinates=1,nan,3", 0), [1, 2, 3],
     "effect 7 stencil gradient coordinates must be finite with at least two samples"),
    (S.format("3", 0, 1, "coordinates=0,1,1", 0), [1, 2, 3],
     "effect 7 stencil gradient coordinates must be strictly monotonic"),
    (S.format("3", 0, 1, "scalar=1", "x"), [1, 2, 3], "effect 7 stencil gradient output index must be non-negative"),
    (S.format("4294967296x4294967296", 0, 1, "scalar=1", 0), [1],
     "effect 7 stencil gradient shape size overflowed"),
    (S.format("3", 0, 1, "scalar=1", 0), [1, 2], "effect 7 stencil gradient expects 3 inputs, got 2"),
    (S.format("3", 0, 1, "scalar=1", 0), [1, 2, float("inf")], "effect 7 stencil gradient inputs must be finite"),
    (S.format("3", 1, 1, "scalar=1", 0), [1, 2, 3], "effect 7 stencil gradient axis is outside source rank"),
    (S.format("2", 0, 2, "scalar=1", 0), [1, 2],
     "effect 7 stencil gradient edge order 2 requires at least 3 samples"),
    (S.format("3", 0, 1, "coordinates=0,1", 0), [1, 2, 3],
     "effect 7 stencil gradient coordinates must match axis size"),
    (S.format("3", 0, 1, "scalar=1", 3), [1, 2, 3], "effect 7 stencil gradient output index is outside source shape"),
    (S.format("3", 0, 1, "coordinates=0,1e-320,1", 0), [1, 2, 3],
     "effect 7 stencil gradient coefficients must be finite"),
    (S.format("2", 0, 1, "scalar=1e-300", 0), [0, 1e10],
     "effect 7 stencil gradient compact value must be finite"),
])
def test_stencil_refusals(label, xs, message):
    assert value(label, xs) == message


# ----------------------------------------------------------- interpolation

def interp_labels(samples, grid, left="none", right="none"):
    g = ",".join(repr(float(v)) for v in grid)
    return [f"interpolation:interp:samples:{samples}:grid:{g}:left:{left}:right:{right}:out:{k}"
            for k in range(samples)]


@pytest.mark.parametrize("left,right", [(None, None), (-3.5, None), (None, 42.0), (7.0, 8.0)])
def test_interpolation_against_numpy(left, right):
    rng = np.random.default_rng(3)
    grid = np.cumsum(rng.uniform(0.1, 1.0, size=6))
    f = rng.normal(size=6)
    s = rng.uniform(grid[0] - 1, grid[-1] + 1, size=9)
    labels = interp_labels(9, grid, "none" if left is None else repr(left), "none" if right is None else repr(right))
    got = values(labels, np.concatenate([s, f]))
    np.testing.assert_allclose(got, np.interp(s, grid, f, left=left, right=right), rtol=1e-13, atol=1e-15)


@pytest.mark.parametrize("right,k,expected", [("none", 0, 5), ("none", 1, 15), ("none", 2, 20), ("99", 2, 99)])
def test_interpolation_worked_values(right, k, expected):
    label = f"interpolation:interp:samples:3:grid:0,1,2:left:none:right:{right}:out:{k}"
    assert value(label, [0.5, 1.5, 3, 0, 10, 20]) == expected


@pytest.mark.parametrize("left,expected", [("none", 3), ("7", 7)])
def test_interpolation_left_of_grid(left, expected):
    assert value(f"interpolation:interp:samples:1:grid:0,1:left:{left}:right:none:out:0", [-1, 3, 4]) == expected


I = "interpolation:interp:samples:{}:grid:{}:left:{}:right:{}:out:{}"


@pytest.mark.parametrize("label,xs,message", [
    ("interpolation:interp:samples:1:grid:0,1:left:none:right:none", [0.5, 1, 2],
     "effect 7 interpolation operation metadata is malformed"),
    ("interpolation:interp:points:1:grid:0,1:left:none:right:none:out:0", [0.5, 1, 2],
     "effect 7 interpolation operation metadata is malformed"),
    (I.format("-1", "0,1", "none", "none", 0), [0.5, 1, 2],
     "effect 7 interpolation sample count must be a positive integer"),
    (I.format("0", "0,1", "none", "none", 0), [1, 2], "effect 7 interpolation sample count must be positive"),
    (I.format(1, "", "none", "none", 0), [0.5], "effect 7 interpolation grid metadata must not be empty"),
    (I.format(1, "1,,2", "none", "none", 0), [0.5], "effect 7 interpolation grid values must be finite floats"),
    (I.format(1, "1", "none", "none", 0), [0.5], "effect 7 interpolation grid requires at least two points"),
    (I.format(1, "1,inf", "none", "none", 0), [0.5], "effect 7 interpolation grid values must be finite"),
    (I.format(1, "1,1", "none", "none", 0), [0.5], "effect 7 interpolation grid must be strictly increasing"),
    (I.format(1, "2,1", "none", "none", 0), [0.5], "effect 7 interpolation grid must be strictly increasing"),
    (I.format(1, "0,1", "None", "none", 0), [0.5], "effect 7 interpolation left boundary must be a finite float"),
    (I.format(1, "0,1", "none", "nan", 0), [0.5], "effect 7 interpolation right boundary must be finite"),
    (I.format(1, "0,1", "none", "none", "-1"), [0.5], "effect 7 interpolation output index must be non-negative"),
    (I.format("18446744073709551615", "0,1", "none", "none", 0), [0.5],
     "effect 7 interpolation sample count and grid length overflow"),
    (I.format(1, "0,1", "none", "none", 0), [0.5, 1, 2, float("nan")],
     "effect 7 interpolation expects 3 inputs, got 4"),
    (I.format(1, "0,1", "none", "none", 1), [0.5, 1, float("nan")],
     "effect 7 interpolation output index 1 is outside sample count 1"),
    (I.format(1, "0,1", "none", "none", 0), [0.5, 1, float("nan")], "effect 7 interpolation inputs must be finite"),
    (I.format(1, "0,1,2", "none", "none", 0), [1, 0, 10, 20], "effect 7 interpolation samples must avoid grid knots"),
])
def test_interpolation_refusals(label, xs, message):
    assert value(label, xs) == message


# ---------------------------------------------------------------- spectral

def symmetric(rng):
    a = rng.normal(size=(2, 2))
    return (a + a.T) / 2


@pytest.mark.parametrize("seed", range(6))
def test_eigvalsh_and_eigh_against_numpy(seed):
    m = symmetric(np.random.default_rng(seed))
    w, v = np.linalg.eigh(m)
    np.testing.assert_allclose(values(["linalg:eigvalsh:0", "linalg:eigvalsh:1"], m.ravel()), w, rtol=1e-13,
                               atol=1e-15)
    for uplo in "LU":
        got = values([f"linalg:eigh:eigenvalue:2x2:{uplo}:{k}" for k in (0, 1)], m.ravel())
        np.testing.assert_allclose(got, w, rtol=1e-13, atol=1e-15)
    vec = values([f"linalg:eigh:eigenvector:2x2:L:{c}:{r}" for r in (0, 1) for c in (0, 1)], m.ravel())
    vec = vec.reshape(2, 2)
    # Columns are unit eigenvectors of ascending eigenvalues, equal to
    # NumPy's up to the sign of each column.
    np.testing.assert_allclose(m @ vec, vec * w, atol=1e-13)
    np.testing.assert_allclose(np.abs(np.sum(vec * v, axis=0)), [1, 1], rtol=1e-13)


@pytest.mark.parametrize("seed", range(6))
def test_eigvals_and_eig_against_numpy(seed):
    rng = np.random.default_rng(seed + 10)
    m = rng.normal(size=(2, 2))
    m[0, 1] = abs(m[0, 1])
    m[1, 0] = abs(m[1, 0])  # real distinct eigenvalues
    lam = values(["linalg:eigvals:2x2:0", "linalg:eigvals:2x2:1"], m.ravel())
    np.testing.assert_allclose(np.sort(lam), np.sort(np.linalg.eigvals(m).real), rtol=1e-12)
    # Both off-diagonals non-zero: hi first exactly when a >= d.
    assert (lam[0] > lam[1]) == (m[0, 0] >= m[1, 1])
    assert list(values([f"linalg:eig:eigenvalue:2x2:{k}" for k in (0, 1)], m.ravel())) == list(lam)
    vec = values([f"linalg:eig:eigenvector:2x2:{c}:{r}" for r in (0, 1) for c in (0, 1)], m.ravel()).reshape(2, 2)
    np.testing.assert_allclose(m @ vec, vec * lam, atol=1e-12)
    np.testing.assert_allclose(np.linalg.norm(vec, axis=0), [1, 1], rtol=1e-14)


@pytest.mark.parametrize("label,xs,expected", [
    ("linalg:eigvalsh:0", [2, 1, 1, 2], 1.0),
    ("linalg:eigvalsh:1", [2, 1, 1, 2], 3.0),
    ("linalg:eigvalsh:1", [2, 1, 1 + 1e-13, 2], 2 + 0.5 * math.sqrt(4 * ((1 + (1 + 1e-13)) * 0.5) ** 2)),
    ("linalg:eigvals:2x2:0", [1, 5, 0, 3], 1.0),
    ("linalg:eigvals:2x2:1", [1, 5, 0, 3], 3.0),
    ("linalg:eigvals:2x2:0", [1, 0, 5, 3], 3.0),
    ("linalg:eigvals:2x2:1", [1, 0, 5, 3], 1.0),
    ("linalg:eigvals:2x2:0", [3, 1, 1, 1], 2 + math.sqrt(2)),
    ("linalg:eig:eigenvector:2x2:0:0", [2, 1, 0, 3], -1.0),
    ("linalg:eig:eigenvector:2x2:0:1", [2, 1, 0, 3], 0.0),
    ("linalg:eig:eigenvector:2x2:1:0", [2, 1, 0, 3], -1 / math.sqrt(2)),
    ("linalg:eigh:eigenvector:2x2:L:0:0", [2, 1, 1, 2], -1 / math.sqrt(2)),
    ("linalg:eigh:eigenvector:2x2:U:0:1", [2, 1, 1, 2], 1 / math.sqrt(2)),
    ("linalg:eigh:eigenvector:2x2:U:1:1", [2, 1, 1, 2], 1 / math.sqrt(2)),
    ("linalg:eigh:eigenvalue:2x2:L:0", [1, 0, 0, 2], 1.0),
    ("linalg:eigh:eigenvalue:2x2:U:1", [1, 0, 0, 2], 2.0),
])
def test_spectral_worked_values(label, xs, expected):
    assert value(label, xs) == expected


def test_eig_eigenvector_zero_entry_is_positive_zero():
    # (a - lambda0) is -0.0 here in some orders; "0.0 +" and the raw vector
    # (-b, a - lambda) must print the entry as +0.0.
    r = json.loads(forward(program([op("linalg:eig:eigenvector:2x2:0:1", "t", ["2", "1", "0", "3"], 0)]), []))
    assert r["value"] == 0 and math.copysign(1, r["value"]) > 0


@pytest.mark.parametrize("label,xs,message", [
    ("linalg:eigvalsh:0", [1, 2, 3], "effect 7 eigvalsh native replay supports only 2x2 matrices"),
    ("linalg:eigvals:x", [1, 2, 3, 4, 5], "effect 7 eigvals native replay supports only 2x2 matrices"),
    ("linalg:eig:bad", [1, 2, 3, 4, 5], "effect 7 eig native replay supports only 2x2 matrices"),
    ("linalg:eigh:bad", [1], "effect 7 eigh native replay supports only 2x2 matrices"),
    ("linalg:eigvalsh:0", [1, 0, 0, float("nan")], "effect 7 eigvalsh inputs must be finite"),
    ("linalg:eigvals:2x2:0", [1, 0, float("inf"), 2], "effect 7 eigvals inputs must be finite"),
    ("linalg:eig:bad", [float("nan"), 0, 0, 1], "effect 7 eig inputs must be finite"),
    ("linalg:eigh:bad", [1, 0, 0, float("-inf")], "effect 7 eigh inputs must be finite"),
    # eigvalsh
    ("linalg:eigvalsh:0:0", [2, 1, 1, 2], "effect 7 eigvalsh operation metadata is malformed"),
    ("linalg:eigvalsh:-1", [2, 1, 1, 2], "effect 7 eigvalsh output index metadata is malformed"),
    ("linalg:eigvalsh:2", [2, 1, 1, 2], "effect 7 eigvalsh 2x2 output index must be 0 or 1"),
    ("linalg:eigvalsh:0", [2, 1, 1.5, 2], "effect 7 eigvalsh requires a symmetric 2x2 matrix"),
    ("linalg:eigvalsh:0", [1e308, 1e308, 1e308, -1e308], "effect 7 eigvalsh output must be finite"),
    ("linalg:eigvalsh:0", [1, 0, 0, 1], "effect 7 eigvalsh gradient requires distinct eigenvalues"),
    # eigvals
    ("linalg:eigvals:3x3:0", [1, 5, 0, 3], "effect 7 eigvals operation metadata is malformed"),
    ("linalg:eigvals:2x2:0:1", [1, 5, 0, 3], "effect 7 eigvals operation metadata is malformed"),
    ("linalg:eigvals:2x2:+", [1, 5, 0, 3], "effect 7 eigvals output index metadata is malformed"),
    ("linalg:eigvals:2x2:2", [1, 5, 0, 3], "effect 7 eigvals 2x2 output index must be 0 or 1"),
    ("linalg:eigvals:2x2:0", [0, -1, 1, 0], "effect 7 eigvals requires real distinct eigenvalues"),
    ("linalg:eigvals:2x2:0", [2, 0, 0, 2], "effect 7 eigvals requires real distinct eigenvalues"),
    # Infinite eigenvalues come with an infinite gap, refused as too close;
    # (4 b) c = inf * 0 gives a NaN gap, which reaches the finiteness test.
    ("linalg:eigvals:2x2:0", [1e308, 0, 0, -1e308], "effect 7 eigvals requires real distinct eigenvalues"),
    ("linalg:eigvals:2x2:0", [1, 1e308, 0, 2], "effect 7 eigvals output must be finite"),
    # eig
    ("linalg:eig:eigenvalue:2x2", [2, 1, 0, 3], "effect 7 eig operation metadata is malformed"),
    ("linalg:eig:eigenvalue:3x3:0", [2, 1, 0, 3], "effect 7 eig native replay supports only 2x2 matrices"),
    ("linalg:eig:eigenvalue:2x2:0:0", [2, 1, 0, 3], "effect 7 eig operation metadata is malformed"),
    ("linalg:eig:eigenvector:2x2:0", [2, 1, 0, 3], "effect 7 eig operation metadata is malformed"),
    ("linalg:eig:eigenvalues:2x2:0", [2, 1, 0, 3], "effect 7 eig operation metadata is malformed"),
    ("linalg:eig:eigenvector:2x2:a:0", [2, 1, 0, 3], "effect 7 eig eigenvector column metadata is malformed"),
    ("linalg:eig:eigenvector:2x2:0:a", [2, 1, 0, 3], "effect 7 eig eigenvector row metadata is malformed"),
    ("linalg:eig:eigenvector:2x2:2:0", [2, 1, 0, 3], "effect 7 eig eigenvector column and row must be 0 or 1"),
    ("linalg:eig:eigenvalue:2x2:a", [2, 1, 0, 3], "effect 7 eig eigenvalue index metadata is malformed"),
    ("linalg:eig:eigenvalue:2x2:2", [2, 1, 0, 3], "effect 7 eig eigenvalue index must be 0 or 1"),
    ("linalg:eig:eigenvalue:2x2:0", [0, -1, 1, 0], "effect 7 eig requires real eigenvalues"),
    ("linalg:eig:eigenvalue:2x2:0", [1, 1, 0, 1], "effect 7 eig requires distinct eigenvalues"),
    ("linalg:eig:eigenvalue:2x2:0", [1, 1e308, 0, 2], "effect 7 eig output must be finite"),
    # A diagonal matrix: the raw vector of lambda1 = 2 is (0, 0).
    ("linalg:eig:eigenvalue:2x2:0", [1, 0, 0, 2], "effect 7 eig requires a well-conditioned eigenbasis"),
    ("linalg:eig:eigenvector:2x2:1:1", [1, 0, 0, 2], "effect 7 eig requires a well-conditioned eigenbasis"),
    # eigh
    ("linalg:eigh:eigenvalue:2x2:L", [2, 1, 1, 2], "effect 7 eigh operation metadata is malformed"),
    ("linalg:eigh:eigenvalue:3x3:L:0", [2, 1, 1, 2], "effect 7 eigh native replay supports only 2x2 matrices"),
    ("linalg:eigh:eigenvalue:2x2:X:0", [2, 1, 1, 2], "effect 7 eigh UPLO metadata must be L or U"),
    ("linalg:eigh:eigenvalue:2x2:L:0:0", [2, 1, 1, 2], "effect 7 eigh operation metadata is malformed"),
    ("linalg:eigh:eigenvector:2x2:L:x:0", [2, 1, 1, 2], "effect 7 eigh eigenvector column metadata is malformed"),
    ("linalg:eigh:eigenvector:2x2:L:0:x", [2, 1, 1, 2], "effect 7 eigh eigenvector row metadata is malformed"),
    ("linalg:eigh:eigenvector:2x2:L:0:2", [2, 1, 1, 2], "effect 7 eigh eigenvector column and row must be 0 or 1"),
    ("linalg:eigh:eigenvalue:2x2:L:x", [2, 1, 1, 2], "effect 7 eigh eigenvalue index metadata is malformed"),
    ("linalg:eigh:eigenvalue:2x2:L:2", [2, 1, 1, 2], "effect 7 eigh eigenvalue index must be 0 or 1"),
    ("linalg:eigh:eigenvalue:2x2:L:0", [2, 1, 1.5, 2], "effect 7 eigh requires a symmetric 2x2 matrix"),
    ("linalg:eigh:eigenvector:2x2:L:0:0", [1, 0, 0, 2],
     "effect 7 eigh eigenvector gradient requires nonzero off-diagonal entries"),
    ("linalg:eigh:eigenvalue:2x2:L:0", [1e308, 1e308, 1e308, -1e308], "effect 7 eigh output must be finite"),
    ("linalg:eigh:eigenvalue:2x2:L:0", [1, 0, 0, 1], "effect 7 eigh gradient requires distinct eigenvalues"),
])
def test_spectral_refusals(label, xs, message):
    assert value(label, xs) == message


def test_eigvalsh_label_does_not_reach_eigvals():
    assert value("linalg:eigvalsh:0", [2, 1, 1, 2]) == 1.0
    assert value("linalg:eigvals:2x2:0", [2, 1, 1, 2]) == 3.0


# -------------------------------------------------------- diag, diagflat

@pytest.mark.parametrize("rows,cols", [(2, 3), (3, 2), (1, 4), (4, 4)])
@pytest.mark.parametrize("k", [-5, -3, -1, 0, 1, 2, 3, 4])
def test_diag_extract_accepts_exactly_the_diagonal(rows, cols, k):
    length = np.diag(np.zeros((rows, cols)), k).size
    labels = [f"linalg:diag:{rows}x{cols}:offset:{k}:extract:{i}" for i in range(length + 1)]
    got = [value(label, [2.5]) for label in labels]
    assert got[:length] == [2.5] * length
    assert got[length] == "effect 7 diag extract source index is outside diagonal shape"


def test_diag_extract_length_of_huge_declared_shapes_is_counted_not_walked():
    big = 2 ** 64 - 1
    assert value(f"linalg:diag:{big}x{big}:offset:-9223372036854775808:extract:{2 ** 63 - 2}", [1.5]) == 1.5
    assert value(f"linalg:diag:{big}x{big}:offset:9223372036854775807:extract:{2 ** 63 - 1}", [1.5]) == 1.5
    assert value(f"linalg:diag:{big}x{big}:offset:9223372036854775807:extract:{2 ** 63}", [1.5]) == (
        "effect 7 diag extract source index is outside diagonal shape")
    assert value(f"linalg:diag:{big}x3:offset:0:extract:2", [1.5]) == 1.5


@pytest.mark.parametrize("label,xs,expected", [
    ("linalg:diag:3:offset:-2:construct:2", [4.0], 4.0),
    ("linalg:diag:+2x3:offset:-0:extract:+1", [4.0], 4.0),
    ("linalg:diag:3:offset:-2:construct:0", [-0.0], -0.0),
    ("linalg:diagflat:2x3:offset:5:construct:5", [7.0], 7.0),
    ("linalg:diagflat:6:offset:-1:construct:0", [-0.0], -0.0),
])
def test_diag_values_are_the_input(label, xs, expected):
    got = value(label, xs)
    assert got == expected and math.copysign(1, got) == math.copysign(1, expected)


@pytest.mark.parametrize("label,xs,message", [
    ("linalg:diag:2x3:offset:0:extract:0", [1, 2], "effect 7 diag replay requires exactly one source operand"),
    ("linalg:diag:bad", [1, 2], "effect 7 diag replay requires exactly one source operand"),
    ("linalg:diag:bad", [float("nan")], "effect 7 diag input must be finite"),
    ("linalg:diag:2x3:offset:0:extract:0:", [1], "effect 7 diag operation metadata is malformed"),
    ("linalg:diag:2x3:off:0:extract:0", [1], "effect 7 diag operation metadata is malformed"),
    ("linalg:diag::offset:0:extract:0", [1], "effect 7 diag shape metadata is malformed"),
    ("linalg:diag:2xx3:offset:0:extract:0", [1], "effect 7 diag shape metadata is malformed"),
    ("linalg:diag:-2x3:offset:0:extract:0", [1], "effect 7 diag shape metadata is malformed"),
    ("linalg:diag:2 x3:offset:0:extract:0", [1], "effect 7 diag shape metadata is malformed"),
    ("linalg:diag:2x0:offset:0:extract:0", [1], "effect 7 diag dimensions must be positive"),
    ("linalg:diag:2x3:offset:x:extract:0", [1], "effect 7 diag offset metadata is malformed"),
    ("linalg:diag:2x3:offset:9223372036854775808:extract:0", [1], "effect 7 diag offset metadata is malformed"),
    ("linalg:diag:2x3:offset:0:Extract:0", [1], "effect 7 diag mode metadata is malformed"),
    ("linalg:diag:2x3:offset:0:extract:-0", [1], "effect 7 diag source index metadata is malformed"),
    ("linalg:diag:3:offset:0:extract:0", [1], "effect 7 diag extract requires rank-2 source metadata"),
    ("linalg:diag:3x3:offset:0:construct:0", [1], "effect 7 diag construct source index is outside vector shape"),
    ("linalg:diag:3:offset:0:construct:3", [1], "effect 7 diag construct source index is outside vector shape"),
    ("linalg:diag:3:offset:-9223372036854775808:construct:0", [1], "effect 7 diag construct shape overflows"),
    ("linalg:diag:18446744073709551615:offset:1:construct:0", [1], "effect 7 diag construct shape overflows"),
    # diagflat reads its label before its input
    ("linalg:diagflat:2x3:offset:0:construct", [1, 2], "effect 7 diagflat operation metadata is malformed"),
    ("linalg:diagflat:2x3:offset:0:extract:0", [1], "effect 7 diagflat operation metadata is malformed"),
    ("linalg:diagflat::offset:0:construct:0", [1], "effect 7 diagflat shape metadata is malformed"),
    ("linalg:diagflat:2x:offset:0:construct:0", [1], "effect 7 diagflat shape metadata is malformed"),
    ("linalg:diagflat:4294967296x4294967296:offset:0:construct:0", [1],
     "effect 7 diagflat shape metadata overflows"),
    ("linalg:diagflat:4294967296x4294967296x-1:offset:0:construct:0", [1],
     "effect 7 diagflat shape metadata overflows"),
    ("linalg:diagflat:2x0:offset:0:construct:0", [1],
     "effect 7 diagflat source index is outside the flattened source shape"),
    ("linalg:diagflat:2x3:offset:+:construct:0", [1], "effect 7 diagflat offset metadata is malformed"),
    ("linalg:diagflat:2x3:offset:0:construct:x", [1], "effect 7 diagflat source index metadata is malformed"),
    ("linalg:diagflat:2x3:offset:0:construct:6", [1],
     "effect 7 diagflat source index is outside the flattened source shape"),
    ("linalg:diagflat:2x3:offset:0:construct:0", [1, 2], "effect 7 diagflat replay requires exactly one source operand"),
    ("linalg:diagflat:2x3:offset:0:construct:0", [float("inf")], "effect 7 diagflat input must be finite"),
])
def test_diag_refusals(label, xs, message):
    assert value(label, xs) == message


def test_diag_shape_reader_forms_no_product():
    assert value("linalg:diag:4294967296x4294967296:offset:0:extract:0", [3.0]) == 3.0


def test_unknown_operand_of_an_operator_is_refused_in_input_order():
    doc = program([op("linalg:diag:3:offset:0:construct:0", "t", ["1", "nope", "also"], 0, index=4)])
    r = json.loads(forward(doc, []))
    assert r["blocked_reasons"] == ["operand nope is neither an SSA value nor a scalar literal"]

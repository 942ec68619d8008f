"""The chained product, matrix power, pseudoinverse and singular values in
both interpreters: values against fixed-order Python references and NumPy,
the two interpreters bit for bit, gradients against central differences and
closed forms, refusals in check order, and the replay's work bounds."""

import json
import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.program_ad_arrays import ArrayProgram, blocked, central_difference, supported
from support.program_ad_documents import op, param, program

forward = oqe.program_ad_effect_ir_interpret_forward


def forward_result(label, values, index=7):
    """The operator effect over parameters p0.., times 1 (an operator entry
    such as a pseudoinverse's may not be the final value)."""
    n = len(values)
    effects = [param(f"p{i}", i) for i in range(n)]
    effects.append(op(label, "r", [f"p{i}" for i in range(n)], n, index=index))
    effects.append(op("mul", "s", ["r", "1"], n + 1, index=index + 1))
    return json.loads(forward(program(effects), [float(v) for v in values]))


def forward_value(label, values):
    r = forward_result(label, values)
    assert r["supported"], r["blocked_reasons"]
    return r["value"]


def forward_refusal(label, values, index=7):
    r = forward_result(label, values, index)
    assert not r["supported"]
    return r["blocked_reasons"][0]


def operator_program(label, n):
    """Parameters p0..p(n-1) (scalars) feeding one operator effect, times 1."""
    p = ArrayProgram()
    names = [p.param(f"p{i}") for i in range(n)]
    p.op("mul", [p.op(label, names, index=7), "1"], index=8)
    return p


# ------------------------------------------------------ fixed-order references

def chain_reference(shapes, values):
    """Left fold, each entry a sum from +0.0 in ascending j; vector·vector from -0.0."""
    ops, at = [], 0
    for s in shapes:
        size = math.prod(s)
        ops.append((list(s), list(values[at:at + size])))
        at += size
    shape, cur = ops[0]
    for nshape, nxt in ops[1:]:
        if len(shape) == 1 and len(nshape) == 1:
            acc = -0.0
            for a, b in zip(cur, nxt):
                acc += a * b
            shape, cur = [], [acc]
            continue
        m = shape[0] if len(shape) == 2 else 1
        p = shape[-1]
        r = nshape[1] if len(nshape) == 2 else 1
        out = []
        for i in range(m):
            for c in range(r):
                acc = 0.0
                for j in range(p):
                    acc += cur[i * p + j] * nxt[j * r + c]
                out.append(acc)
        shape = ([m] if len(shape) == 2 else []) + ([r] if len(nshape) == 2 else [])
        cur = out
    return cur


def matmul_reference(a, b, n):
    out = []
    for i in range(n):
        for j in range(n):
            acc = 0.0
            for k in range(n):
                acc += a[i * n + k] * b[k * n + j]
            out.append(acc)
    return out


def power_reference(a, n, k):
    if k < 0:
        a = list(np.linalg.inv(np.reshape(a, (n, n))).ravel())  # tolerance-compared only
    r = list(np.eye(n).ravel())
    for _ in range(abs(k)):
        r = matmul_reference(r, a, n)
    return r


@pytest.mark.parametrize("shapes, out", [
    ([(3,), (3,)], "scalar"),
    ([(3,), (3, 2), (2,)], "scalar"),
    ([(2, 3), (3, 4)], "2x4:5"),
    ([(2, 3), (3, 4), (4, 2)], "2x2:3"),
    ([(3,), (3, 4)], "4:1"),
    ([(2, 3), (3,)], "2:1"),
])
def test_chained_product_values_bit_exact(rng, shapes, out):
    values = rng.normal(size=sum(math.prod(s) for s in shapes)).tolist()
    label = "linalg:multi_dot:" + "__".join("x".join(map(str, s)) for s in shapes) + ":out:" + out
    want = chain_reference(shapes, values)
    index = 0 if out == "scalar" else int(out.split(":")[1])
    got = forward_value(label, values)
    assert got == want[index]
    assert supported(operator_program(label, len(values)), values)["value"] == got


def test_dot_starts_from_negative_zero():
    assert math.copysign(1, forward_value("linalg:multi_dot:2__2:out:scalar", [-0.0, -0.0, 1.0, 1.0])) == -1


@pytest.mark.parametrize("k", [0, 1, 2, 5, -1, -3])
def test_matrix_power_values(rng, k):
    n = 3
    a = (rng.normal(size=(n, n)) + 2 * np.eye(n)).ravel().tolist()
    label = f"linalg:matrix_power:3x3:power:{k}:1:2"
    got = forward_value(label, a)
    want = np.linalg.matrix_power(np.reshape(a, (n, n)), k)[1, 2]
    assert got == pytest.approx(want, rel=1e-12, abs=1e-12)
    if k >= 0:
        assert got == power_reference(a, n, k)[1 * n + 2]
    assert supported(operator_program(label, n * n), a)["value"] == got


def test_matrix_power_zero_and_signed_zero():
    singular = [1.0, 2.0, 2.0, 4.0]
    assert forward_value("linalg:matrix_power:2x2:power:0:0:0", singular) == 1.0
    assert forward_value("linalg:matrix_power:2x2:power:0:0:1", singular) == 0.0
    # The identity product starts every sum at +0.0.
    v = forward_value("linalg:matrix_power:2x2:power:1:0:1", [1.0, -0.0, 0.0, 1.0])
    assert v == 0.0 and math.copysign(1, v) == 1


@pytest.mark.parametrize("shape", [(1, 1), (1, 4), (4, 1), (2, 2), (5, 2), (2, 3), (2, 6)])
def test_pseudoinverse_values(rng, shape):
    r, c = shape
    a = rng.normal(size=shape)
    want = np.linalg.pinv(a)
    for i in range(c):
        for j in range(r):
            label = f"linalg:pinv:{r}x{c}:0.01:{i}:{j}"
            got = forward_value(label, a.ravel().tolist())
            assert got == pytest.approx(want[i, j], rel=1e-10, abs=1e-12)


@pytest.mark.parametrize("shape", [(1, 1), (2, 1), (1, 3), (2, 2), (3, 2), (2, 3), (4, 4), (3, 5), (6, 4)])
def test_singular_values_against_numpy(rng, shape):
    a = rng.normal(size=shape)
    want = np.linalg.svd(a, compute_uv=False)
    for i in range(min(shape)):
        label = f"linalg:svdvals:{shape[0]}x{shape[1]}:{i}"
        got = forward_value(label, a.ravel().tolist())
        assert got == pytest.approx(want[i], rel=1e-13, abs=1e-14)
        assert supported(operator_program(label, a.size), a.ravel())["value"] == got


def test_singular_values_of_a_diagonal_matrix_are_exact():
    d = [3.0, 0.0, 0.0, 0.0, -1e-3, 0.0, 0.0, 0.0, 7.25]
    assert [forward_value(f"linalg:svdvals:3x3:{i}", d) for i in range(3)] == [7.25, 3.0, 1e-3]
    assert forward_value("linalg:svdvals:2x1:0", [3.0, 4.0]) == 5.0


# ------------------------------------------------------------------ gradients

GRADIENT_CASES = [
    ("linalg:multi_dot:3__3x2__2:out:scalar", 11),
    ("linalg:multi_dot:2x3__3x2:out:2x2:2", 12),
    ("linalg:matrix_power:2x2:power:3:0:1", 4),
    ("linalg:matrix_power:3x3:power:-2:2:0", 9),
    ("linalg:pinv:3x2:0.001:1:2", 6),
    ("linalg:pinv:2x3:0:2:1", 6),
    ("linalg:pinv:1x3:0:1:0", 3),
    ("linalg:svdvals:3x2:1", 6),
    ("linalg:svdvals:2x4:0", 8),
]


@pytest.mark.parametrize("label, n", GRADIENT_CASES)
def test_gradients_against_central_differences(rng, label, n):
    x = rng.normal(size=n)
    if "matrix_power" in label:
        side = math.isqrt(n)
        x = (np.reshape(x, (side, side)) + 2 * np.eye(side)).ravel()
    p = operator_program(label, n)
    r = supported(p, x)
    np.testing.assert_allclose(r["gradient"], central_difference(p, x), rtol=1e-6, atol=1e-7)


def test_chain_contributions_of_a_dot_product():
    p = ArrayProgram()
    names = [p.param(f"p{i}") for i in range(6)]
    dot = p.op("linalg:multi_dot:3__3:out:scalar", names)
    p.op("mul", [dot, "2.0"])
    x = [1.5, -2.0, 0.25, 3.0, 5.0, -7.0]
    assert supported(p, x)["gradient"] == [6.0, 10.0, -14.0, 3.0, -4.0, 0.5]


@pytest.mark.parametrize("shapes, out", [
    ([(2,), (2, 3), (3, 2), (2,)], "scalar"),
    ([(2, 3), (3, 2)], "2x2:3"),
    ([(1,)] + [(1, 1)] * 5 + [(1,)], "scalar"),
    ([(3,), (3, 2)], "2:1"),
])
def test_chain_contributions_are_folds_with_one_entry_set_to_one(rng, shapes, out):
    # The reverse rule folds the chain again for each operand entry, that
    # operand replaced by a unit: the contribution is the cotangent times
    # the fold's entry (each adjoint starts at +0.0).
    sizes = [math.prod(s) for s in shapes]
    x = rng.normal(size=sum(sizes)).tolist()
    label = "linalg:multi_dot:" + "__".join("x".join(map(str, s)) for s in shapes) + ":out:" + out
    index = 0 if out == "scalar" else int(out.split(":")[1])
    p = ArrayProgram()
    names = [p.param(f"p{i}") for i in range(len(x))]
    p.op("mul", [p.op(label, names), "-1.5"])
    want, start = [], 0
    for size in sizes:
        for e in range(size):
            unit = x[:start] + [0.0] * size + x[start + size:]
            unit[start + e] = 1.0
            want.append(-1.5 * chain_reference(shapes, unit)[index] + 0.0)
        start += size
    assert supported(p, x)["gradient"] == want


@pytest.mark.parametrize("label, x, gradient", [
    ("linalg:matrix_power:2x2:power:1:0:1", [1.0, 2.0, 3.0, 4.0], [0.0, 1.0, 0.0, 0.0]),
    ("linalg:matrix_power:2x2:power:0:0:1", [1.0, 2.0, 3.0, 4.0], [0.0, 0.0, 0.0, 0.0]),
    ("linalg:matrix_power:2x2:power:-1:0:0", [2.0, 0.0, 0.0, 4.0], [-0.25, -0.0, -0.0, -0.0]),
    ("linalg:pinv:1x1:0:0:0", [2.0], [-0.25]),
    ("linalg:svdvals:1x1:0", [-3.0], [-1.0]),
    ("linalg:svdvals:2x2:0", [3.0, 0.0, 0.0, 1.0], [1.0, 0.0, 0.0, 0.0]),
    ("linalg:svdvals:2x2:1", [3.0, 0.0, 0.0, 1.0], [0.0, 0.0, 0.0, 1.0]),
])
def test_worked_gradients(label, x, gradient):
    assert supported(operator_program(label, len(x)), x)["gradient"] == gradient


# ------------------------------------------------------------------- refusals

E = "effect 7 "
REFUSALS = [
    ("linalg:multi_dot:3__3__3x2:out:2:0", 15, E + "multi_dot middle operands must be rank-2"),
    ("linalg:multi_dot:2x3__3x4:out:2x4:8", 18, E + "multi_dot output index is outside result shape"),
    ("linalg:multi_dot:2x3__4x2:out:2x2:0", 14, E + "multi_dot dimensions must align"),
    ("linalg:multi_dot:2x3__3x4:out:4x2:0", 18,
     E + "multi_dot output shape metadata [4, 2] does not match inferred shape [2, 4]"),
    ("linalg:multi_dot:2x3__3x4:out:scalar", 18,
     E + "multi_dot output shape metadata [] does not match inferred shape [2, 4]"),
    ("linalg:multi_dot:2x3:out:scalar", 6, E + "multi_dot requires at least two operand shapes"),
    ("linalg:multi_dot:2x0__0x2:out:scalar", 0, E + "multi_dot dimensions must be positive"),
    ("linalg:multi_dot:2x3__3:out:2:0", 11,
     E + "multi_dot input count must match flattened operand shapes (expected 9, got 11)"),
    ("linalg:multi_dot:2x3__3:out", 9, E + "multi_dot operation metadata is malformed"),
    ("linalg:multi_dot:2xx3__3:out:2:0", 9, E + "multi_dot shape metadata is malformed"),
    ("linalg:multi_dot:2x3__3:out:2:-1", 9, E + "multi_dot output index metadata is malformed"),
    ("linalg:multi_dot:2x3__3:out:vector", 9, E + "multi_dot output metadata must be scalar or shape plus index"),
    ("linalg:multi_dot:2x1x1__1:out:2:0", 3, E + "multi_dot supports rank-1 and rank-2 operands"),
    ("linalg:matrix_power:2x3:power:2:0:0", 6, E + "matrix_power requires non-empty square matrix metadata"),
    ("linalg:matrix_power:2x2x2:power:2:0:0", 8, E + "matrix_power shape metadata is malformed"),
    ("linalg:matrix_power:ax2:power:2:0:0", 4, E + "matrix_power row metadata is malformed"),
    ("linalg:matrix_power:2x:power:2:0:0", 4, E + "matrix_power column metadata is malformed"),
    ("linalg:matrix_power:2x2:power:2.0:0:0", 4, E + "matrix_power exponent metadata is malformed"),
    ("linalg:matrix_power:2x2:power:2:x:0", 4, E + "matrix_power output-row metadata is malformed"),
    ("linalg:matrix_power:2x2:power:2:0:-0", 4, E + "matrix_power output-column metadata is malformed"),
    ("linalg:matrix_power:2x2:power:1:2:0", 3, E + "matrix_power output index is outside matrix shape"),
    ("linalg:matrix_power:2x2:power:1:0:0", 3, E + "matrix_power requires 4 flattened matrix operands"),
    ("linalg:matrix_power:4294967296x4294967296:power:1:0:0", 1, E + "matrix_power shape size overflows"),
    ("linalg:matrix_power:2x2:power:-1:0:0", [1.0, 2.0, 2.0, 4.0], E + "matrix_power requires a nonsingular matrix"),
    ("linalg:matrix_power:2x2:power:-9223372036854775808:0:0", 4,
     E + "matrix_power exponent magnitude is outside replay range"),
    ("linalg:matrix_power:1x1:power:2:0:0", [1e200], "matrix_power matrix product entry must be finite"),
    ("linalg:pinv:3x3:0:0:0", 1, E + "pinv native replay supports only rank-1, Nx2, and 2xN matrices"),
    ("linalg:pinv:2x3:0:1:2", 6, E + "pinv output index is outside pseudoinverse shape"),
    ("linalg:pinv:2x2:1:1:1", [1.0, 0.0, 0.0, 1.0], E + "pinv requires a constant full-rank matrix above cutoff"),
    ("linalg:pinv:2x2:-1:0:0", 4, E + "pinv cutoff metadata must be finite and non-negative"),
    ("linalg:pinv:2x2:inf:0:0", 4, E + "pinv cutoff metadata must be finite and non-negative"),
    ("linalg:pinv:2x2:abc:0:0", 4, E + "pinv cutoff metadata is malformed"),
    ("linalg:pinv:2x0:0:0:0", 4, E + "pinv shape metadata must be positive"),
    ("linalg:pinv:3x2:0:0:0", [1.0, 2.0, 2.0, 4.0, 3.0, 6.0], E + "pinv requires a constant full-rank matrix above cutoff"),
    ("linalg:pinv:1x3:0:0:0", [0.0, 0.0, 0.0], E + "pinv requires a constant full-rank matrix above cutoff"),
    ("linalg:pinv:1x2:0:0:0", [1e200, 1e200], E + "pinv singular value must be finite"),
    ("linalg:svdvals:2x3", 6, E + "svdvals operation metadata is malformed"),
    ("linalg:svdvals:2x3:0:", 6, E + "svdvals operation metadata is malformed"),
    ("linalg:svdvals:2x3x1:0", 6, E + "svdvals shape metadata is malformed"),
    ("linalg:svdvals:0x3:0", 6, E + "svdvals shape metadata must be positive"),
    ("linalg:svdvals:2x2:-1", 4, E + "svdvals output index metadata is malformed"),
    ("linalg:svdvals:2xa:0", 4, E + "svdvals column metadata is malformed"),
    ("linalg:svdvals:2x3:2", 5, E + "svdvals output index is outside the singular-value spectrum"),
    ("linalg:svdvals:2x3:0", 5, E + "svdvals requires 6 flattened matrix operands"),
    ("linalg:svdvals:1x1:0", [0.0], E + "svdvals gradient requires positive singular values"),
    ("linalg:svdvals:2x2:0", [1.0, 0.0, 0.0, 1.0], E + "svdvals gradient requires distinct singular values"),
    ("linalg:svdvals:2x2:0", [1.0, 2.0, 2.0, 4.0], E + "svdvals gradient requires positive singular values"),
    ("linalg:svdvals:2x2:0", [1e13, 0.0, 0.0, 0.01], E + "svdvals gradient requires positive singular values"),
    ("linalg:svdvals:2x2:0", [1 + 5e-11, 0.0, 0.0, 1.0], E + "svdvals gradient requires distinct singular values"),
]


@pytest.mark.parametrize("label, values, message", REFUSALS)
def test_refusals_in_both_interpreters(label, values, message):
    values = [1.0] * values if isinstance(values, int) else values
    assert forward_refusal(label, values) == message
    assert blocked(operator_program(label, len(values)), values)[0] == message


def test_non_finite_operands_are_refused_after_the_label():
    # Literal operands are not tested for finiteness on the way in.
    for label, word in [("linalg:matrix_power:2x2:power:1:0:0", "matrix_power"), ("linalg:pinv:2x2:0:0:0", "pinv"),
                        ("linalg:svdvals:2x2:0", "svdvals")]:
        effects = [op(label, "r", ["1", "inf", "0", "1"], 0, index=7), op("mul", "s", ["r", "1"], 1)]
        r = json.loads(forward(program(effects), []))
        assert r["blocked_reasons"] == [E + f"{word} inputs must be finite"]


def test_final_pseudoinverse_entry_is_no_value():
    effects = [op("linalg:pinv:2x2:0:1:1", "r", ["2", "0", "0", "2"], 0, index=5)]
    r = json.loads(forward(program(effects), []))
    assert r["blocked_reasons"] == ["indexed multi-output linalg result (inverse/solve) is outside bounded native replay"]


def test_non_scalar_operand_refused():
    p = ArrayProgram()
    v = p.param("v", (2,))
    p.op("linalg:svdvals:1x1:0", [v])
    assert blocked(p, [1.0, 2.0])[0] == "Program AD value with shape [2] is not scalar"


# ------------------------------------------------------------------- bounds

def test_exponent_bound():
    big = "linalg:matrix_power:1x1:power:67108865:0:0"
    msg = E + "matrix_power exponent magnitude 67108865 exceeds the replay's bound of 67108864 for a 1x1 matrix"
    assert forward_refusal(big, [1.0]) == msg
    assert forward_value("linalg:matrix_power:1x1:power:-67108864:0:0", [1.0]) == 1.0


def test_chain_result_bound():
    n = 8193  # an n×1 by 1×n product has 67,125,249 entries, past 2^26
    label = f"linalg:multi_dot:{n}x1__1x{n}:out:{n}x{n}:0"
    msg = forward_refusal(label, [1.0] * (2 * n))
    assert msg.startswith(E + "multi_dot chain of ") and "exceeds the replay's bounds" in msg


def test_chain_reverse_bound():
    n = 40000  # forward is cheap, reverse would evaluate the chain 80,000 times
    p = operator_program(f"linalg:multi_dot:{n}__{n}:out:scalar", 2 * n)
    reason, _, _ = blocked(p, np.ones(2 * n))
    assert reason.startswith(E + "multi_dot reverse rule of 80000 chain evaluations")


def test_decomposition_bound():
    msg = forward_refusal("linalg:svdvals:300x300:0", [1.0] * 90000)
    assert msg == (E + "svdvals 300x300 matrix exceeds the replay's decomposition bound "
                   "(min(R, C)² · max(R, C) at most 16777216)")


# -------------------------------------- cumulative effects in the scalar interpreter

@pytest.mark.parametrize("label, x, expected", [
    ("cumsum:axis:flat:shape:2x3:out:4", range(1, 7), 15.0),
    ("cumprod:axis:0:shape:2x2:out:3", [2, 3, 4, 5], 15.0),
    ("diff:n:2:axis:0:shape:4:out:1", [1, 4, 9, 16], 2.0),
])
def test_cumulative_effects_reach_their_operator(label, x, expected):
    assert forward_value(label, list(x)) == expected


def test_cumulative_refusal_in_the_scalar_interpreter():
    assert forward_refusal("cumsum:axis:0:shape:3:out:0", [1.0, 2.0]).startswith(E + "cumsum")

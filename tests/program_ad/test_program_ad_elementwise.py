"""Element-wise operations of the value-and-gradient replay: values against
NumPy, gradients against central differences of the replayed value, the
refusals of each family and agreement with the forward scalar replay."""
import json
import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.program_ad_arrays import ArrayProgram, blocked, central_difference, supported

forward = oqe.program_ad_effect_ir_interpret_forward


def uniform(lo, hi):
    return lambda rng, shape: rng.uniform(lo, hi, size=shape)


def away_from_zero(rng, shape):
    return rng.uniform(0.5, 2.0, size=shape) * rng.choice([-1.0, 1.0], size=shape)


def weighted(y, w):
    """The objective's own order: ((w0 y0 + w1 y1) + w2 y2) + ..."""
    total = None
    for yi, wi in zip(np.ravel(y), w):
        term = yi * wi
        total = term if total is None else total + term
    return total


BINARY = [
    ("add", np.add, uniform(-2, 2), uniform(-2, 2)),
    ("sub", np.subtract, uniform(-2, 2), uniform(-2, 2)),
    ("mul", np.multiply, uniform(-2, 2), uniform(-2, 2)),
    ("div", np.divide, uniform(-2, 2), away_from_zero),
    ("pow", np.power, uniform(0.5, 2.0), uniform(-1.5, 1.5)),
]
UNARY = [
    ("sin", np.sin, uniform(-3, 3)),
    ("cos", np.cos, uniform(-3, 3)),
    ("tanh", np.tanh, uniform(-2, 2)),
    ("abs", np.abs, away_from_zero),
    ("exp", np.exp, uniform(-2, 2)),
    ("expm1", np.expm1, uniform(-2, 2)),
    ("log", np.log, uniform(0.2, 3)),
    ("log1p", np.log1p, uniform(-0.8, 2)),
    ("sqrt", np.sqrt, uniform(0.2, 3)),
    ("tan", np.tan, uniform(-1.2, 1.2)),
    ("arcsin", np.arcsin, uniform(-0.9, 0.9)),
    ("arccos", np.arccos, uniform(-0.9, 0.9)),
    ("reciprocal", np.reciprocal, away_from_zero),
]
SHAPE_PAIRS = [((2, 3), (2, 3)), ((2, 3), (3,)), ((3, 1), (4,)), ((), (2, 2)), ((2, 1, 2), (1, 3, 1))]


def binary_program(label, a_shape, b_shape, w):
    p = ArrayProgram()
    a, b = p.param("a", a_shape), p.param("b", b_shape)
    out_shape = np.broadcast_shapes(a_shape, b_shape)
    y = p.op(label, [a, b], out_shape)
    p.weighted_sum(y, int(np.prod(out_shape)), w)
    return p


@pytest.mark.parametrize("a_shape,b_shape", SHAPE_PAIRS)
@pytest.mark.parametrize("label,oracle,draw_a,draw_b", BINARY, ids=[b[0] for b in BINARY])
def test_binary_value_against_numpy_and_gradient_against_differences(rng, label, oracle, draw_a, draw_b,
                                                                     a_shape, b_shape):
    a, b = draw_a(rng, a_shape), draw_b(rng, b_shape)
    out_shape = np.broadcast_shapes(a_shape, b_shape)
    w = rng.normal(size=int(np.prod(out_shape)))
    p = binary_program(label, a_shape, b_shape, w)
    x = np.concatenate([np.ravel(a), np.ravel(b)])
    r = supported(p, x)
    np.testing.assert_allclose(r["value"], weighted(oracle(a, b), w), rtol=1e-13)
    np.testing.assert_allclose(r["gradient"], central_difference(p, x), rtol=1e-6, atol=1e-7)
    assert r["parameter_targets"] == ([f"a[{i}]" for i in range(a.size)] if a_shape else ["a"]) + \
        ([f"b[{i}]" for i in range(b.size)] if b_shape else ["b"])


@pytest.mark.parametrize("shape", [(), (5,), (2, 3)])
@pytest.mark.parametrize("label,oracle,draw", UNARY, ids=[u[0] for u in UNARY])
def test_unary_value_against_numpy_and_gradient_against_differences(rng, label, oracle, draw, shape):
    x = draw(rng, shape)
    w = rng.normal(size=x.size)
    p = ArrayProgram()
    y = p.op(label, [p.param("x", shape)], shape)
    p.weighted_sum(y, x.size, w)
    r = supported(p, x)
    np.testing.assert_allclose(r["value"], weighted(oracle(x), w), rtol=1e-13)
    np.testing.assert_allclose(r["gradient"], central_difference(p, x), rtol=1e-6, atol=1e-7)


def test_broadcast_add_gives_the_row_operand_column_sums(rng):
    a, b, w = rng.normal(size=(2, 3)), rng.normal(size=3), rng.normal(size=6)
    p = binary_program("add", (2, 3), (3,), w)
    r = supported(p, np.concatenate([a.ravel(), b]))
    g = w.reshape(2, 3)
    assert r["gradient"] == list(g.ravel()) + list(g[0] + g[1])  # 0.0 + g0 + g1, bit for bit


def test_mul_of_a_value_with_itself_collects_both_contributions(rng):
    x, w = rng.normal(size=4), rng.normal(size=4)
    p = ArrayProgram()
    v = p.param("x", (4,))
    p.weighted_sum(p.op("mul", [v, v], (4,)), 4, w)
    assert supported(p, x)["gradient"] == list(w * x + w * x)


def test_scalar_named_operand_of_mul_receives_the_sum_over_entries(rng):
    m, s, w = rng.normal(size=6), 1.7, rng.normal(size=6)
    p = ArrayProgram()
    y = p.op("mul", [p.param("m", (2, 3)), p.param("s")], (2, 3))
    p.weighted_sum(y, 6, w)
    got = supported(p, np.append(m, s))["gradient"]
    assert got[:6] == list(w * s)
    assert got[6] == sum(w * m)  # contributions summed in row-major order from 0.0


def test_pow_gradient_closed_form():
    p = ArrayProgram()
    p.op("pow", [p.param("a"), p.param("b")])
    r = supported(p, [2.0, 3.0])
    assert r["value"] == 8.0 and r["gradient"] == [12.0, 8.0 * math.log(2.0)]


def test_sub_with_a_literal_second_operand():
    p = ArrayProgram()
    y = p.op("sub", [p.param("x", (2,)), "0.5"], (2,))
    p.weighted_sum(y, 2, [3.0, -1.0])
    r = supported(p, [1.0, 2.0])
    assert r["value"] == 0.5 * 3.0 + 1.5 * -1.0 and r["gradient"] == [3.0, -1.0]


def one_op(label, inputs_of, shape=(2,), x=(1.0, 2.0), out_shape=None, weights=None):
    p = ArrayProgram()
    v = p.param("x", shape)
    y = p.op(label, inputs_of(v), shape if out_shape is None else out_shape, index=7)
    size = int(np.prod(out_shape if out_shape is not None else shape))
    p.weighted_sum(y, size, weights if weights is not None else [1.0] * size)
    return p, list(x)


FORWARD_REFUSALS = [
    ("div", lambda v: [v, v], (2,), (0.0, 1.0), "division denominator must be non-zero"),
    ("div", lambda v: [v, "0"], (2,), (1.0, 2.0), "division denominator must be non-zero"),
    ("div", lambda v: [v, "-0.0"], (2,), (1.0, 2.0), "division denominator must be non-zero"),
    ("div", lambda v: [v, "1e-10"], (2,), (1e308, 1.0), "Program AD shaped value entries must be finite"),
    ("pow", lambda v: [v, "0.3333333333333333"], (1,), (-8.0,), "power result must be finite"),
    ("pow", lambda v: [v, "-1"], (1,), (0.0,), "power result must be finite"),
    ("add", lambda v: [v, "nan"], (2,), (1.0, 2.0), "Program AD shaped value entries must be finite"),
    ("mul", lambda v: ["inf", v], (2,), (1.0, 2.0), "Program AD shaped value entries must be finite"),
    ("add", lambda v: [v, v], (2,), (1e308, 1e308), "Program AD shaped value entries must be finite"),
    ("exp", lambda v: [v], (2,), (1.0, 710.0), "exp result must be finite"),
    ("expm1", lambda v: [v], (2,), (1.0, 710.0), "expm1 result must be finite"),
    ("log", lambda v: [v], (2,), (1.0, 0.0), "log input must be positive"),
    ("log", lambda v: [v], (2,), (1.0, -0.0), "log input must be positive"),
    ("sqrt", lambda v: [v], (2,), (0.0, 1.0), "sqrt input must be positive"),
    ("log1p", lambda v: [v], (2,), (-1.0, 1.0), "log1p input must be greater than -1"),
    ("tan", lambda v: [v], (1,), (math.pi / 2,), "tan input must have non-zero cosine"),
    ("arcsin", lambda v: [v], (2,), (0.0, 1.0), "arcsin input must be strictly inside (-1, 1)"),
    ("arccos", lambda v: [v], (2,), (-1.0, 0.0), "arccos input must be strictly inside (-1, 1)"),
    ("reciprocal", lambda v: [v], (2,), (1.0, -0.0), "reciprocal input must be non-zero"),
    ("reciprocal", lambda v: [v], (1,), (1e-310,), "Program AD shaped value entries must be finite"),
    ("sin", lambda v: ["nan"], (1,), (1.0,), "Program AD shaped value entries must be finite"),
    ("sqrt", lambda v: ["nan"], (1,), (1.0,), "sqrt input must be positive"),
    ("abs", lambda v: [v, v], (2,), (1.0, 2.0), "effect 7 requires one input"),
    ("add", lambda v: [v], (2,), (1.0, 2.0), "effect 7 requires two inputs"),
    ("mul", lambda v: [v, "y"], (2,), (1.0, 2.0), "operand y is neither an SSA value nor a scalar literal"),
]


@pytest.mark.parametrize("label,inputs_of,shape,x,reason", FORWARD_REFUSALS)
def test_forward_refusals(label, inputs_of, shape, x, reason):
    p, x = one_op(label, inputs_of, shape, x, out_shape=shape)
    assert blocked(p, x) == (reason, len(p.effects), 1)


def test_operands_that_cannot_broadcast():
    p = ArrayProgram()
    p.op("add", [p.param("a", (2, 3)), p.param("b", (3, 2))], (2, 3), index=4)
    assert blocked(p, np.zeros(12))[0] == "Program AD operands with shapes [2, 3] and [3, 2] cannot broadcast"


REVERSE_REFUSALS = [
    ("pow", lambda v: [v, "2"], (2,), (-2.0, 1.0), "pow gradient requires a positive base"),
    ("pow", lambda v: [v, "2"], (2,), (1.0, 0.0), "pow gradient requires a positive base"),
    ("abs", lambda v: [v], (3,), (-2.0, 0.0, 3.0), "abs gradient is undefined at zero"),
    ("log", lambda v: [v], (1,), (1e-320,), "Program AD shaped value entries must be finite"),
    ("reciprocal", lambda v: [v], (1,), (1e-160,), "Program AD shaped value entries must be finite"),
]


@pytest.mark.parametrize("label,inputs_of,shape,x,reason", REVERSE_REFUSALS)
def test_reverse_refusals_after_a_complete_forward_pass(label, inputs_of, shape, x, reason):
    p, x = one_op(label, inputs_of, shape, x)
    n = len(p.effects)
    assert blocked(p, x) == (reason, n, n)


def test_abs_reverse_refuses_a_zero_even_where_its_cotangent_is_zero():
    p, x = one_op("abs", lambda v: [v], (3,), (-2.0, 0.0, 3.0), weights=[1.0, 0.0, 1.0])
    assert blocked(p, x)[0] == "abs gradient is undefined at zero"
    # A cotangent that is zero everywhere skips the effect.
    p, x = one_op("abs", lambda v: [v], (3,), (-2.0, 0.0, 3.0), weights=[0.0, 0.0, 0.0])
    assert supported(p, x)["gradient"] == [0.0, 0.0, 0.0]


def test_abs_reverse_gives_the_sign():
    p, x = one_op("abs", lambda v: [v], (2,), (-2.0, 3.0), weights=[5.0, 7.0])
    assert supported(p, x)["gradient"] == [-5.0, 7.0]


def test_pow_of_negative_base_evaluates_forward():
    p = ArrayProgram()
    p.op("pow", [p.param("a"), "2"])
    r = blocked(p, [-2.0])
    assert r == ("pow gradient requires a positive base", 2, 2)
    doc = json.loads(p.text())
    assert json.loads(forward(json.dumps(doc), [-2.0]))["value"] == 4.0


SCALAR_CHAIN = ["sin", "cos", "tanh", "abs", "exp", "expm1", "log1p", "sqrt", "tan", "arcsin", "arccos",
                "reciprocal", "log"]


def scalar_chain_program():
    """Every element-wise operation on scalars, each result kept in range."""
    p = ArrayProgram()
    x, y = p.param("x"), p.param("y")
    t = p.op("mul", [p.op("add", [x, y]), p.op("sub", [x, "0.25"])])
    t = p.op("div", [t, p.op("pow", [y, "1.5"])])
    terms = []
    for label in SCALAR_CHAIN:
        arg = p.op("mul", [p.op("tanh", [t]), "0.5"])  # inside (-0.5, 0.5)
        if label in ("log", "sqrt"):
            arg = p.op("add", [arg, "1"])
        if label == "reciprocal":
            arg = p.op("add", [arg, "2"])
        terms.append(p.op(label, [arg]))
    total = terms[0]
    for term in terms[1:]:
        total = p.op("add", [total, term])
    return p


@pytest.mark.parametrize("x,y", [(0.3, 1.2), (-1.1, 0.7), (2.5, 3.0)])
def test_forward_interpreter_agrees_bit_for_bit_on_scalar_programs(x, y):
    p = scalar_chain_program()
    scalar = json.loads(forward(p.text(), [x, y]))
    replayed = supported(p, [x, y])
    assert scalar["supported"] and scalar["value"] == replayed["value"]
    np.testing.assert_allclose(replayed["gradient"], central_difference(p, [x, y]), rtol=1e-6)


@pytest.mark.parametrize("label,inputs,reason", [
    ("div", ["1", "-0.0"], "division denominator must be non-zero"),
    ("pow", ["0", "-1"], "power result must be finite"),
    ("exp", ["710"], "exp result must be finite"),
    ("expm1", ["710"], "expm1 result must be finite"),
    ("log", ["0"], "log input must be positive"),
    ("log1p", ["-1"], "log1p input must be greater than -1"),
    ("sqrt", ["nan"], "sqrt input must be positive"),
    ("tan", [repr(math.pi / 2)], "tan input must have non-zero cosine"),
    ("arcsin", ["-1"], "arcsin input must be strictly inside (-1, 1)"),
    ("arccos", ["1"], "arccos input must be strictly inside (-1, 1)"),
    ("reciprocal", ["0"], "reciprocal input must be non-zero"),
    ("sin", ["1", "2"], "effect 3 requires one input"),
    ("pow", ["1"], "effect 3 requires two inputs"),
])
def test_both_interpreters_refuse_alike(label, inputs, reason):
    p = ArrayProgram()
    p.param("x")
    p.op(label, inputs, index=3)
    assert blocked(p, [1.0]) == (reason, 2, 1)
    r = json.loads(forward(p.text(), [1.0]))
    assert (r["blocked_reasons"], r["supported_effect_count"]) == ([reason], 1)



FINITE = "Program AD shaped value entries must be finite"


# A two-operand rule broadcasts both operands, whatever their shapes, and the
# broadcast refuses a non-finite scalar: a literal, or a sum that overflowed.
# The forward interpreter tests results only. Its answer: a reason, or the
# value it computes.
@pytest.mark.parametrize("label,inputs,replay_reason,forward_answer", [
    ("div", ["1", "inf"], FINITE, 0.0),
    ("div", ["x", "inf"], FINITE, 0.0),
    ("div", ["2", "-inf"], FINITE, -0.0),
    ("div", ["nan", "0"], FINITE, "division denominator must be non-zero"),
    ("pow", ["nan", "2"], FINITE, "power result must be finite"),
    ("pow", ["1", "nan"], FINITE, 1.0),
    ("sub", ["inf", "x"], FINITE, "effect 3 result must be finite"),
    ("mul", ["x", "-inf"], FINITE, "effect 3 result must be finite"),
    ("div", ["1", "big"], FINITE, None),
    ("pow", ["big", "0"], FINITE, None),
])
def test_a_non_finite_scalar_operand_is_refused_by_the_broadcast(label, inputs, replay_reason, forward_answer):
    p = ArrayProgram()
    p.param("x")
    if "big" in inputs:
        p.op("sum", [p.op("broadcast_to", ["1e308"], (2,))], target="big")
    p.op(label, inputs, index=3)
    n = len(p.effects)
    assert blocked(p, [1.0]) == (replay_reason, n, n - 1)
    if forward_answer is None:
        return
    r = json.loads(forward(p.text(), [1.0]))
    if isinstance(forward_answer, str):
        assert (r["blocked_reasons"], r["supported_effect_count"]) == ([forward_answer], 1)
    else:
        assert r["supported"] and str(r["value"]) == str(forward_answer)
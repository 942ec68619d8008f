"""What the element-wise and structural rules of the value-and-gradient
replay build and charge: broadcast operands read in place (never gathered
into copies), reverse contributions summed down to each operand's shape as
they are built, bit for bit the row-major sums from 0.0, and the element
operations of the tangent's domain test and of reverse pow's logarithm,
charged before the work."""
import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from support.program_ad_arrays import ArrayProgram, blocked, supported
from support.replay_budget import operations_refusal

N = 1 << 20


def row_major_sums(shape, out_shape, terms):
    """Each element of `shape` gets 0.0 plus the terms of the output
    positions that read it, in row-major order: the reference order."""
    sums = np.zeros(shape)
    index = np.arange(int(np.prod(shape))).reshape(shape)
    source = np.broadcast_to(index, out_shape).ravel()
    for i, t in enumerate(np.ravel(terms)):
        sums.flat[source[i]] = sums.flat[source[i]] + t
    return list(sums.ravel())


def picked(p, y, weights):
    """The objective sum_i w_i y.flat[i] of the replay's own picks, whose
    cotangent at y.flat[i] is exactly w_i."""
    return p.weighted_sum(y, len(weights), weights)


# Both operands broadcast along some axis, so neither is read in its own order.
BROADCAST_PAIRS = [((2, 1, 3), (1, 4, 1)), ((3, 1), (4,)), ((1, 5), (3, 1)), ((2, 1), (2, 1, 3)), ((), (2, 3)),
                   ((2, 1, 1), (1, 3, 1))]
CONTRIBUTIONS = {
    "add": (lambda c, p, q: c * 1.0, lambda c, p, q: c * 1.0),
    "sub": (lambda c, p, q: c * 1.0, lambda c, p, q: c * -1.0),
    "mul": (lambda c, p, q: c * q, lambda c, p, q: c * p),
    "div": (lambda c, p, q: c / q, lambda c, p, q: c * (-p / (q * q))),
    "pow": (lambda c, p, q: math.pow(p, q - 1.0) * (c * q), lambda c, p, q: (c * math.pow(p, q)) * math.log(p)),
}
# The C library's pow, as the replay calls it (NumPy's own power may round
# differently).
VALUES = {"add": np.add, "sub": np.subtract, "mul": np.multiply, "div": np.divide,
          "pow": np.vectorize(math.pow, otypes=[float])}


def picked_total(values, weights):
    """The value of picked(): the products summed from the first, in order."""
    total = values[0] * weights[0]
    for k in range(1, len(weights)):
        total = total + values[k] * weights[k]
    return total


def binary_operands(rng, a_shape, b_shape):
    """A positive base (pow's gradient needs one) and a second operand of
    either sign."""
    a = rng.uniform(0.5, 2.0, size=a_shape)
    b = rng.uniform(0.5, 2.0, size=b_shape) * rng.choice([-1.0, 1.0], size=b_shape)
    return a, b


def binary_reference(label, a, b, w):
    """The value and gradient of label(a, b) picked with weights w: the
    products summed in order, each operand's contributions summed in
    row-major order from 0.0."""
    out_shape = np.broadcast_shapes(a.shape, b.shape)
    value = picked_total(VALUES[label](a, b).ravel(), w)
    pa = np.broadcast_to(a, out_shape).ravel()
    pb = np.broadcast_to(b, out_shape).ravel()
    first, second = CONTRIBUTIONS[label]
    da = [first(c, x, z) for c, x, z in zip(w, pa, pb)]
    db = [second(c, x, z) for c, x, z in zip(w, pa, pb)]
    return value, row_major_sums(a.shape, out_shape, da) + row_major_sums(b.shape, out_shape, db)


@pytest.mark.parametrize("a_shape,b_shape", BROADCAST_PAIRS)
@pytest.mark.parametrize("label", list(CONTRIBUTIONS))
def test_broadcast_operands_values_and_gradients_bit_for_bit(rng, label, a_shape, b_shape):
    a, b = binary_operands(rng, a_shape, b_shape)
    out_shape = np.broadcast_shapes(a_shape, b_shape)
    w = rng.uniform(0.5, 2.0, size=int(np.prod(out_shape)))
    p = ArrayProgram()
    y = p.op(label, [p.param("a", a_shape), p.param("b", b_shape)], out_shape)
    picked(p, y, w)
    r = supported(p, np.concatenate([np.ravel(a), np.ravel(b)]))
    value, gradient = binary_reference(label, a, b, w)
    assert r["value"] == value
    assert r["gradient"] == gradient


def test_broadcast_to_reverse_sums_the_cotangent_in_row_major_order(rng):
    a, w = rng.normal(size=(2, 1)), rng.normal(size=24)
    p = ArrayProgram()
    picked(p, p.op("broadcast_to", [p.param("a", (2, 1))], (3, 2, 4)), w)
    assert supported(p, a.ravel())["gradient"] == row_major_sums((2, 1), (3, 2, 4), w)


RANK = 64


def spread(rank, where):
    """How many axes of size one go before each of `rank` axes, and after
    the last, to make RANK axes."""
    extra = RANK - rank
    if where == "leading":
        return [extra] + [0] * rank
    if where == "trailing":
        return [0] * rank + [extra]
    ones = [extra // (rank + 1)] * (rank + 1)
    ones[-1] += extra % (rank + 1)
    return ones


def with_ones(shape, ones, keep_leading=True):
    """`shape`, aligned at the last of len(ones) - 1 output axes, with
    ones[k] axes of size one before output axis k (the last entry: after
    the last axis); without the leading ones unless `keep_leading`. An
    empty shape stays empty."""
    if not shape:
        return ()
    rank = len(ones) - 1
    padded = (1,) * (rank - len(shape)) + tuple(shape)
    out = []
    for k in range(rank):
        out += [1] * ones[k] + [padded[k]]
    out += [1] * ones[rank]
    while not keep_leading and out and out[0] == 1:
        out.pop(0)
    return tuple(out)


# Squeezed shapes, the second an operand or broadcast_to's target: one
# operand broadcast along an inner, outer or middle axis, or along two
# outer axes that a walk merges; both operands broadcast; a scalar and an
# operand of one element; broadcast_to of an operand of more than one
# element, forward and in reverse.
WALKS = [
    ("mul", (3, 4), (3, 1)),
    ("sub", (3, 4), (4,)),
    ("div", (2, 3, 4), (2, 1, 4)),
    ("add", (2, 3, 4), (1, 1, 4)),
    ("pow", (2, 3, 4), (2, 3, 1)),
    ("mul", (3, 1), (1, 4)),
    ("pow", (2, 1, 4), (1, 3, 1)),
    ("div", (), (2, 3)),
    ("sub", (1, 1), (2, 3)),
    ("broadcast_to", (3, 1), (2, 3, 4)),
    ("broadcast_to", (2, 1, 4), (2, 3, 4)),
    ("broadcast_to", (3, 4), (2, 3, 4)),
]


@pytest.mark.parametrize("where", ["leading", "trailing", "everywhere"])
@pytest.mark.parametrize("label,a_shape,b_shape", WALKS)
def test_axes_of_size_one_up_to_rank_64_leave_every_bit_as_it_is(rng, label, a_shape, b_shape, where):
    # The same elements in the same row-major order: the document over the
    # shapes with axes of size one answers bit for bit as over the
    # squeezed shapes, and both as the reference.
    out_shape = np.broadcast_shapes(a_shape, b_shape)
    if label == "broadcast_to":
        a = rng.normal(size=a_shape)
        w = rng.normal(size=int(np.prod(out_shape)))
        inputs = np.ravel(a)
        value, gradient = picked_total(np.broadcast_to(a, out_shape).ravel(), w), row_major_sums(a_shape, out_shape, w)
    else:
        a, b = binary_operands(rng, a_shape, b_shape)
        w = rng.uniform(0.5, 2.0, size=int(np.prod(out_shape)))
        inputs = np.concatenate([np.ravel(a), np.ravel(b)])
        value, gradient = binary_reference(label, a, b, w)
    ones = spread(len(out_shape), where)
    assert len(with_ones(out_shape, ones)) == RANK
    answers = []
    for a_in, b_in, out in [(a_shape, b_shape, out_shape),
                            (with_ones(a_shape, ones), with_ones(b_shape, ones, keep_leading=False),
                             with_ones(out_shape, ones))]:
        p = ArrayProgram()
        if label == "broadcast_to":
            y = p.op(label, [p.param("a", a_in)], out)
        else:
            y = p.op(label, [p.param("a", a_in), p.param("b", b_in)], out)
        picked(p, y, w)
        r = supported(p, inputs)
        answers.append([r["value"].hex()] + [g.hex() for g in r["gradient"]])
    assert answers[1] == answers[0]
    assert answers[0] == [value.hex()] + [g.hex() for g in gradient]


@pytest.mark.parametrize("shape", [(), (5,), (3, 4), (2, 3, 1, 4), (1, 3, 2)])
def test_transpose_moves_values_and_cotangents_bit_for_bit(rng, shape):
    a, w = rng.normal(size=shape), rng.normal(size=int(np.prod(shape)))
    p = ArrayProgram()
    picked(p, p.op("transpose", [p.param("a", shape)], shape[::-1]), w)
    r = supported(p, np.ravel(a))
    y = np.transpose(a).ravel()
    total = y[0] * w[0]
    for k in range(1, w.size):
        total = total + y[k] * w[k]
    assert r["value"] == total
    assert r["gradient"] == list(np.transpose(w.reshape(shape[::-1])).ravel())


def test_an_operand_named_twice_takes_both_contributions_in_order(rng):
    a, w = rng.uniform(0.5, 2.0, size=(3, 1)), rng.uniform(0.5, 2.0, size=12)
    p = ArrayProgram()
    v = p.param("a", (3, 1))
    picked(p, p.op("pow", [v, p.op("transpose", [v], (1, 3))], (3, 3)), w[:9])
    r = supported(p, a.ravel())
    pa = np.broadcast_to(a, (3, 3)).ravel()
    pb = np.broadcast_to(a.T, (3, 3)).ravel()
    first, second = CONTRIBUTIONS["pow"]
    base = row_major_sums((3, 1), (3, 3), [first(c, x, z) for c, x, z in zip(w, pa, pb)])
    exponent = row_major_sums((1, 3), (3, 3), [second(c, x, z) for c, x, z in zip(w, pa, pb)])
    # The base's contribution reaches `a` first; the exponent's comes back
    # through the transpose and is added to it.
    assert r["gradient"] == [(e + 0.0) + b for b, e in zip(base, exponent)]


def test_tan_gradient_takes_one_cosine_per_element(rng):
    x, w = rng.uniform(-1.4, 1.4, size=5), rng.normal(size=5)
    p = ArrayProgram()
    picked(p, p.op("tan", [p.param("x", (5,))], (5,)), w)
    assert supported(p, x)["gradient"] == [c * (1.0 / (math.cos(v) * math.cos(v))) for c, v in zip(w, x)]


# The address space is capped a few hundred MiB above what the interpreter
# already holds: room for the N x N product (and, in reverse, its adjoint
# and one temporary of its size), not for copies of both operands
# broadcast to N x N.
OUTER_PRODUCT = textwrap.dedent("""
    import json, resource, sys
    import orvane_quantum_engine as oqe
    from support.program_ad_arrays import ArrayProgram

    n, reverse, room = int(sys.argv[1]), sys.argv[2] == "reverse", int(sys.argv[3])
    p = ArrayProgram()
    a = p.param("a")
    m = p.op("mul", [p.op("broadcast_to", [a], (n, 1)), p.op("broadcast_to", [a], (1, n))], (n, n))
    p.op(f"index_map:s{n * n - 1}", [m]) if reverse else p.op("add", [a, a])
    text = p.text()
    size = next(int(line.split()[1]) << 10 for line in open("/proc/self/status")
                if line.startswith("VmSize"))
    cap = size + (room << 20)
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    r = json.loads(oqe.program_ad_effect_ir_interpret_value_and_gradient(text, [1.5]))
    print(r["supported"], r["value"], r["gradient"])
""")


@pytest.mark.skipif(os.environ.get("OQE_SANITIZED") == "1",
                    reason="the sanitizer reserves address space of its own")
@pytest.mark.parametrize("n,direction,room,expected", [
    (7000, "forward", 640, "True 3.0 [2.0]"),     # 374 MiB product; copies would add 748 MiB
    (4000, "reverse", 560, "True 2.25 [3.0]"),    # 366 MiB at most; copies would add 366 MiB
])
def test_broadcast_operands_are_not_copied(n, direction, room, expected):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    res = subprocess.run([sys.executable, "-c", OUTER_PRODUCT, str(n), direction, str(room)],
                         capture_output=True, text=True, timeout=120, env=env)
    assert res.returncode == 0, res.stderr[-2000:]
    assert res.stdout.strip() == expected


def fan(label, sums, reverse=False, literals=()):
    """a; v = broadcast_to(a, [2^20]); `sums` sums of v, each N + 1
    operations and one element; then label(v, *literals), either dead (the
    objective is a + a) or picked at element 0 as the objective."""
    p = ArrayProgram()
    a = p.param("a")
    v = p.op("broadcast_to", [a], (N,))
    for _ in range(sums):
        p.op("sum", [v])
    y = p.op(label, [v, *literals], (N,))
    p.op("index_map:s0", [y]) if reverse else p.op("add", [a, a])
    return p


# Before `label`: 1 (the parameter) + N + 1 (the broadcast) + sums (N + 1);
# `label` reads and writes N elements (2N), and the tangent's domain test
# reads them once more (N), whatever the arguments.
@pytest.mark.parametrize("label,x,sums,total", [
    ("tan", 0.5, 92, 96 * N + 94),
    ("tan", 1e300, 92, 96 * N + 94),
])
def test_forward_charges_the_tangent_domain_test(label, x, sums, total):
    p = fan(label, sums)
    assert blocked(p, [x]) == (operations_refusal(sums + 2, total), sums + 4, sums + 2)


@pytest.mark.parametrize("label,x,sums", [
    ("sin", 0.5, 92), ("cos", 16777216.0, 92), ("sin", -16777216.0, 92), ("tanh", 1e300, 92),
    ("sin", 1e300, 92), ("cos", -1e300, 92), ("tan", 1e300, 91),
])
def test_ordinary_and_large_arguments_cost_the_same(label, x, sums):
    assert supported(fan(label, sums), [x])["value"] == x + x


# Forward: 1 + (N + 1) + sums (N + 1) + label (2N; the tangent 3N) + the
# pick (N + 1). Reverse: the pick (N + 1), then label: 2N.
@pytest.mark.parametrize("label,sums,total", [
    ("sin", 89, 96 * N + 93),
    ("cos", 89, 96 * N + 93),
    ("tan", 88, 96 * N + 92),
])
def test_reverse_trigonometric_rules_charge_one_pass_each_way(label, sums, total):
    assert blocked(fan(label, sums, reverse=True), [1e300]) == (operations_refusal(sums + 2, total), sums + 4, sums + 4)
    assert supported(fan(label, sums - 2, reverse=True), [0.5])


def test_reverse_pow_charges_its_second_call():
    # Forward: 1 + (N + 1) + 88 (N + 1) + pow (2N + 1) + the pick (N + 1).
    # Reverse: the pick (N + 1), then pow: 2N + 1, and N for the logarithm
    # beside the power in each element.
    total = 96 * N + 94
    assert blocked(fan("pow", 88, reverse=True, literals=["2"]), [1.5]) == (operations_refusal(90, total), 92, 92)

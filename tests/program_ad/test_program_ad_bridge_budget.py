"""What the compact operator bridges charge to the replay's budget, forward
and in reverse. The driver charges every compact effect its operands and its
one result; signal, stencil and interpolation charge the work beyond that
(a convolution's multiply-adds, a stencil's coordinates, an interpolation's
search of its knots) before they do it, and in reverse also the contribution
list they build. Matrix powers of a·I, charged n³ multiply-adds per product,
spend or expose the rest of the budget; the charges are restated here per
effect in the order the replay spends them."""

import pytest

from support.program_ad_arrays import ArrayProgram
from support.replay_budget import OPERATIONS, PER_INPUT, refusal, run


def power(p, a, n, k):
    """a·I of n x n to the power k, and its charges: the driver's for the
    n² operands and the result, then the rule's n³ multiply-adds per product."""
    operands = [a if r == c else "0" for r in range(n) for c in range(n)]
    return p.op(f"linalg:matrix_power:{n}x{n}:power:{k}:0:0", operands), [n * n + 1, n ** 3 * k]


# (label, operands over the parameter "a" (= 1.0) and literals, the rule's
# own operations forward, and in reverse besides the contribution list).
# signal: a multiply-add per term of the output; twice that in reverse.
# stencil: the coordinate and up to three terms' flat indices over every
# axis, three multiply-adds; in reverse also the finiteness pass over the list.
# interpolation: every knot, the bisection's steps (the bit width of G - 1)
# and two multiply-adds; in reverse three.
CASES = [
    # Full index 3 of sizes 5 and 3: left indices 1..3.
    ("signal:convolve:left:5:right:3:mode:full:out:3", ["a"] * 8, 3, 6),
    # Same mode of sizes 2 and 4: offset 0, left indices 0..1.
    ("signal:correlate:left:2:right:4:mode:same:out:1", ["a"] * 6, 2, 4),
    ("signal:convolve:left:1:right:1:mode:valid:out:0", ["a", "2.5"], 1, 2),
    ("stencil:gradient:shape:2x3x1:axis:1:edge:2:spacing:scalar=0.5:out:3", ["a"] * 6, 4 * 3 + 3, 4 * 3 + 3 + 6),
    ("stencil:gradient:shape:4:axis:0:edge:1:spacing:coordinates=0,1,3,4:out:1", ["a", "2", "a", "5"], 4 + 3, 4 + 3 + 4),
    ("interpolation:interp:samples:2:grid:0,1,2,3,4:left:none:right:none:out:0", ["2.5", "a"] + ["a"] * 5,
     5 + 3 + 2, 5 + 3 + 3),
    ("interpolation:interp:samples:1:grid:0,1:left:7:right:none:out:0", ["-0.5", "a", "a"], 2 + 1 + 2, 2 + 1 + 3),
    # Operators of fixed work: the driver's charge is theirs.
    ("linalg:eig:eigenvector:2x2:0:1", ["a", "0.5", "-0.25", "3"], 0, None),
    ("linalg:eigh:eigenvalue:2x2:U:1", ["a", "0.5", "0.5", "3"], 0, None),
    ("linalg:eigvals:2x2:0", ["a", "0.5", "-0.25", "3"], 0, None),
    ("linalg:eigvalsh:1", ["a", "0.5", "0.5", "3"], 0, None),
    ("linalg:diag:9223372036854775807:offset:-9223372036854775807:construct:5", ["a"], 0, None),
    ("linalg:diagflat:4294967295x4294967297:offset:9:construct:7", ["a"], 0, None),
]


@pytest.mark.parametrize("mode", ["forward", "value_and_gradient"])
@pytest.mark.parametrize("label,operands,forward,reverse", CASES)
def test_forward_charge_of_a_compact_effect(mode, label, operands, forward, reverse):
    # A power of 2^27 multiply-adds after the effect is refused before any,
    # and its refusal shows everything spent so far.
    p = ArrayProgram()
    a = p.param("a")
    p.op(label, operands)
    _, spent = power(p, a, 2, 1 << 24)
    charges = [(0, 1), (1, len(operands) + 1), (1, forward), (2, spent[0]), (2, spent[1])]
    r = run(mode, p, [1.0])
    assert r["blocked_reasons"] == [refusal(charges, 1)]
    assert (r["effect_count"], r["supported_effect_count"]) == (3, 2)


def spent_to_the_bound(label, operands, forward, reverse, spare):
    """Powers no objective reads (no reverse rule runs for them) taking what
    the compact effect leaves of the budget (and `spare` more), then the
    compact effect as the objective; the charges forward and in reverse."""
    n = len(operands)
    effect = [(3, n + 1), (3, forward), (3, n + 1), (3, n + reverse)]
    left = OPERATIONS + PER_INPUT + spare - 1 - (16 * 16 + 1) - 2 - sum(c for _, c in effect)
    p = ArrayProgram()
    a = p.param("a")
    _, bulk = power(p, a, 16, (left - 1) // 16 ** 3)
    _, last = power(p, a, 1, left - bulk[1])
    p.op(label, operands)
    charges = [(0, 1), (1, bulk[0]), (1, bulk[1]), (2, last[0]), (2, last[1])] + effect
    assert sum(c for _, c in charges) == OPERATIONS + PER_INPUT + spare
    return p, charges


@pytest.mark.parametrize("spare", [0, 1])
@pytest.mark.parametrize("label,operands,forward,reverse", [c for c in CASES if c[3] is not None])
def test_reverse_charge_spends_up_to_the_bound(label, operands, forward, reverse, spare):
    # The reverse rule's own charge is the one that crosses the bound.
    p, charges = spent_to_the_bound(label, operands, forward, reverse, spare)
    r = run("value_and_gradient", p, [1.0])
    if spare == 0:
        assert r["supported"], r["blocked_reasons"]
    else:
        assert r["blocked_reasons"] == [refusal(charges, 1)] and refusal(charges, 1).startswith("effect 3 ")
        assert (r["effect_count"], r["supported_effect_count"]) == (4, 4)


@pytest.mark.parametrize("label,operands,reason", [
    # A source the operator refuses is charged nothing of its own: the
    # operator's message stands, whatever its label's sizes.
    ("signal:convolve:left:4611686018427387904:right:4611686018427387904:mode:full:out:4611686018427387903",
     ["a", "a"], "effect 1 signal convolve expects 9223372036854775808 inputs, got 2"),
    ("signal:convolve:left:2:right:2:mode:valid:out:1", ["a"] * 4,
     "effect 1 signal convolve mode valid output index 1 is outside output size 1"),
    ("stencil:gradient:shape:" + "x".join(["1"] * 500 + ["2"]) + ":axis:501:edge:1:spacing:scalar=1:out:0",
     ["a", "a"], "effect 1 stencil gradient axis is outside source rank"),
    ("stencil:gradient:shape:2x2:axis:0:edge:1:spacing:scalar=1:out:4", ["a"] * 4,
     "effect 1 stencil gradient output index is outside source shape"),
    ("interpolation:interp:samples:3:grid:0,1,2:left:none:right:none:out:1", ["0.5"] * 5,
     "effect 1 interpolation expects 6 inputs, got 5"),
    ("interpolation:interp:samples:1:grid:0,1,2:left:none:right:none:out:0", ["1", "a", "a", "a"],
     "effect 1 interpolation samples must avoid grid knots"),
])
@pytest.mark.parametrize("mode", ["forward", "value_and_gradient"])
def test_refusals_of_the_operators_keep_their_messages(mode, label, operands, reason):
    p = ArrayProgram()
    p.param("a")
    p.op(label, operands)
    r = run(mode, p, [1.0])
    assert r["blocked_reasons"] == [reason]

"""The budget of one replay, forward and reverse together. Documents of a few
hundred bytes that bought seconds and gigabytes effect by effect are refused
before the work, naming the effect and the bound; a document that spends the
whole budget still runs. The accounting is restated here as a list of charges
per effect, in the order the replay spends them."""
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from support import program_ad_budget_documents as documents
from support.program_ad_arrays import ArrayProgram
from support.replay_budget import OPERATIONS, PER_INPUT, refusal, run

POWER = documents.POWER


def transposed_broadcast():
    # 1.4 KB: the transpose works out every coordinate over all 64 axes.
    return documents.transposed_broadcast(), [(0, 1), (1, 1 + (1 << 26)), (2, 64 * (2 << 26))]


def one_power():
    # 605 bytes: forward |k| products; in reverse 6|k| (a product, two more,
    # two transposes and a sum per stored power), after the rule's own two.
    return documents.one_power(), [(0, 1), (1, 2), (1, 1 << 26), (1, 2), (1, 6 << 26)]


def power_copies():
    return documents.power_copies(), [(0, 1), (1, 2), (1, 1 << 26), (2, 2), (2, 1 << 26)]


def sums_of_a_broadcast():
    return documents.sums_of_a_broadcast(), [(0, 1), (1, 1 + (1 << 26)), (2, 1 + (1 << 26))]


def median_of_a_sum():
    # An order statistic sorts: log2 of the group size per element. The
    # sum of a row and a column walks both axes of each coordinate.
    p = ArrayProgram()
    x, y = p.param("x", (1 << 12,)), p.param("y", (1 << 11, 1))
    p.op("median", [p.op("add", [x, y], (1 << 11, 1 << 12))])
    return p, [(0, 1 << 12), (1, 1 << 11), (2, 2 * ((1 << 12) + (1 << 11) + (1 << 23))), (3, 23 * ((1 << 23) + 1))]


@pytest.mark.parametrize("mode,build,effects,done", [
    ("value_and_gradient", transposed_broadcast, 4, 2),
    ("value_and_gradient", one_power, 2, 2),
    ("forward", power_copies, 9, 2),
    ("value_and_gradient", power_copies, 9, 2),
    ("value_and_gradient", sums_of_a_broadcast, 17, 2),
    ("value_and_gradient", median_of_a_sum, 4, 3),
])
def test_documents_that_buy_unbounded_work_are_refused_before_it(mode, build, effects, done):
    program, charges = build()
    n_inputs = sum(c for effect, c in charges if program.effects[effect]["kind"] == "parameter")
    r = run(mode, program, [1.0] * n_inputs)
    assert not r["supported"] and r["value"] is None
    assert r["blocked_reasons"] == [refusal(charges, n_inputs)]
    assert (r["effect_count"], r["supported_effect_count"]) == (effects, done)


def test_the_forward_replay_of_one_power_stays_within_the_budget():
    program, _ = one_power()
    r = run("forward", program, [1.0])
    assert r["supported"] and r["value"] == 1.0


def power_then(k, n):
    """A power no objective reads (no reverse rule runs), then the sum of a
    broadcast of n elements; its charges forward and in reverse."""
    p = ArrayProgram()
    a = p.param("a")
    p.op(POWER.format(k), [a])
    p.op("sum", [p.op("broadcast_to", [a], [n])])
    charges = [(0, 1), (1, 2), (1, k), (2, 1 + n), (3, n + 1), (3, n + 1), (2, n + 1)]
    return p, charges


@pytest.mark.parametrize("spare", [0, 1])
def test_a_document_that_spends_the_whole_budget_runs_and_one_more_element_is_refused(spare):
    # Forward and reverse draw on the one budget: the reverse sweep of the
    # broadcast is the charge that crosses it.
    k = 1 << 26
    n = (OPERATIONS + PER_INPUT - (k + 7)) // 4 + spare
    program, charges = power_then(k, n)
    assert sum(c for _, c in charges) <= OPERATIONS + PER_INPUT or spare
    r = run("value_and_gradient", program, [0.5])
    if spare == 0:
        assert r["supported"] and r["value"] == 0.5 * n and r["gradient"] == [float(n)]
    else:
        assert r["blocked_reasons"] == [refusal(charges, 1)] and refusal(charges, 1).startswith("effect 2 ")
        assert (r["effect_count"], r["supported_effect_count"]) == (4, 4)


@pytest.mark.parametrize("spare", [0, 1])
def test_the_forward_replay_spends_up_to_its_bound(spare):
    p = ArrayProgram()
    a = p.param("a")
    p.op(POWER.format(1 << 26), [a])
    last = OPERATIONS + PER_INPUT - (1 << 26) - 5 + spare
    p.op(POWER.format(last), [a])
    r = run("forward", p, [1.0])
    charges = [(0, 1), (1, 2), (1, 1 << 26), (2, 2), (2, last)]
    if spare == 0:
        assert r["supported"] and r["value"] == 1.0
    else:
        assert r["blocked_reasons"] == [refusal(charges, 1)]
        assert (r["effect_count"], r["supported_effect_count"]) == (3, 2)


def outer_product(n, declared):
    """x = a broadcast to [n, 1], y to [1, n], then x * y into a target that
    `declared` declares (None: not at all); the objective reads only a."""
    p = ArrayProgram()
    a = p.param("a")
    x, y = p.op("broadcast_to", [a], (n, 1)), p.op("broadcast_to", [a], (1, n))
    p.op("mul", [x, y], declared)
    p.op("add", [a, a])
    # the product walks both axes of its n² coordinates
    return p, [(0, 1), (1, 1 + n), (2, 1 + n), (3, 2 * (2 * n + n * n))]


def function_chain(n, k, declared):
    """k tan effects in a row over a broadcast of n elements, their targets
    declared with `declared` (None: not at all); the objective reads only a."""
    p = ArrayProgram()
    a = p.param("a")
    t = p.op("broadcast_to", [a], (n,))
    for _ in range(k):
        t = p.op("tan", [t], declared)
    p.op("add", [a, a])
    # each tangent reads its operand twice (its domain test is a cosine)
    # and writes its value
    return p, [(0, 1), (1, 1 + n)] + [(2 + j, 3 * n) for j in range(k)]


@pytest.mark.parametrize("build,declared", [
    (lambda d: outer_product(11584, d), None),
    (lambda d: outer_product(11584, d), (1,)),
    (lambda d: outer_product(11584, d), (11584, 11584)),
    (lambda d: function_chain(1 << 20, 60, d), None),
    (lambda d: function_chain(1 << 20, 60, d), ()),
    (lambda d: function_chain(1 << 20, 60, d), (1 << 20,)),
])
def test_element_wise_effects_are_charged_for_the_value_they_build_whatever_the_target_declares(build, declared):
    program, charges = build(declared)
    r = run("value_and_gradient", program, [0.5])
    expected = refusal(charges, 1)
    assert expected is not None
    effect = int(expected.split()[1])
    assert r["blocked_reasons"] == [expected]
    assert (r["effect_count"], r["supported_effect_count"]) == (len(program.effects), effect)


def test_a_chain_of_element_wise_functions_within_the_budget_runs():
    program, charges = function_chain(1 << 20, 31, None)
    assert refusal(charges + [(33, 3)], 1) is None
    r = run("value_and_gradient", program, [0.5])
    assert r["supported"] and r["value"] == 1.0 and r["gradient"] == [2.0]


def product_with_its_operand(rank, m=1 << 17):
    """a of shape [2] + [1] * (rank - 2) broadcast to [m, 2] + [1] *
    (rank - 2), times a, summed: the broadcast and the product, forward and
    in reverse, are charged one operation per axis of every coordinate."""
    p = ArrayProgram()
    a = p.param("a", [2] + [1] * (rank - 2))
    shape = [m, 2] + [1] * (rank - 2)
    p.op("sum", [p.op("mul", [p.op("broadcast_to", [a], shape), a], shape)])
    walk = rank * (2 * m + 2)
    product = rank * (4 * m + 2)
    charges = [(0, 2), (1, walk), (2, product), (3, 2 * m + 1), (3, 2 * m + 1), (2, product), (1, walk)]
    return p, [1.0, 1.0], charges, {"value": 2.0 * m, "gradient": [2.0 * m, 2.0 * m]}


def zero_product(n, rank):
    """The sum of a broadcast times 0.0: one operation per element however
    many axes of size one the shape has; its broadcast's reverse rule, whose
    cotangent is zero, does not run."""
    p = documents.zero_product(n, rank)
    charges = [(0, 1), (1, n + 1), (2, 2 * n + 1), (3, n + 1), (3, n + 1), (2, 2 * n + 1)]
    return p, [0.5], charges, {"value": 0.0, "gradient": [0.0]}


@pytest.mark.parametrize("build", [
    lambda: product_with_its_operand(63),
    lambda: product_with_its_operand(64),
    lambda: zero_product(14380472, 64),
    lambda: zero_product(14380473, 64),
    lambda: zero_product(14380473, 1),
], ids=["product rank 63", "product rank 64", "zero product rank 64", "zero product rank 64, n + 1",
        "zero product rank 1, n + 1"])
def test_documents_over_axes_of_size_one_spend_the_budget_as_stated(build):
    program, inputs, charges, answer = build()
    r = run("value_and_gradient", program, inputs)
    expected = refusal(charges, len(inputs))
    if expected is None:
        assert r["supported"] and {"value": r["value"], "gradient": r["gradient"]} == answer
    else:
        assert r["blocked_reasons"] == [expected]
        assert (r["effect_count"], r["supported_effect_count"]) == (len(program.effects), len(program.effects))


def written(label):
    """The bytes of a label as the result's JSON writes it."""
    return len(json.dumps(label, ensure_ascii=False).encode()) - 2


def labelled_sum(name, n):
    p = ArrayProgram()
    p.op("sum", [p.param(name, (n,))])
    labels = [f"{name}[{i}]" for i in range(n)]
    # each input pays for 16 bytes of its label
    return p, labels, [(0, n + sum(max(0, written(label) - PER_INPUT) for label in labels)), (1, n + 1)]


# Quotes, control bytes (written as \u00xx) and an astral character.
ESCAPED = 'w"\x01\\\U0001F600'


@pytest.mark.parametrize("name,n", [
    ("w", 12), ("x" * 13, 12), (ESCAPED + "x" * 10, 1200), (ESCAPED + "x" * 20999, 4700),
])
def test_gradient_labels_within_the_budget_are_written_in_full(name, n):
    program, labels, charges = labelled_sum(name, n)
    assert refusal(charges, n) is None
    r = run("value_and_gradient", program, range(n))
    assert r["supported"] and r["parameter_targets"] == labels and r["gradient"] == [1.0] * n


@pytest.mark.parametrize("name,n", [(ESCAPED + "x" * 20999, 20000), ("x" * 40000, 2600)])
def test_gradient_labels_beyond_the_budget_are_refused_at_their_parameter(name, n):
    program, _, charges = labelled_sum(name, n)
    r = run("value_and_gradient", program, range(n))
    assert r["blocked_reasons"] == [refusal(charges, n)]
    assert (r["effect_count"], r["supported_effect_count"]) == (2, 0)


UNARY = ["sin", "cos", "tanh", "abs", "exp", "expm1", "log", "log1p", "sqrt", "tan", "arcsin", "arccos",
         "reciprocal"]
HUGE = (1 << 31, 1 << 31)
JUST_PAST = ((1 << 27) + 7,)


# A rule's own checks that need nothing built (operand counts and names,
# shapes, metadata, labels) come before the budget's refusal of the value it
# would build. x is a parameter of shape [2, 3]; the target is declared far
# beyond the element bound, or just past it.
@pytest.mark.parametrize("label,inputs,declared,reason", [
    *[(u, [], HUGE, "effect 1 requires one input") for u in UNARY],
    ("exp", ["nope"], HUGE, "operand nope is neither an SSA value nor a scalar literal"),
    ("reshape", ["x"], HUGE,
     "Program AD shaped value [2147483648, 2147483648] requires 4611686018427387904 values, got 6"),
    ("reshape", ["x"], JUST_PAST, "Program AD shaped value [134217735] requires 134217735 values, got 6"),
    ("ravel", ["x"], HUGE, "effect 1 ravel target must be rank-1"),
    ("transpose", ["x"], HUGE,
     "Program AD transpose from shape [2, 3] requires target shape [3, 2], got [2147483648, 2147483648]"),
    ("index_map:s0", ["x"], HUGE, "effect 1 index_map target size must be 4611686018427387904, got 1 source-map entries"),
    ("sum", ["x"], HUGE, "effect 1 sum non-scalar target requires static axis metadata sum:axis:<int>"),
    ("mean:axis:1", ["x"], JUST_PAST, "effect 1 mean axis reduction target shape must be [2], got [134217735]"),
    ("prod:axis:0", ["x"], HUGE, "effect 1 prod axis reduction target shape must be [3], got [2147483648, 2147483648]"),
    ("var:axis:0", ["x"], HUGE, "effect 1 var axis reduction target shape must be [3], got [2147483648, 2147483648]"),
    ("std", ["x"], HUGE, "effect 1 std non-scalar target requires static axis metadata std:axis:<int>"),
    ("median:axis:0", ["x"], HUGE,
     "effect 1 median axis reduction target shape must be [3], got [2147483648, 2147483648]"),
    ("trapezoid", ["x"], HUGE, "effect 1 trapezoid target shape must be [2], got [2147483648, 2147483648]"),
])
def test_a_rules_own_checks_come_before_the_room_for_its_value(label, inputs, declared, reason):
    p = ArrayProgram()
    p.param("x", (2, 3))
    p.op(label, inputs, declared)
    r = run("value_and_gradient", p, [0.5] * 6)
    assert (r["blocked_reasons"], r["supported_effect_count"]) == ([reason], 1)


@pytest.mark.parametrize("label,count", [
    ("linalg:det:466x466", 466 * 466),
    ("linalg:inv:370x370:0:0", 370 * 370),
    ("linalg:solve:370x370:rhs:370:0", 370 * 370 + 370),
])
@pytest.mark.parametrize("mode", ["forward", "value_and_gradient"])
def test_the_scalar_linear_algebra_reads_its_operands_before_it_charges_its_elimination(mode, label, count):
    # The elimination alone would pass the budget (466³ multiply-adds) or
    # fill the room.
    p = ArrayProgram()
    p.op(label, ["nope"] + ["1"] * (count - 1))
    r = run(mode, p, [])
    assert r["blocked_reasons"] == ["operand nope is neither an SSA value nor a scalar literal"]


def near_the_element_bound(label, inputs, declared):
    """x of shape [2, 3], s and t scalars, then values that leave room for
    one more element (a parameter of 2.4 M inputs buys the operations of
    holding them), then the effect."""
    p = ArrayProgram()
    for name, shape in (("x", (2, 3)), ("s", ()), ("t", ())):
        p.param(name, shape)
    n = 2_400_000
    p.param("p", (n,))
    p.op("broadcast_to", ["1"], ((1 << 27) - 1,))
    p.op(label, inputs, declared, index=9)
    return p, [0.5] * (8 + n)


# Near the element bound, the checks that would come during the work (the
# correction against the group size, the grid's widths, a source index) come
# before the room as well, and so do a compact operator's operands and label.
@pytest.mark.parametrize("label,inputs,declared,reason", [
    ("sum:axis:0", ["x"], (3,), "effect 9 would bring the replay's array values to 136617738 elements, "
                                "beyond the bound of 136617736"),
    ("sum:ax:1", ["x"], (3,), "sum operation requires static axis metadata sum:axis:<int>"),
    ("var:axis:0:ddof:3", ["x"], (3,), "effect 9 var correction must be less than reduction group size 2, got 3"),
    ("trapezoid:x:0,1e308,-1e308", ["x"], (2,), "effect 9 trapezoid segment width must be finite"),
    ("index_map:s0,s9", ["x"], (2,), "effect 9 index_map source index 9 is outside source size 6"),
    ("sqrt", ["nope"], (2, 3), "operand nope is neither an SSA value nor a scalar literal"),
    ("signal:convolve:left:1:right:1:mode:Full:out:0", ["s", "t"], (), "effect 9 signal convolve mode Full is unsupported"),
    ("linalg:eigvalsh:0", ["s", "nope", "s", "t"], (), "operand nope is neither an SSA value nor a scalar literal"),
    ("linalg:multi_dot:1x1__2x1:out:1x1:0", ["s", "t"], (),
     "effect 9 multi_dot input count must match flattened operand shapes (expected 3, got 2)"),
])
def test_near_the_element_bound_a_rules_own_checks_still_come_first(label, inputs, declared, reason):
    program, inputs_ = near_the_element_bound(label, inputs, declared)
    r = run("value_and_gradient", program, inputs_)
    assert (r["blocked_reasons"], r["supported_effect_count"]) == ([reason], 5)


@pytest.mark.parametrize("label,reason", [
    ("var:axis:0", "effect 3 would bring the replay's element operations to 100663395, beyond the bound of 100663392"),
    ("var:axis:0:ddof:3", "effect 3 var correction must be less than reduction group size 2, got 3"),
])
def test_near_the_operation_bound_the_correction_comes_before_the_second_pass(label, reason):
    # Two powers leave 3 operations after the variance's read: its second
    # pass over the 6 elements would pass the bound.
    p = ArrayProgram()
    p.param("x", (2, 3))
    p.op(POWER.format(1 << 26), ["1.0"])
    p.op(POWER.format(OPERATIONS + 6 * PER_INPUT - (1 << 26) - 6 - 2 - 2 - 9 - 3), ["1.0"])
    p.op(label, ["x"], (3,))
    r = run("value_and_gradient", p, [0.5] * 6)
    assert (r["blocked_reasons"], r["supported_effect_count"]) == ([reason], 3)


@pytest.mark.parametrize("spare,reason", [
    (15, "effect 3 would bring the replay's element operations to 100663329, beyond the bound of 100663328"),
    (16, "pow gradient requires a positive base"),
])
def test_near_the_operation_bound_the_reverse_pow_tests_its_base_before_its_logarithms(spare, reason):
    # Two powers leave `spare` operations for the reverse sweep: the sum's,
    # then the pow's reads, then its pass of logarithms over 2 elements.
    p = ArrayProgram()
    x = p.param("x", (2,))
    p.op(POWER.format(1 << 26), ["1.0"])
    p.op(POWER.format(OPERATIONS + 2 * PER_INPUT - (1 << 26) - 6 - spare), ["1.0"])
    p.op("sum", [p.op("pow", [x, "2"], (2,))])
    r = run("value_and_gradient", p, [-2.0, 1.5])
    assert (r["blocked_reasons"], r["supported_effect_count"]) == ([reason], 5)


# A parameter of 2^23 elements, given as a NumPy array, replayed in a child
# whose address space is capped 768 MiB above its start: its labels are written
# into the result as it is written, so the call needs a few times the
# result's length (141 M characters), and a replay refused at its next
# effect little beyond the copies of its inputs.
LABELS_CHILD = textwrap.dedent("""
    import json, resource, sys
    sys.path.insert(0, {tests!r})
    import numpy as np
    import orvane_quantum_engine as oqe
    from support.program_ad_arrays import ArrayProgram
    n = 1 << 23
    p = ArrayProgram()
    p.op("sum", [p.param("w", (n,))])
    if {refused}:
        p.op("broadcast_to", ["1.5"], (1 << 27,))
    text, x = p.text(), np.full(n, 0.5)
    if {cap}:
        size = next(int(line.split()[1]) << 10 for line in open("/proc/self/status")
                    if line.startswith("VmSize"))
        resource.setrlimit(resource.RLIMIT_AS, (size + (768 << 20), resource.RLIM_INFINITY))
    out = oqe.program_ad_effect_ir_interpret_value_and_gradient(text, x)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY,) * 2)  # for the check's own lists
    r = json.loads(out)
    del out
    labels = r["parameter_targets"]
    print(json.dumps({{"supported": r["supported"], "value": r["value"], "blocked": r["blocked_reasons"],
                      "count": len(labels), "ends": labels[:2] + labels[-1:],
                      "ones": r["gradient"] == [1.0] * len(labels)}}))
""")


@pytest.mark.parametrize("refused,expected", [
    (False, {"supported": True, "value": 0.5 * (1 << 23), "blocked": [], "count": 1 << 23,
             "ends": ["w[0]", "w[1]", f"w[{(1 << 23) - 1}]"], "ones": True}),
    (True, {"supported": False, "value": None, "count": 0, "ends": [], "ones": True,
            "blocked": ["effect 2 would bring the replay's array values to "
                        f"{(1 << 23) + 1 + (1 << 27)} elements, beyond the bound of "
                        f"{(1 << 27) + (1 << 23)}"]}),
])
def test_a_parameter_of_many_elements_holds_no_label_per_element(refused, expected):
    code = LABELS_CHILD.format(tests=str(pathlib.Path(__file__).resolve().parent.parent), refused=refused,
                               cap=os.environ.get("OQE_SANITIZED") != "1")
    res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr[-2000:]
    assert json.loads(res.stdout) == expected

"""The budget of one replay, forward and reverse together. Documents of a few
hundred bytes that bought seconds and gigabytes effect by effect are refused
before the work, naming the effect and the bound; a document that spends the
whole budget still runs. The accounting is restated here as a list of charges
per effect, in the order the replay spends them."""
import json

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

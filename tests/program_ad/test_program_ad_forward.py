"""Forward scalar replay of Program AD effect IR documents, with its
admission rules and fail-closed results."""
import json
import math

import pytest
from hypothesis import given, settings, strategies as st

import orvane_quantum_engine as oqe
from support.program_ad_documents import (FORWARD_CLAIM as CLAIM, alias, double_form, effect, op, param, phi,
                                          program, region)

forward = oqe.program_ad_effect_ir_interpret_forward

def run(effects, inputs=(), **lists):
    out = forward(program(effects, **lists), list(inputs))
    result = json.loads(out)
    assert list(result) == ["supported", "value", "effect_count", "supported_effect_count",
                            "blocked_reasons", "claim_boundary"]
    assert result["claim_boundary"] == CLAIM
    # the text is exactly the compact encoding, with the value in its own number form
    reference = json.dumps(result, separators=(",", ":"), ensure_ascii=False)
    if result["value"] is not None:
        reference = reference.replace('"value":' + json.dumps(result["value"]),
                                      '"value":' + double_form(result["value"]))
    assert out == reference
    return out, result


def supported_value(effects, inputs=()):
    _, r = run(effects, inputs)
    assert r["supported"] is True, r["blocked_reasons"]
    assert r["blocked_reasons"] == [] and r["effect_count"] == r["supported_effect_count"] == len(effects)
    return r["value"]


def blocked(effects, inputs=(), **lists):
    _, r = run(effects, inputs, **lists)
    assert r["supported"] is False and r["value"] is None
    assert len(r["blocked_reasons"]) == 1
    return r["blocked_reasons"][0], r["effect_count"], r["supported_effect_count"]


def test_product_of_two_parameters():
    out = forward(program([param("x", 0), param("y", 1), op("mul", "z", ["x", "y"], 2)]), [2, 3])
    assert out == ('{"supported":true,"value":6.0,"effect_count":3,"supported_effect_count":3,'
                   '"blocked_reasons":[],"claim_boundary":"' + CLAIM + '"}')
    assert forward(serialization=program([param("x", 0)]), inputs=(2.5,)) == out.replace(
        "6.0", "2.5").replace("3", "1")


# ----------------------------------------------------------- scalar rules

BINARY = [("add", lambda a, b: a + b), ("sub", lambda a, b: a - b),
          ("mul", lambda a, b: a * b), ("div", lambda a, b: a / b), ("pow", math.pow)]
UNARY = [("sin", math.sin), ("cos", math.cos), ("tanh", math.tanh), ("abs", abs),
         ("exp", math.exp), ("expm1", math.expm1), ("log", math.log), ("log1p", math.log1p),
         ("sqrt", math.sqrt), ("tan", math.tan), ("arcsin", math.asin), ("arccos", math.acos),
         ("reciprocal", lambda a: 1 / a)]


@pytest.mark.parametrize("name, f", BINARY)
@pytest.mark.parametrize("a, b", [(1.5, -0.25), (0.7, 3.0), (-2.0, 5.0), (1e-3, 0.125)])
def test_binary_rules_match_math(name, f, a, b):
    value = supported_value([param("a", 0), param("b", 1), op(name, "r", ["a", "b"], 2)], [a, b])
    assert value == f(a, b)


@pytest.mark.parametrize("name, f", UNARY)
@pytest.mark.parametrize("a", [0.3, -0.6, 0.999, 2.5e-8])
def test_unary_rules_match_math(name, f, a):
    if name in ("log", "sqrt"):
        a = abs(a)
    value = supported_value([param("a", 0), op(name, "r", ["a"], 1)], [a])
    assert value == f(a)


def test_literal_operands_and_chained_program():
    effects = [param("x", 0), op("mul", "t", ["x", "2"], 1), op("add", "t2", ["t", "-.5"], 2),
               op("sin", "s", ["t2"], 3), op("pow", "p", ["s", "+2E0"], 4), op("sub", "r", ["1", "p"], 5)]
    x = 0.8
    assert supported_value(effects, [x]) == 1 - math.pow(math.sin(x * 2 - 0.5), 2.0)


@pytest.mark.parametrize("name", ["0.5", "-1", "+2", ".5", "1e0"])
def test_stored_value_wins_over_an_earlier_read_of_the_same_literal(name):
    # the text is first read as a literal, then stored under, then read again
    x = 0.3
    effects = [param("x", 0), op("add", "a", [name, "0.25"], 1), op("mul", name, ["x", "3"], 2),
               op("add", "b", ["x", "x"], 3), op("add", "c", ["b", "x"], 4), op("add", "d", ["c", "a"], 5),
               op("add", "r", [name, "d"], 6)]
    assert supported_value(effects, [x]) == x * 3 + ((x + x + x) + (float(name) + 0.25))


def test_operands_read_the_latest_store_under_a_name():
    x, y = 0.7, -1.25
    effects = [param("x", 0), param("y", 1), op("add", "t", ["x", "y"], 2), op("mul", "u", ["t", "t"], 3),
               op("sub", "t", ["u", "x"], 4), op("add", "v", ["y", "u"], 5), op("mul", "r", ["t", "v"], 6)]
    t = x + y
    u = t * t
    t = u - x
    assert supported_value(effects, [x, y]) == t * (y + u)


@pytest.mark.parametrize("literal, value", [("1", 1.0), ("-0", -0.0), ("5.", 5.0), (".5", 0.5),
                                            ("1e3", 1000.0), ("1E+3", 1000.0), ("2.5e-3", 0.0025),
                                            ("1e-400", 0.0), ("-1e-400", -0.0), ("0001.5", 1.5),
                                            ("1" + "0" * 30, 1e30)])
def test_literal_grammar_values(literal, value):
    got = supported_value([op("add", "r", [literal, "0"], 0)])
    assert got == value + 0.0


@settings(max_examples=300, deadline=None)
@given(literal=st.from_regex(r"[+-]?([0-9]{1,25}\.?[0-9]{0,25}|\.[0-9]{1,25})([eE][+-]?[0-9]{1,4})?", fullmatch=True))
def test_literals_read_as_the_nearest_double(literal):
    # x + (-0.0) keeps x, its sign included
    expected = float(literal)
    _, r = run([op("add", "r", [literal, "-0.0"], 0)])
    if math.isinf(expected):
        assert r["blocked_reasons"] == ["effect 0 result must be finite"]
    else:
        assert r["supported"]
        assert r["value"] == expected and math.copysign(1, r["value"]) == math.copysign(1, expected)


@pytest.mark.parametrize("literal", ["1e400", "inf", "-Infinity", "INF", "nan", "NaN", "-nan"])
def test_non_finite_literals_read_but_fail_finite_results(literal):
    assert blocked([op("add", "r", [literal, "1"], 0, index=7)]) == ("effect 7 result must be finite", 1, 0)


@pytest.mark.parametrize("literal", ["", "+", "-", ".", "e5", "1e", "1e+", "1.2.3", " 1", "1 ", "0x10",
                                     "1_000", "infinit", "nanx", "1,5", "++1", "--1", "1e5.0", "١"])
def test_operand_neither_value_nor_literal(literal):
    effects = [op("abs", "r", [literal], 0, index=3)]
    if literal == "":
        with pytest.raises(ValueError, match="effects inputs must be non-empty"):
            forward(program(effects), [])
        return
    assert blocked(effects) == (f"operand {literal} is neither an SSA value nor a scalar literal", 1, 0)


def test_sin_of_nan_literal_is_stored_and_final_value_refused():
    assert blocked([op("sin", "r", ["nan"], 0)]) == (
        "Native Program AD interpreter final value is not finite", 1, 1)
    assert blocked([op("abs", "r", ["-inf"], 0), op("add", "q", ["r", "1"], 1, index=9)]) == (
        "effect 9 result must be finite", 2, 1)


# (effect operation, operand literals, expected reason with {i} for the index)
RULE_REFUSALS = [
    ("add", ["1e308", "1e308"], "effect {i} result must be finite"),
    ("sub", ["-1e308", "1e308"], "effect {i} result must be finite"),
    ("mul", ["1e200", "1e200"], "effect {i} result must be finite"),
    ("div", ["1", "0"], "division denominator must be non-zero"),
    ("div", ["1", "-0.0"], "division denominator must be non-zero"),
    ("div", ["1", "nan"], "effect {i} result must be finite"),
    ("div", ["1e308", "1e-10"], "effect {i} result must be finite"),
    ("pow", ["10", "400"], "power result must be finite"),
    ("pow", ["0", "-1"], "power result must be finite"),
    ("pow", ["-8", "0.5"], "power result must be finite"),
    ("exp", ["710"], "exp result must be finite"),
    ("expm1", ["710"], "expm1 result must be finite"),
    ("exp", ["nan"], "exp result must be finite"),
    ("log", ["0"], "log input must be positive"),
    ("log", ["-1"], "log input must be positive"),
    ("log", ["nan"], "log input must be positive"),
    ("log", ["inf"], "effect {i} result must be finite"),
    ("log1p", ["-1"], "log1p input must be greater than -1"),
    ("log1p", ["inf"], "effect {i} result must be finite"),
    ("sqrt", ["0"], "sqrt input must be positive"),
    ("sqrt", ["-0.0"], "sqrt input must be positive"),
    ("sqrt", ["inf"], "effect {i} result must be finite"),
    ("tan", [repr(math.pi / 2)], "tan input must have non-zero cosine"),
    ("tan", ["inf"], "tan input must have non-zero cosine"),
    ("arcsin", ["1"], "arcsin input must be strictly inside (-1, 1)"),
    ("arcsin", ["-1"], "arcsin input must be strictly inside (-1, 1)"),
    ("arccos", ["1.0000001"], "arccos input must be strictly inside (-1, 1)"),
    ("reciprocal", ["0"], "reciprocal input must be non-zero"),
    ("reciprocal", ["-0.0"], "reciprocal input must be non-zero"),
    ("reciprocal", ["nan"], "effect {i} result must be finite"),
    ("reciprocal", ["1e-310"], "effect {i} result must be finite"),
    ("add", ["1"], "effect {i} requires two inputs"),
    ("pow", ["1", "2", "3"], "effect {i} requires two inputs"),
    ("sin", [], "effect {i} requires one input"),
    ("sqrt", ["4", "4"], "effect {i} requires one input"),
    # the count is tested before any operand is read; operands in input order
    ("add", ["bad"], "effect {i} requires two inputs"),
    ("add", ["bad1", "bad2"], "operand bad1 is neither an SSA value nor a scalar literal"),
    ("div", ["1", "bad"], "operand bad is neither an SSA value nor a scalar literal"),
    ("log", ["bad"], "operand bad is neither an SSA value nor a scalar literal"),
]


@pytest.mark.parametrize("name, operands, reason", RULE_REFUSALS)
def test_rule_refusals(name, operands, reason):
    effects = [param("x", 0, index=40), op(name, "r", operands, 1, index=41)]
    assert blocked(effects, [1.0]) == (reason.format(i=41), 2, 1)


@pytest.mark.parametrize("name, operand", [("sin", "inf"), ("cos", "-inf"), ("tanh", "nan"), ("abs", "-inf")])
def test_unchecked_rules_store_non_finite(name, operand):
    assert blocked([op(name, "r", [operand], 0)]) == (
        "Native Program AD interpreter final value is not finite", 1, 1)


def test_domain_edges_that_pass():
    assert supported_value([op("log1p", "r", ["-0.9999999999999999"], 0)]) == math.log1p(-0.9999999999999999)
    assert supported_value([op("arcsin", "r", ["0.9999999999999999"], 0)]) == math.asin(0.9999999999999999)
    assert supported_value([op("tan", "r", ["1.5707963267948"], 0)]) == math.tan(1.5707963267948)
    assert supported_value([op("sqrt", "r", ["5e-324"], 0)]) == math.sqrt(5e-324)


# --------------------------------------------------------- order and table

def test_equal_orderings_run_in_document_order_and_last_is_final():
    effects = [op("add", "a", ["1", "1"], 5), op("mul", "b", ["a", "10"], 5),
               op("sub", "c", ["100", "1"], 1)]
    assert supported_value(effects) == 20.0


def test_ordering_not_document_order():
    effects = [op("mul", "r", ["x", "3"], 9), param("x", 2), op("sub", "y", ["x", "1"], 4)]
    assert supported_value(effects, [4.0]) == 12.0


def test_target_stored_twice_later_operands_see_later_value():
    effects = [op("add", "t", ["1", "0"], 0), op("add", "u", ["t", "0"], 1),
               op("add", "t", ["5", "0"], 2), op("mul", "r", ["t", "u"], 3)]
    assert supported_value(effects) == 5.0


def test_name_evaluated_later_is_read_as_literal():
    effects = [op("add", "r", ["later", "1"], 0, index=4), op("add", "later", ["1", "1"], 1)]
    assert blocked(effects) == ("operand later is neither an SSA value nor a scalar literal", 2, 0)
    effects = [op("add", "r", ["7", "1"], 0), op("add", "7", ["1", "1"], 1), op("add", "s", ["7", "0"], 2)]
    assert supported_value(effects) == 2.0


def test_parameters_bound_in_evaluation_order():
    effects = [param("b", 3), param("a", 1), op("sub", "r", ["a", "b"], 7)]
    assert supported_value(effects, [10.0, 4.0]) == 6.0


# ----------------------------------------------------------- driver order

def test_driver_reason_order():
    # no effects beats non-finite inputs
    assert blocked([], [math.nan]) == ("program AD IR contains no effects", 0, 0)
    # non-finite inputs beat unsafe alias and bad branches
    bad_alias = {"alias_edges": [alias(kind="mutation")]}
    assert blocked([param("x", 0), param("y", 1)], [1.0, math.nan], **bad_alias) == (
        "Native Program AD interpreter inputs must be finite", 2, 0)
    assert blocked([param("x", 0)], [math.inf]) == ("Native Program AD interpreter inputs must be finite", 1, 0)
    # unsafe alias beats the branch rule
    bad_branch = [op("branch:c:True", "c", [], 0, kind="parameter")]
    assert blocked(bad_branch, **bad_alias) == (
        "non-view alias-bearing Program AD IR is outside the bounded native scalar interpreter", 1, 0)
    assert blocked(bad_branch) == ("branch effect 0 must have kind control_branch", 1, 0)
    # the branch rule beats the parameter count
    assert blocked(bad_branch + [param("x", 1)], []) == ("branch effect 0 must have kind control_branch", 2, 0)
    # the parameter count beats every evaluation failure
    effects = [param("x", 0), param("y", 1), param("z", 2), op("bogus", "r", [], 3)]
    assert blocked(effects, [1.0, 2.0]) == ("Program AD IR parameter count 3 does not match input count 2", 4, 0)
    assert blocked([op("bogus", "r", [], 0)], [1.0]) == (
        "Program AD IR parameter count 0 does not match input count 1", 1, 0)


def test_reader_failure_is_the_only_exception():
    with pytest.raises(ValueError, match="^program AD IR serialization must be non-empty$"):
        forward("  ", [math.nan])
    with pytest.raises(TypeError) as info:
        forward(program([param("x", 0)]), "1")
    assert str(info.value) == "Can't extract `str` to `Vec`"
    assert "while processing 'inputs'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        forward(3, "1")
    assert "while processing 'serialization'" in info.value.__notes__


def test_effect_without_operation():
    effects = [param("x", 0), op(None, "r", ["x"], 1, index=12)]
    assert blocked(effects, [1.0]) == ("effect 12 target r has no opcode-bearing operation metadata", 2, 1)


@pytest.mark.parametrize("label", ["add:1", "Add", "ADD", "parameter:x", "bogus",
                                   "Linalg:trace:2x2", "cumsums:3:0", "signal:fft"])
def test_unsupported_operations(label):
    effects = [param("x", 0), op(label, "r", ["x"], 1, index=21)]
    assert blocked(effects, [1.0]) == (
        f"effect 21 operation {label} is outside the bounded native scalar interpreter", 2, 1)


@pytest.mark.parametrize("label, reason", [
    ("linalg:inv:2x2:0:1", "effect 5 linalg:inv:2x2:0:1 requires 4 operands"),
    ("linalg:solve:2:1:0", "effect 5 linalg:solve:2:1:0 has no solution index"),
    ("linalg:pinv:2x2:0:0", "effect 5 pinv operation metadata is malformed"),
])
def test_indexed_multi_output_linalg_never_gives_a_value(label, reason):
    assert blocked([op("add", "a", ["1", "1"], 0), op(label, "r", ["a"], 1, index=5)]) == (reason, 2, 1)


def test_parameter_kind_and_operation_must_agree():
    # bound by operation, counted by kind: a disagreement fails closed
    effects = [op("parameter", "x", [], 0, index=3, kind="op"), param("y", 1)]
    assert blocked(effects, [1.0]) == ("effect 3 operation parameter must have kind parameter", 2, 0)
    effects = [param("x", 0), op("add", "y", ["1", "2"], 1, index=8, kind="parameter"),
               op("mul", "r", ["x", "y"], 2)]
    assert blocked(effects, [1.0, 2.0]) == ("effect 8 kind parameter must have operation parameter", 3, 1)
    effects = [op(None, "y", [], 0, index=2, kind="parameter")]
    assert blocked(effects, [1.0]) == ("effect 2 target y has no opcode-bearing operation metadata", 1, 0)


def test_inputs_any_sequence_of_floats():
    effects = [param("x", 0), param("y", 1), op("add", "r", ["x", "y"], 2)]
    assert json.loads(forward(program(effects), (1, True)))["value"] == 2.0
    assert json.loads(forward(program(effects), range(2)))["value"] == 1.0


# ------------------------------------------------------------- branches

def branch(label, ordering, index=None, kind="control_branch", inputs=()):
    return effect(index=ordering if index is None else index, kind=kind, target=f"b{ordering}",
                  inputs=inputs, ordering=ordering, operation=label)


def test_branch_effect_values():
    assert supported_value([branch("branch:c:True", 0)]) == 1.0
    assert supported_value([branch("branch:c:False", 0)]) == 0.0
    value = supported_value([branch("branch:c:False", 0), op("add", "r", ["b0", "0.5"], 1)])
    assert value == 0.5
    assert blocked([branch("branch:c", 0, index=4)]) == ("branch operation must end with :True or :False", 1, 0)
    assert blocked([branch("branch:", 0)]) == ("branch operation must end with :True or :False", 1, 0)


def test_executed_branch_program():
    lists = {"control_regions": [region(index=3, predicate="branch:p:True", entered=True)],
             "phi_nodes": [phi(control_region=3, selected="executed_true",
                               incoming=["other", "executed_false", "executed_true"])]}
    effects = [param("x", 0), branch("branch:p:True", 1), op("mul", "r", ["x", "b1"], 2)]
    _, r = run(effects, [4.0], **lists)
    assert r["supported"] and r["value"] == 4.0


def test_every_one_of_many_branch_labels_is_found():
    # the label table grows well past its first size; predicates naming the
    # first, a middle and the last label must each find their effect
    n = 3000
    effects = [branch(f"branch:c{k}:{'True' if k % 2 else 'False'}", k) for k in range(n)]
    picked = [0, n // 2 + 1, n - 1]
    lists = {"control_regions": [runtime(predicate=effects[k]["operation"], entered=bool(k % 2), index=k)
                                 for k in picked],
             "phi_nodes": [selected("executed_true" if k % 2 else "executed_false", control_region=k,
                                    target=f"m{k}") for k in picked]}
    _, r = run(effects, **lists)
    assert r["supported"] and r["value"] == 1.0
    lists["control_regions"][1]["predicate"] = "branch:c1:False"
    assert blocked(effects, **lists)[0] == "runtime branch predicate must match a control_branch effect"


def runtime(predicate="branch:p:True", entered=True, index=0, **kw):
    return region(index=index, predicate=predicate, entered=entered, **kw)


def selected(path="executed_true", control_region=0, **kw):
    return phi(control_region=control_region, selected=path, **kw)


BRANCH_EFFECTS = [branch("branch:p:True", 0, index=11), branch("branch:q:False", 1, index=12)]

# (extra effects, control regions, phi nodes, reason or None when admitted)
BRANCH_RULES = [
    ([], [], [], None),
    ([branch("branch:x:True", 2, kind="parameter", index=17)], [], [], "branch effect 17 must have kind control_branch"),
    ([branch("branch:x:True", 2, index=18, inputs=["b0"])], [], [], "branch effect 18 must not carry differentiable inputs"),
    ([branch("branchy", 2, kind="parameter", index=2)], [], [],
     "Program AD IR parameter count 1 does not match input count 0"),
    ([branch("branchy", 2)], [], [], "effect 2 operation branchy is outside the bounded native scalar interpreter"),
    ([], [runtime()], [], "runtime branch metadata must include both control regions and phi nodes"),
    ([], [], [selected()], "runtime branch metadata must include both control regions and phi nodes"),
    ([], [region(kind="loop")], [selected()], "only executed runtime_branch metadata is supported by bounded native branch replay"),
    ([], [region(kind="Runtime_branch")], [selected()], "only executed runtime_branch metadata is supported by bounded native branch replay"),
    ([], [runtime(predicate=None)], [selected()], "runtime branch metadata must include a predicate"),
    ([], [runtime(predicate="p:True")], [selected()], "runtime branch predicate must reference a branch operation"),
    ([], [runtime(predicate="branch:p:False")], [selected()], "runtime branch predicate must match a control_branch effect"),
    ([branch("branch:c", 2)], [runtime(predicate="branch:c")], [selected()], "branch operation must end with :True or :False"),
    ([], [runtime(entered=False)], [selected()], "runtime branch predicate and entered flag disagree"),
    ([], [runtime(predicate="branch:q:False", entered=True)], [selected()], "runtime branch predicate and entered flag disagree"),
    ([], [runtime()], [phi()], "runtime branch phi metadata must reference a control region"),
    ([], [runtime()], [selected(control_region=5)], "runtime branch phi metadata must reference a runtime_branch region"),
    ([], [runtime()], [phi(control_region=0)], "runtime branch phi metadata must record selected path"),
    ([], [runtime()], [selected("executed_false")], "runtime branch phi selected path disagrees with executed branch"),
    ([], [runtime(predicate="branch:q:False", entered=False)], [selected("executed_true")],
     "runtime branch phi selected path disagrees with executed branch"),
    ([], [runtime()], [selected(incoming=["executed_true", "x"])],
     "runtime branch phi incoming paths must include executed_true and executed_false"),
    ([], [runtime()], [selected(), selected()], "each runtime branch region must have exactly one phi node"),
    ([], [runtime(), runtime(index=1)], [selected()], "each runtime branch region must have exactly one phi node"),
    ([], [region(kind="source_control_flow", index=0), runtime(index=0)], [selected()],
     "each runtime branch region must have exactly one phi node"),
    # admitted forms
    ([], [runtime()], [selected()], None),
    ([], [runtime(predicate="branch:q:False", entered=False)], [selected("executed_false")], None),
    ([], [region(kind="source_control_flow", index=4)], [phi(control_region=4, incoming=["a", "b"])], None),
    ([], [runtime(), runtime(predicate="branch:q:False", entered=False, index=1)],
     [selected(control_region=1, path="executed_false"), selected()], None),
    # a later runtime region with the same index replaces the direction
    ([], [runtime(), runtime(predicate="branch:q:False", entered=False)], [selected("executed_false")], None),
    # first violation in region order, then phi order
    ([], [runtime(predicate=None), region(kind="loop")], [selected()], "runtime branch metadata must include a predicate"),
    ([], [runtime()], [phi(), selected(control_region=9)], "runtime branch phi metadata must reference a control region"),
]


@pytest.mark.parametrize("extra, regions, phis, reason", BRANCH_RULES)
def test_branch_admission(extra, regions, phis, reason):
    effects = BRANCH_EFFECTS + extra + [op("add", "r", ["b0", "b1"], 9)]
    _, r = run(effects, [], control_regions=regions, phi_nodes=phis)
    if reason is None:
        assert r["supported"], r["blocked_reasons"]
        assert r["value"] == 1.0
    else:
        assert r["blocked_reasons"] == [reason]
        expected_done = 2 if reason.startswith("effect ") else 0
        assert (r["effect_count"], r["supported_effect_count"]) == (len(effects), expected_done)


# ---------------------------------------------------------------- aliases

ALIASES = [
    ([], False),
    ([alias("anything", "else", "view_alias")], False),
    ([alias("expr:", "name:", "expression_rebinding_alias")], False),
    ([alias("expr:a+b", "name:c", "expression_rebinding_alias")], False),
    ([alias("assignment_binding", "source:", "alias_analysis")], False),
    ([alias("assignment_binding", "source:x", "alias_analysis")], False),
    ([alias("expr", "name:c", "expression_rebinding_alias")], True),
    ([alias("expr:a", "name", "expression_rebinding_alias")], True),
    ([alias("x", "y", "View_alias")], True),
    ([alias("assignment_binding ", "source:x", "alias_analysis")], True),
    ([alias("assignment_binding", "src:x", "alias_analysis")], True),
    ([alias("a", "b", "mutation")], True),
    ([alias(kind="view_alias"), alias(kind="aliasing")], True),
]


@pytest.mark.parametrize("edges, unsafe", ALIASES)
def test_alias_admission(edges, unsafe):
    _, r = run([op("add", "r", ["1", "2"], 0)], [], alias_edges=edges)
    if unsafe:
        assert r["blocked_reasons"] == [
            "non-view alias-bearing Program AD IR is outside the bounded native scalar interpreter"]
        assert r["supported_effect_count"] == 0
    else:
        assert r["supported"] and r["value"] == 3.0


# --------------------------------------------------------- result encoding

VALUES = [1.0, 1e16, 1e15, 1e-5, 1.5e-7, 5e-324, -0.0, 0.0, 0.1, -123.456, 2.0 ** 60,
          1.7976931348623157e308, 9.999999999999999e-6]


@pytest.mark.parametrize("x", VALUES)
def test_value_number_form(x):
    out = forward(program([param("x", 0)]), [x])
    text = out.split('"value":', 1)[1].split(",", 1)[0]
    assert text == double_form(x)
    assert float(text) == x and math.copysign(1, float(text)) == math.copysign(1, x)


def test_value_number_form_examples():
    def value_text(x):
        return forward(program([param("x", 0)]), [x]).split('"value":', 1)[1].split(",", 1)[0]
    assert [value_text(x) for x in (1.0, 1e16, 1e15, 1e-5, 1.5e-7, 5e-324, -0.0)] == [
        "1.0", "1e+16", "1000000000000000.0", "0.00001", "1.5e-7", "5e-324", "-0.0"]


def test_random_values_round_trip(rng):
    xs = rng.standard_normal(200) * 10.0 ** rng.integers(-30, 30, 200)
    for x in xs:
        out = forward(program([param("x", 0)]), [float(x)])
        assert json.loads(out)["value"] == x


@pytest.mark.parametrize("name", ['q"uo\\te', "tab\there", "ctl\x01\x1f\x7f", "é€😀/", "nl\nx\r\b\f"])
def test_reason_strings_escaped_like_json(name):
    out = forward(program([op("abs", "r", [name], 0)]), [])
    expected = {"supported": False, "value": None, "effect_count": 1, "supported_effect_count": 0,
                "blocked_reasons": [f"operand {name} is neither an SSA value nor a scalar literal"],
                "claim_boundary": CLAIM}
    assert out == json.dumps(expected, separators=(",", ":"), ensure_ascii=False)

"""Untrusted documents: whatever the text, the Program AD entry points answer
with a ValueError or a JSON result, never anything else."""
import json

from hypothesis import HealthCheck, given, settings, strategies as st

import orvane_quantum_engine as oqe
from support.program_ad_documents import FORWARD_CLAIM as CLAIM, alias, op, param, phi, program, region, ssa

SUMMARY_KEYS = ["format", "ssa_value_count", "effect_count", "alias_edge_count", "control_region_count",
                "phi_node_count", "bytecode_offset_count", "claim_boundary"]
FORWARD_KEYS = ["supported", "value", "effect_count", "supported_effect_count", "blocked_reasons",
                "claim_boundary"]
VALUE_AND_GRADIENT_KEYS = ["supported", "value", "gradient", "parameter_targets", "effect_count",
                           "supported_effect_count", "blocked_reasons", "claim_boundary"]

SEEDS = [
    program([param("x", 0), param("y", 1), op("mul", "z", ["x", "y"], 2), op("sin", "w", ["z"], 3)]),
    program([op("branch:p:True", "b", [], 0, kind="control_branch"), op("add", "r", ["b", "1e3"], 1)],
            control_regions=[region(predicate="branch:p:True", source_line=3)],
            phi_nodes=[phi(control_region=0, selected="executed_true", source_line=4)],
            alias_edges=[alias("expr:a", "name:b", "expression_rebinding_alias")],
            ssa_values=[ssa("x", shape=[2, 3])], bytecode_offsets=[0, 2, 4]),
    json.dumps({"format": "program_ad_effect_ir.v1", "ssa_values": [["v", 0, 0, [1], "f", 0]],
                "effects": [[0, "parameter", "x", [], 0, 0, "parameter"], [1, "op", "r", ["x", "-.5"], 0, 1, "pow"]],
                "alias_edges": [], "control_regions": [[0, "source_control_flow", None, False, None]],
                "phi_nodes": [[0, "m", ["a", "b"], 0, None, None]], "bytecode_offsets": []}, indent=1),
]

PIECES = ['"', "\\", "\\u", "\\ud800", "{", "}", "[", "]", ":", ",", "null", "-", "0", "1e999", ".",
          "e", "\n", "\x00", "\u00a0", "é", "😀", "true", '"parameter"', '"add"', '"effects"', "[]",
          "18446744073709551616", "-1", "1.0", " ", "nan", "inf"]


def check(text, inputs):
    try:
        out = oqe.program_ad_effect_ir_metadata_summary(text)
    except ValueError as e:
        assert isinstance(e.args[0], str) and e.args[0].startswith("program AD IR ")
    else:
        assert list(json.loads(out)) == SUMMARY_KEYS
    try:
        out = oqe.program_ad_effect_ir_interpret_forward(text, inputs)
    except ValueError as e:
        assert isinstance(e.args[0], str) and e.args[0].startswith("program AD IR ")
    else:
        result = json.loads(out)
        assert list(result) == FORWARD_KEYS and result["claim_boundary"] == CLAIM
        assert result["supported"] == (result["value"] is not None) == (result["blocked_reasons"] == [])
        assert 0 <= result["supported_effect_count"] <= result["effect_count"]
    try:
        out = oqe.program_ad_effect_ir_interpret_value_and_gradient(text, inputs)
    except ValueError as e:
        assert isinstance(e.args[0], str) and e.args[0].startswith("program AD IR ")
    else:
        result = json.loads(out)
        assert list(result) == VALUE_AND_GRADIENT_KEYS
        assert result["supported"] == (result["value"] is not None) == (result["blocked_reasons"] == [])
        assert len(result["gradient"]) == len(result["parameter_targets"])
        assert 0 <= result["supported_effect_count"] <= result["effect_count"]


floats = st.floats(allow_nan=True, allow_infinity=True)
inputs_strategy = st.lists(floats, max_size=4)


@st.composite
def mutated(draw):
    text = draw(st.sampled_from(SEEDS))
    for _ in range(draw(st.integers(1, 4))):
        i = draw(st.integers(0, len(text)))
        j = draw(st.integers(i, min(len(text), i + 12)))
        kind = draw(st.sampled_from(["delete", "insert", "replace", "duplicate"]))
        piece = draw(st.one_of(st.sampled_from(PIECES), st.text(max_size=3)))
        if kind == "delete":
            text = text[:i] + text[j:]
        elif kind == "insert":
            text = text[:i] + piece + text[i:]
        elif kind == "replace":
            text = text[:i] + piece + text[j:]
        else:
            text = text[:j] + text[i:j] + text[j:]
    return text


json_values = st.recursive(
    st.none() | st.booleans() | st.integers(-2 ** 70, 2 ** 70) | floats.filter(lambda x: x == x and abs(x) != float("inf"))
    | st.text(max_size=6) | st.sampled_from(["parameter", "add", "branch:c:True", "runtime_branch",
                                              "view_alias", "executed_true", "executed_false"]),
    lambda children: st.lists(children, max_size=5) | st.dictionaries(
        st.sampled_from(["index", "kind", "target", "inputs", "version", "ordering", "operation",
                         "name", "shape", "dtype", "incoming", "selected", "control_region",
                         "predicate", "entered", "source_line", "source", "x"]) | st.text(max_size=3),
        children, max_size=6),
    max_leaves=25)


@st.composite
def structured(draw):
    d = {"format": draw(st.sampled_from(["program_ad_effect_ir.v1", "program_ad_effect_ir.v1", "v2"])),
         "ssa_values": [], "effects": [], "alias_edges": [], "control_regions": [], "phi_nodes": [],
         "bytecode_offsets": []}
    for key in list(d)[1:]:
        if draw(st.booleans()):
            d[key] = draw(st.lists(json_values, max_size=3))
    if draw(st.booleans()):
        d["effects"] = draw(st.lists(st.fixed_dictionaries({
            "index": st.integers(0, 5), "kind": st.sampled_from(["parameter", "op", "control_branch"]),
            "target": st.sampled_from(["x", "y", "z"]),
            "inputs": st.lists(st.sampled_from(["x", "y", "z", "1", "-0.0", "nan", "1e400", "w"]), max_size=3),
            "version": st.just(0), "ordering": st.integers(0, 4),
            "operation": st.sampled_from(["parameter", "add", "sub", "mul", "div", "pow", "log", "sqrt",
                                          "tan", "arcsin", "reciprocal", "branch:c:True", "linalg:inv:2x2:0:0",
                                          "exp", "cumsum:3:0", "linalg:det:2x2", "linalg:trace:1x1",
                                          "linalg:solve:1x1:rhs:1:0", "linalg:det:1x1"]) | st.none()}), max_size=6))
    if draw(st.booleans()):
        d[draw(st.sampled_from(list(d)))] = draw(json_values)
    return json.dumps(d, allow_nan=False) if draw(st.booleans()) else json.dumps(d, indent=2)


SETTINGS = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@SETTINGS
@given(text=st.text(max_size=60), inputs=inputs_strategy)
def test_random_text(text, inputs):
    check(text, inputs)


@SETTINGS
@given(text=mutated(), inputs=inputs_strategy)
def test_mutated_documents(text, inputs):
    check(text, inputs)


@SETTINGS
@given(text=structured(), inputs=inputs_strategy)
def test_structured_documents(text, inputs):
    check(text, inputs)


@SETTINGS
@given(value=json_values)
def test_random_json_values(value):
    check(json.dumps(value, allow_nan=False), [])


@st.composite
def valid_documents(draw):
    """Readable documents in the canonical spelling, with escapes and
    optional fields in either form."""
    names = st.sampled_from(["x", "y", "z", "é", "a\"b", "t\\u", "\u2028", "😀"])
    effects = draw(st.lists(st.fixed_dictionaries(
        {"index": st.integers(0, 2 ** 64 - 1), "kind": st.sampled_from(["parameter", "op"]),
         "target": names, "inputs": st.lists(st.one_of(names, st.sampled_from(["1", "-2.5e-3"])), max_size=2),
         "version": st.integers(0, 3), "ordering": st.integers(0, 3)},
        optional={"operation": st.sampled_from(["parameter", "add", "mul", "sin", "exp", None])}),
        min_size=1, max_size=6))
    return {"format": "program_ad_effect_ir.v1",
            "ssa_values": draw(st.lists(st.builds(ssa, names, shape=st.lists(st.integers(0, 5), max_size=2)),
                                        max_size=2)),
            "effects": effects,
            "alias_edges": draw(st.lists(st.builds(alias, kind=st.sampled_from(["view_alias", "x"])), max_size=1)),
            "control_regions": draw(st.lists(st.builds(region, predicate=st.sampled_from([None, "branch:p:True"]),
                                                       source_line=st.sampled_from([None, 1, 7])), max_size=1)),
            "phi_nodes": draw(st.lists(st.builds(phi, control_region=st.sampled_from([None, 0]),
                                                 selected=st.sampled_from([None, "executed_true"])), max_size=1)),
            "bytecode_offsets": draw(st.lists(st.integers(0, 2 ** 64 - 1), max_size=3))}


@SETTINGS
@given(d=valid_documents(), ensure_ascii=st.booleans(), inputs=st.lists(st.floats(-3, 3), max_size=3))
def test_every_spelling_reads_alike(d, ensure_ascii, inputs):
    # The same document, spelled canonically, with an unknown key, with a
    # repeated key and with records as arrays, gives the same answers.
    plain = json.dumps(d, ensure_ascii=ensure_ascii)
    extra = json.dumps({"zz_unknown": [1, {"a": None}], **d}, ensure_ascii=ensure_ascii)
    repeated = plain[:-1] + ', "format": "program_ad_effect_ir.v1"}'
    order = ["index", "kind", "target", "inputs", "version", "ordering", "operation"]
    arrays = json.dumps({**d, "effects": [[e.get(k) for k in order] for e in d["effects"]]},
                        ensure_ascii=ensure_ascii)

    def answers(text):
        out = []
        for call in (lambda: oqe.program_ad_effect_ir_metadata_summary(text),
                     lambda: oqe.program_ad_effect_ir_interpret_forward(text, inputs)):
            try:
                out.append(call())
            except ValueError as e:
                out.append(("ValueError", e.args))
        return out

    reference = answers(plain)
    assert answers(extra) == reference
    assert answers(repeated) == reference
    assert answers(arrays) == reference

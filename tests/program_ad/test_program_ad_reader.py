"""Reader of Program AD effect IR documents and the metadata summary."""
import json
import math
import os
import struct
import subprocess
import sys
import textwrap

import pytest

import orvane_quantum_engine as oqe
from support.program_ad_documents import (FORMAT, LISTS, alias, document, double_form, effect, phi, quoted,
                                          region, ssa, text)

summary = oqe.program_ad_effect_ir_metadata_summary

def reader_error(serialization):
    with pytest.raises(ValueError) as info:
        summary(serialization)
    assert info.type is ValueError
    assert len(info.value.args) == 1
    return info.value.args[0]


def line_column(serialization, consumed):
    """Independent position oracle: line and byte column after reading
    `consumed` bytes, a failing line feed counting as column 0 of the next line."""
    prefix = serialization.encode()[:consumed]
    line = 1 + prefix.count(b"\n")
    return line, len(prefix) - (prefix.rfind(b"\n") + 1)


def expected_counts(serialization):
    d = json.loads(serialization)
    return {
        "format": d["format"],
        "ssa_value_count": len(d["ssa_values"]),
        "effect_count": len(d["effects"]),
        "alias_edge_count": len(d["alias_edges"]),
        "control_region_count": len(d["control_regions"]),
        "phi_node_count": len(d["phi_nodes"]),
        "bytecode_offset_count": len(d["bytecode_offsets"]),
        "claim_boundary": "metadata_only_no_program_execution",
    }


# ------------------------------------------------------------------ summary

SUMMARY_DOCUMENTS = [
    document(),
    document(ssa_values=[ssa("a"), ssa("b", shape=[0, 3])],
             effects=[effect(0), effect(1), effect(1)]),
    # the interpreters would refuse these, the summary does not care
    document(alias_edges=[alias(kind="mutation")], control_regions=[region(kind="loop")],
             phi_nodes=[phi()], effects=[effect(operation="no_such_op")],
             bytecode_offsets=[0, 2, 4, 2 ** 64 - 1]),
    # unknown keys at every level are ignored
    {**document(effects=[{**effect(), "extra": [1, {"deep": None}]}]), "unknown": {"x": 1}},
]


@pytest.mark.parametrize("d", SUMMARY_DOCUMENTS)
def test_summary_counts_and_text(d):
    s = text(d)
    out = summary(s)
    expected = expected_counts(s)
    assert json.loads(out) == expected
    assert list(json.loads(out)) == list(expected)
    assert out == json.dumps(expected, separators=(",", ":"), ensure_ascii=False)


def test_summary_by_keyword_and_exact_text():
    s = text(document(ssa_values=[ssa("a"), ssa("b")], effects=[effect(), effect(), effect()]))
    assert summary(serialization=s) == summary(s) == (
        '{"format":"program_ad_effect_ir.v1","ssa_value_count":2,"effect_count":3,'
        '"alias_edge_count":0,"control_region_count":0,"phi_node_count":0,'
        '"bytecode_offset_count":0,"claim_boundary":"metadata_only_no_program_execution"}')


def test_summary_white_space_around_document_and_repeated_keys():
    inner = '{"format":"x","effects":[{}],"effects":[],' + ",".join(
        f'"{k}":[]' for k in LISTS if k != "effects") + ',"format":"program_ad_effect_ir.v1"}'
    out = json.loads(summary(" \t\n\r" + inner + "\n  "))
    assert out["effect_count"] == 0 and out["format"] == FORMAT


def test_summary_array_form_records():
    d = document(
        ssa_values=[["v", 0, 0, [2, 3], "float64", 0]],
        effects=[[0, "op", "t", ["a"], 0, 0, None], [1, "op", "u", [], 0, 1, "add"]],
        alias_edges=[["a", "b", "view_alias", 0]],
        control_regions=[[0, "runtime_branch", None, True, None]],
        phi_nodes=[[0, "m", ["x", "y"], None, None, None]],
    )
    assert json.loads(summary(text(d))) == expected_counts(text(d))


def test_summary_argument_conversion():
    with pytest.raises(TypeError) as info:
        summary(b"{}")
    assert str(info.value) == "'bytes' object is not an instance of 'str'"
    assert "while processing 'serialization'" in info.value.__notes__
    with pytest.raises(TypeError):
        summary()


def test_nul_bytes_are_ordinary_bytes():
    # A NUL inside a string is a raw control character; outside, not a value.
    assert reader_error('{"format":"a\x00"}').endswith(
        "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13")
    assert reader_error("{}\x00").endswith("trailing characters at line 1 column 3")


# ------------------------------------------------------------- emptiness

@pytest.mark.parametrize("s", ["", " ", "\n\t\r ", "\u00a0", "\u2003\u3000\u2028", "\x0b\x0c\x85"])
def test_blank_text_is_empty(s):
    assert reader_error(s) == "program AD IR serialization must be non-empty"


def test_trimmed_text_only_decides_emptiness():
    assert reader_error("\u00a0" + text(document())) == (
        "program AD IR serialization is invalid JSON: expected value at line 1 column 1")
    assert reader_error("\u2003 x") == (
        "program AD IR serialization is invalid JSON: expected value at line 1 column 1")


# ----------------------------------------------------------- JSON syntax

# (text, message, bytes read up to and including the failing byte; None = whole text)
SYNTAX_CASES = [
    ("{", "EOF while parsing an object", None),
    ('{"a"', "EOF while parsing an object", None),
    ('{"a":', "EOF while parsing a value", None),
    ('{"a":1,', "EOF while parsing a value", None),
    ("[", "EOF while parsing a list", None),
    ("[1", "EOF while parsing a list", None),
    ("[1,", "EOF while parsing a value", None),
    ('"abc', "EOF while parsing a string", None),
    ('"\\u12', "EOF while parsing a string", None),
    ('"\\', "EOF while parsing a string", None),
    ('"\\ud800', "EOF while parsing a string", None),
    ('"\\ud800\\', "EOF while parsing a string", None),
    ("nul", "EOF while parsing a value", None),
    ("-", "EOF while parsing a value", None),
    ("1.", "EOF while parsing a value", None),
    ("1e+", "EOF while parsing a value", None),
    ('{"a" 1}', "expected `:`", 6),
    ('{"a"}', "expected `:`", 5),
    ("[1 2]", "expected `,` or `]`", 4),
    ('{"a":1 "b":2}', "expected `,` or `}`", 8),
    ("nulL", "expected ident", 4),
    ("tRue", "expected ident", 2),
    ("fals", "EOF while parsing a value", None),
    ("falsy", "expected ident", 5),
    ("x", "expected value", 1),
    ("'a'", "expected value", 1),
    ("NaN", "expected value", 1),
    ("nan", "expected ident", 2),
    ("Infinity", "expected value", 1),
    ("+1", "expected value", 1),
    ("[,1]", "expected value", 2),
    ("[1,,2]", "expected value", 4),
    ('"\\x"', "invalid escape", 3),
    ('"\\U0041"', "invalid escape", 3),
    ('"\\u00g1"', "invalid escape", 7),
    ('"\\u12"}', "invalid escape", 7),
    ("01", "invalid number", 2),
    ("-01", "invalid number", 3),
    ("-a", "invalid number", 2),
    ("[-]", "invalid number", 3),
    ("1.e5", "invalid number", 3),
    ("1ex", "invalid number", 3),
    ("1e+x", "invalid number", 4),
    ("1e400", "number out of range", 5),
    ("[-1.5e308999]", "number out of range", 12),
    ("1" + "0" * 400, "number out of range", 401),
    ("1e99999999999999999999", "number out of range", 22),
    ('"\\udc00"', "lone leading surrogate in hex escape", 7),
    ('"\\ud800\\u0041"', "lone leading surrogate in hex escape", 13),
    ('"\\ud800\\ud800"', "lone leading surrogate in hex escape", 13),
    ('"\\ud800"', "unexpected end of hex escape", 8),
    ('"\\ud800x"', "unexpected end of hex escape", 8),
    ('"\\ud800\\n"', "unexpected end of hex escape", 9),
    ('"a\x01"', "control character (\\u0000-\\u001F) found while parsing a string", 3),
    ('"a\nb"', "control character (\\u0000-\\u001F) found while parsing a string", 3),
    ('{"a\tb":1}', "control character (\\u0000-\\u001F) found while parsing a string", 4),
    ("{1:2}", "key must be a string", 2),
    ('{"a":1,2:3}', "key must be a string", 8),
    ('{"a":1,,}', "key must be a string", 8),
    ("[1,]", "trailing comma", 4),
    ('{"a":1 , \n }', "trailing comma", 12),
    ("{} x", "trailing characters", 4),
    ("{}{}", "trailing characters", 3),
    ("1 2", "trailing characters", 3),
    ("[" * 128, "recursion limit exceeded", 128),
    ('{"a":' * 127 + "1" + "}" * 126, "EOF while parsing an object", None),
    ('{"a":' * 128, "recursion limit exceeded", 5 * 127 + 1),
    # where strings, scalars and brackets touch
    ('["a\\"]', "EOF while parsing a string", None),
    ('["a\\\\"]]', "trailing characters", 8),
    ('["]",]', "trailing comma", 6),
    ('{"[":"{"]', "expected `,` or `}`", 9),
    ("[nulltrue]", "expected `,` or `]`", 6),
    ('[1"a"]', "expected `,` or `]`", 3),
    ('["a"1]', "expected `,` or `]`", 5),
    ('{"a":1"b":2}', "expected `,` or `}`", 7),
    ("[1}", "expected `,` or `]`", 3),
    ('{"a":[}', "expected value", 7),
    ("[]]", "trailing characters", 3),
    ("]", "expected value", 1),
    ("[1,\x002]", "expected value", 4),
    ("[1\x00]", "expected `,` or `]`", 3),
    ("[" * 127 + "1,[", "recursion limit exceeded", 130),
    ("[0," * 127 + "[", "recursion limit exceeded", 3 * 127 + 1),
    ("[" + "0," * 300, "EOF while parsing a value", None),
    # positions count bytes, not characters, and lines by line feeds
    ('{"é":\n  "ü", x}', "key must be a string", 16),
    ("\n\n  [1,\r\n 2 3]", "expected `,` or `]`", 13),
    ('"\u20ac\u20ac" x', "trailing characters", 10),
]


@pytest.mark.parametrize("s, message, consumed", SYNTAX_CASES)
def test_syntax_failures_with_positions(s, message, consumed):
    if consumed is None:
        consumed = len(s.encode())
    line, column = line_column(s, consumed)
    assert reader_error(s) == (
        f"program AD IR serialization is invalid JSON: {message} at line {line} column {column}")


def test_raw_line_feed_in_string_reports_next_line_column_zero():
    assert reader_error('{\n"a\nb"}').endswith(
        "found while parsing a string at line 3 column 0")


def test_nesting_limit_is_127_levels():
    ok = "[" * 127 + "]" * 127
    assert reader_error(ok) == "program AD IR serialization must decode to an object"
    deep = '{"x":' * 126 + "{}" + "}" * 126
    assert reader_error(deep) == "program AD IR ssa_values must be present"


def nested_lists(sizes):
    return "[" + ",".join("[" + ",".join(["7"] * n) + "]" for n in sizes) + "]"


# Texts read whole: quotes, backslashes and brackets inside strings, strings
# across the eight-byte steps of the string scan, containers around 255
# children, wide containers nested in wide ones, and nesting at the limit.
WHOLE_TEXTS = [
    '["a\\"]", "\\\\", "[{,:}]", "\\u0022", "\\ud83d\\ude00]"]',
    '[{"\\\\":{"]":["}"]}, "x\\"y":[]}]',
    "[" + ",".join('"' + "a" * j + '\\"' + "b" * (17 - j) + '"' for j in range(18)) + "]",
    nested_lists([254, 255, 256, 0, 70000, 1]),
    nested_lists([300] * 300),
    "[" * 126 + "[" + "0," * 300 + "0" + "]" * 127,
    "[1," * 127 + "2" + "]" * 127,
    "[" + '{"a":[' * 62 + '{"b":{}}' + "]}" * 62 + "]",
]


@pytest.mark.parametrize("s", WHOLE_TEXTS)
def test_texts_read_whole(s):
    json.loads(s)
    assert reader_error(s) == "program AD IR serialization must decode to an object"


def array_form_document(effects, bytecode_offsets):
    # array-form records are not the hosts' spelling: read through the JSON tree
    return ('{"format":"program_ad_effect_ir.v1","ssa_values":[],"alias_edges":[],"control_regions":[],'
            f'"phi_nodes":[],"effects":[{",".join(effects)}],"bytecode_offsets":{json.dumps(bytecode_offsets)}}}')


@pytest.mark.parametrize("n", [254, 255, 256, 70000])
def test_summary_counts_around_one_byte_of_children(n):
    effect = '[0,"k]","t",["[a","b\\"]"],0,0,null]'
    s = array_form_document([effect] * n, list(range(n)))
    assert json.loads(summary(s)) == expected_counts(s)


def test_huge_nesting_and_long_strings_do_not_crash():
    assert "recursion limit exceeded" in reader_error("[" * 1_000_000)
    assert "EOF while parsing a string" in reader_error('"' + "a" * 3_000_000)


def test_syntax_failure_anywhere_wins_over_schema():
    s = text(document(effects=[effect(index="x")]))[:-1] + ',"z":}'
    assert reader_error(s).startswith("program AD IR serialization is invalid JSON: expected value")


# ---------------------------------------------------------------- memory

SANITIZED = os.environ.get("OQE_SANITIZED") == "1"

# The tree is one 24-byte node per value, at most one per two bytes of text,
# plus a byte per container while it is built: each text is read in a child
# whose address space is capped at 16 times the text above what the child
# holds once the text is built, which a second copy of the nodes would pass.
TREE_CHILD = textwrap.dedent("""
    import resource
    import orvane_quantum_engine as oqe
    serialization = {head!r} + ",".join([{item!r}] * {count}) + {tail!r}
    if {cap}:
        size = next(int(line.split()[1]) << 10 for line in open("/proc/self/status")
                    if line.startswith("VmSize"))
        cap = size + 16 * len(serialization)
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    try:
        print(oqe.program_ad_effect_ir_metadata_summary(serialization))
    except ValueError as e:
        print(e)
""")

NOT_AN_OBJECT = "program AD IR serialization must decode to an object"
# (text before the items, item, count, text after, answer)
LARGE_TEXTS = [
    ("[", "1", 8_000_000, "]", NOT_AN_OBJECT),
    ("[", "[0]", 4_000_000, "]", NOT_AN_OBJECT),
    ('{"format":"program_ad_effect_ir.v1","ssa_values":[],"alias_edges":[],"control_regions":[],'
     '"phi_nodes":[],"bytecode_offsets":[],"effects":[', '[0,"k","t",[],0,0,null]', 400_000, "]}",
     '{"format":"program_ad_effect_ir.v1","ssa_value_count":0,"effect_count":400000,"alias_edge_count":0,'
     '"control_region_count":0,"phi_node_count":0,"bytecode_offset_count":0,'
     '"claim_boundary":"metadata_only_no_program_execution"}'),
]


@pytest.mark.parametrize("head, item, count, tail, answer", LARGE_TEXTS)
def test_large_texts_are_read_within_the_tree_bound(head, item, count, tail, answer):
    code = TREE_CHILD.format(head=head, item=item, count=count, tail=tail, cap=not SANITIZED)
    res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr[-2000:]
    assert res.stdout == answer + "\n"


# ----------------------------------------------------- kinds and lists

@pytest.mark.parametrize("s", ["null", "[]", "3", '"x"', "true", "-0", "1.5"])
def test_top_level_must_be_object(s):
    assert reader_error(s) == "program AD IR serialization must decode to an object"


@pytest.mark.parametrize("missing", LISTS)
def test_list_must_be_present_in_order(missing):
    d = document()
    del d[missing]
    assert reader_error(text(d)) == f"program AD IR {missing} must be present"


def test_empty_object_names_ssa_values():
    assert reader_error("{}") == "program AD IR ssa_values must be present"


@pytest.mark.parametrize("key, value", [("effects", {}), ("bytecode_offsets", None),
                                        ("ssa_values", "x"), ("phi_nodes", 3)])
def test_list_must_be_a_list(key, value):
    assert reader_error(text(document(**{key: value}))) == f"program AD IR {key} must be a list"


def test_list_pre_check_order_and_last_repeated_key():
    # effects is a map but ssa_values is missing: presence of the first key wins
    d = document(effects={})
    del d["ssa_values"]
    assert reader_error(text(d)) == "program AD IR ssa_values must be present"
    s = '{"effects":[],' + ",".join(f'"{k}":[]' for k in LISTS if k != "effects") + ',"effects":null}'
    assert reader_error(s) == "program AD IR effects must be a list"


# ---------------------------------------------------------------- schema

def schema(message):
    return f"program AD IR serialization does not match schema: {message}"


SCHEMA_CASES = [
    ({k: [] for k in LISTS}, "missing field `format`"),
    (document(format=3), "invalid type: integer `3`, expected a string"),
    (document(format=None), "invalid type: null, expected a string"),
    (document(effects=[effect(index=1.0)]), "invalid type: floating point `1.0`, expected usize"),
    (document(effects=[effect(index=-1)]), "invalid value: integer `-1`, expected usize"),
    (document(effects=[effect(index=2 ** 64)]),
     "invalid type: floating point `1.8446744073709552e+19`, expected usize"),
    (document(effects=[effect(index=-2 ** 63)]),
     "invalid value: integer `-9223372036854775808`, expected usize"),
    (document(effects=[effect(index="3")]), 'invalid type: string "3", expected usize'),
    (document(effects=[effect(index=True)]), "invalid type: boolean `true`, expected usize"),
    (document(effects=[effect(index=[])]), "invalid type: sequence, expected usize"),
    (document(effects=[effect(index={})]), "invalid type: map, expected usize"),
    (document(effects=[{**effect(), "inputs": "ab"}]), 'invalid type: string "ab", expected a sequence'),
    (document(effects=[effect(inputs=["a", 1])]), "invalid type: integer `1`, expected a string"),
    (document(effects=[effect(operation=False)]), "invalid type: boolean `false`, expected a string"),
    (document(effects=[3]), "invalid type: integer `3`, expected struct ProgramADEffect"),
    (document(effects=[None]), "invalid type: null, expected struct ProgramADEffect"),
    (document(ssa_values=["v"]), 'invalid type: string "v", expected struct ProgramADSSAValue'),
    (document(alias_edges=[1.5]), "invalid type: floating point `1.5`, expected struct ProgramADAliasEdge"),
    (document(control_regions=[True]), "invalid type: boolean `true`, expected struct ProgramADControlRegion"),
    (document(phi_nodes=[{}]), "missing field `index`"),
    (document(phi_nodes=[[0]]), "invalid length 1, expected struct ProgramADPhiNode with 6 elements"),
    (document(effects=[[0, "op", "t", [], 0, 0]]),
     "invalid length 6, expected struct ProgramADEffect with 7 elements"),
    (document(effects=[[0, "op", "t", [], 0, 0, None, 1]]),
     "invalid length 8, expected fewer elements in array"),
    (document(effects=[[0, "op", 5, [], 0, 0, None, 1]]), "invalid type: integer `5`, expected a string"),
    (document(effects=[[]]), "invalid length 0, expected struct ProgramADEffect with 7 elements"),
    (document(alias_edges=[["a", "b", "k"]]),
     "invalid length 3, expected struct ProgramADAliasEdge with 4 elements"),
    (document(control_regions=[[0, "k", None, True]]),
     "invalid length 4, expected struct ProgramADControlRegion with 5 elements"),
    (document(ssa_values=[["v", 0, 0, [], "f"]]),
     "invalid length 5, expected struct ProgramADSSAValue with 6 elements"),
    (document(ssa_values=[ssa(shape=[1, -2])]), "invalid value: integer `-2`, expected usize"),
    (document(ssa_values=[ssa(shape=[1e3])]), "invalid type: floating point `1000.0`, expected usize"),
    (document(bytecode_offsets=[0, -0.0]), "invalid type: floating point `-0.0`, expected usize"),
    (document(bytecode_offsets=["1"]), 'invalid type: string "1", expected usize'),
    (document(control_regions=[region(entered=1)]), "invalid type: integer `1`, expected a boolean"),
    (document(control_regions=[region(source_line=-3)]), "invalid value: integer `-3`, expected usize"),
    (document(control_regions=[region(predicate=7)]), "invalid type: integer `7`, expected a string"),
    (document(control_regions=[{"index": 0, "kind": "k"}]), "missing field `entered`"),
    (document(phi_nodes=[phi(control_region="0")]), 'invalid type: string "0", expected usize'),
    (document(effects=[{"index": 0}]), "missing field `kind`"),
    (document(effects=[{"kind": "k", "target": "t", "inputs": [], "version": 0, "ordering": 0}]),
     "missing field `index`"),
    (document(ssa_values=[{"name": "v"}]), "missing field `producer`"),
    (document(alias_edges=[{"version": 0}]), "missing field `source`"),
]


@pytest.mark.parametrize("d, message", SCHEMA_CASES)
def test_schema_messages(d, message):
    assert reader_error(text(d)) == schema(message)


def test_number_kinds_as_written():
    # -0, 2.0 and 1e3 are doubles, 2**64 - 1 is the largest unsigned integer
    for written, shown in (("-0", "-0.0"), ("2.0", "2.0"), ("1e3", "1000.0"), ("1E-7", "1e-7"),
                           ("18446744073709551616", "1.8446744073709552e+19"),
                           ("-9223372036854775809", "-9.223372036854776e+18")):
        s = text(document()).replace('"bytecode_offsets": []', f'"bytecode_offsets": [{written}]')
        assert reader_error(s) == schema(f"invalid type: floating point `{shown}`, expected usize")
    s = text(document()).replace('"bytecode_offsets": []', '"bytecode_offsets": [18446744073709551615]')
    assert json.loads(summary(s))["bytecode_offset_count"] == 1
    s = text(document()).replace('"bytecode_offsets": []', '"bytecode_offsets": [-1e-400]')
    assert reader_error(s) == schema("invalid type: floating point `-0.0`, expected usize")


def test_fields_visited_in_byte_order():
    # effects is visited before format, inputs before kind before target
    d = document(format=3, effects=[effect(index="x")])
    assert reader_error(text(d)) == schema('invalid type: string "x", expected usize')
    e = {"target": 1, "kind": 2, "inputs": [3]}
    assert reader_error(text(document(effects=[e]))) == schema(
        "invalid type: integer `3`, expected a string")
    # a later document list (ssa_values) is visited after alias_edges
    d = document(ssa_values=[1], alias_edges=[2])
    assert reader_error(text(d)) == schema("invalid type: integer `2`, expected struct ProgramADAliasEdge")
    # records of a list are read from the first
    d = document(effects=[effect(), effect(version="a"), effect(version="b")])
    assert reader_error(text(d)) == schema('invalid type: string "a", expected usize')


def test_last_repeated_key_wins_and_earlier_value_is_not_read():
    s = text(document(effects=[effect()]))
    s = s.replace('"index": 0', '"index": "bad", "index": 4')
    assert json.loads(summary(s))["effect_count"] == 1
    s = s.replace('"index": 4', '"index": 4, "index": -4')
    assert reader_error(s) == schema("invalid value: integer `-4`, expected usize")


def test_optional_fields_null_or_absent():
    d = document(effects=[effect(operation=None), {**effect(), "operation": None}],
                 control_regions=[region(predicate=None, source_line=None),
                                  {**region(), "predicate": None, "source_line": None}],
                 phi_nodes=[phi(), {**phi(), "control_region": None, "selected": None,
                                    "source_line": None}])
    assert json.loads(summary(text(d))) == expected_counts(text(d))


@pytest.mark.parametrize("value", ['a"b\\c', "line\nfeed\r\ttab\0nul", "\x01\x1f\x7f\x85",
                                   "\u00a0no-break\u200bzero\u2028sep\ufeff", "é€😀 'q'",
                                   "\U000e0001\U0010ffff\ue000", ""])
def test_found_string_form(value):
    d = document(effects=[effect(ordering=value)])
    assert reader_error(text(d)) == schema(f"invalid type: string {quoted(value)}, expected usize")


def printable_range_edges():
    """Both sides of every edge between printable and non-printable code
    points (surrogates cannot be written)."""
    edges, previous = [], True
    for cp in range(0x110000):
        printable = chr(cp).isprintable()
        if printable != previous:
            edges += [cp - 1, cp]
        previous = printable
    return [cp for cp in edges if cp >= 0 and not 0xD800 <= cp <= 0xDFFF]


def test_found_string_form_escapes_exactly_the_non_printable_characters():
    # every category that is not printable (controls, format characters,
    # separators, private use, unassigned) is escaped, and nothing next to one
    hidden = "\u00a0\u00ad\u200b\u2028\u2029\u3000\ue000\U000e0001\U0010ffff\u0378"
    value = "".join(map(chr, printable_range_edges())) + hidden
    d = document(effects=[effect(ordering=value)])
    message = reader_error(text(d))
    assert message == schema(f"invalid type: string {quoted(value)}, expected usize")
    for ch in hidden:
        assert ch not in message and "\\u{%x}" % ord(ch) in message


DOUBLES = [0.5, 1.0, -2.5, 1e15, 1e16, 1e-5, 1e-6, 1.5e-7, 123456.789, 5e-324, 1.7976931348623157e308,
           2.2250738585072014e-308, 0.1, 1 / 3, 12345678901234567890.0, 0.000123, 9.999999999999999e15,
           -0.0, 2.0 ** 70, 4.35]


@pytest.mark.parametrize("x", DOUBLES)
def test_found_double_form_round_trips(x):
    written = repr(x)
    if "e" not in written and "." not in written:
        written += ".0"
    d = text(document()).replace('"bytecode_offsets": []', f'"bytecode_offsets": [{written}]')
    form = double_form(x)
    assert reader_error(d) == schema(f"invalid type: floating point `{form}`, expected usize")
    assert float(form) == x and math.copysign(1, float(form)) == math.copysign(1, x)


def test_random_doubles_form(rng):
    bits = rng.integers(0, 2 ** 64, size=80, dtype="uint64")
    values = [struct.unpack("<d", struct.pack("<Q", int(b)))[0] for b in bits]
    for v in (v for v in values if math.isfinite(v)):
        d = text(document()).replace('"bytecode_offsets": []', f'"bytecode_offsets": [{repr(v)}]')
        assert reader_error(d) == schema(f"invalid type: floating point `{double_form(v)}`, expected usize")


# -------------------------------------------------------- format and rules

@pytest.mark.parametrize("fmt", ["program_ad_effect_ir.v2", "program_ad_effect_ir.v1 ",
                                 "Program_ad_effect_ir.v1", ""])
def test_format_name(fmt):
    assert reader_error(text(document(format=fmt))) == "program AD IR format must be program_ad_effect_ir.v1"


def test_format_checked_after_schema_and_before_record_rules():
    assert reader_error(text(document(format="x", ssa_values=[ssa(name="")]))) == (
        "program AD IR format must be program_ad_effect_ir.v1")
    assert reader_error(text(document(format="x", effects=[effect(index="i")]))).startswith(
        "program AD IR serialization does not match schema")


def non_empty(subject):
    return f"program AD IR {subject} must be non-empty"


RULE_CASES = [
    (document(ssa_values=[ssa(name="")]), non_empty("ssa_values name")),
    (document(ssa_values=[ssa(dtype="")]), non_empty("ssa_values dtype")),
    (document(effects=[effect(kind="")]), non_empty("effects kind")),
    (document(effects=[effect(target="")]), non_empty("effects target")),
    (document(effects=[effect(inputs=["a", ""])]), non_empty("effects inputs")),
    (document(effects=[effect(operation="")]), non_empty("effects operation")),
    (document(alias_edges=[alias(source="")]), non_empty("alias_edges source")),
    (document(alias_edges=[alias(target="")]), non_empty("alias_edges target")),
    (document(alias_edges=[alias(kind="")]), non_empty("alias_edges kind")),
    (document(control_regions=[region(kind="")]), non_empty("control_regions kind")),
    (document(control_regions=[region(predicate="")]), non_empty("control_regions predicate")),
    (document(control_regions=[region(source_line=0)]),
     "program AD IR control_regions source_line must be positive when present"),
    (document(phi_nodes=[phi(target="")]), non_empty("phi_nodes target")),
    (document(phi_nodes=[phi(incoming=[""])]),
     "program AD IR phi_nodes incoming must contain at least two entries"),
    (document(phi_nodes=[phi(incoming=[])]),
     "program AD IR phi_nodes incoming must contain at least two entries"),
    (document(phi_nodes=[phi(incoming=["a", ""])]), non_empty("phi_nodes incoming")),
    (document(phi_nodes=[phi(selected="")]), non_empty("phi_nodes selected")),
    (document(phi_nodes=[phi(source_line=0)]),
     "program AD IR phi_nodes source_line must be positive when present"),
    # lists are checked in order: ssa_values before effects wherever they stand
    ({"effects": [effect(kind="")], **document(ssa_values=[ssa(name="")]), }, non_empty("ssa_values name")),
    (document(effects=[effect(kind="", target="")]), non_empty("effects kind")),
    (document(phi_nodes=[phi(target="", incoming=[])]), non_empty("phi_nodes target")),
    (document(control_regions=[region(kind="x", source_line=0)], phi_nodes=[phi(target="")]),
     "program AD IR control_regions source_line must be positive when present"),
]


@pytest.mark.parametrize("d, message", RULE_CASES)
def test_record_rules(d, message):
    assert reader_error(text(d)) == message


def test_reader_checks_form_only():
    d = document(
        ssa_values=[ssa(name=" ", shape=[0]), ssa(name=" ")],
        effects=[effect(index=1, inputs=["nowhere"]), effect(index=1, ordering=0)],
        phi_nodes=[phi(control_region=99, source_line=1)],
        control_regions=[region(kind="whatever", source_line=1)],
    )
    assert json.loads(summary(text(d)))["effect_count"] == 2

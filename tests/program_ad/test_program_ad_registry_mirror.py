"""The registry metadata mirror: consistent snapshots built by a generator,
single-field faults each giving their one message, several faults joined in
check order, reading failures, and the JSON summary against json.dumps."""

import collections
import copy
import json
import os
import random
import subprocess
import sys
import textwrap

import pytest

import orvane_quantum_engine as oqe
from support.program_ad_documents import document, double_form, effect, phi, quoted, text

mirror = oqe.program_ad_registry_metadata_mirror

NATIVE = sorted([
    "abs", "add", "arccos", "arcsin", "cos", "det", "diag", "diagflat", "divide", "eig", "eigh",
    "eigvals", "eigvalsh", "exp", "expm1", "gradient", "log", "log1p", "matrix_power", "multi_dot",
    "multiply", "pinv", "power", "reciprocal", "sin", "solve", "sqrt", "subtract", "svd", "tan",
    "tanh", "trace"])
CLAIM = "native_program_ad_registry_metadata_mirror_only_no_execution_promotion"
KEYS = ["mlir_op", "nondifferentiable_boundary", "nondifferentiable_boundary_policy"]
FACETS = ["batching_rule", "derivative_rule", "dtype_rule", "effect", "lowering_metadata",
          "lowering_rule", "nondifferentiable_policy", "shape_rule", "static_argument_rule"]


def row(primitive="sin", family="numpy", complete=True, reasons=(), boundary="host-claim", **over):
    r = {
        "family": family, "primitive": primitive, "identity": f"{family}:{primitive}@1",
        "derivative_rule": "jvp", "has_batching_rule": True, "has_lowering_rule": True,
        "has_lowering_metadata": True, "has_shape_rule": True, "has_dtype_rule": True,
        "has_static_argument_rule": True, "nondifferentiable_policy": "boundary", "effect": "pure",
        "lowering_metadata_keys": list(KEYS), "complete": complete, "blocked_reasons": list(reasons),
        "claim_boundary": boundary,
    }
    if not complete and not reasons:
        r["blocked_reasons"] = ["not lowered"]
    r.update(over)
    return r


def snapshot(rows, blocked=(), boundary="host-claim", **over):
    counts = collections.Counter(r["family"] for r in rows)
    covered = sum(r["complete"] for r in rows)
    s = {
        "supported": covered == len(rows) and not blocked, "covered_primitives": covered,
        "total_primitives": len(rows), "blocked_identities": list(blocked),
        "family_counts": dict(counts), "rows": rows, "claim_boundary": boundary,
    }
    s.update(over)
    return s


def random_snapshot(rng):
    families = ["numpy", "lax", "scipy", "fam\tily", "ünï"]
    primitives = NATIVE + ["conv", "scan", "while"]
    rows = []
    for _ in range(rng.randrange(1, 30)):
        complete = rng.random() < 0.6
        fam = rng.choice(families)
        r = row(rng.choice(primitives), fam, complete,
                reasons=() if complete else [f"reason {rng.randrange(5)}"])
        if complete:
            r["has_lowering_rule"] = rng.random() < 0.5
            r["lowering_metadata_keys"] = KEYS + ["extra"] * rng.randrange(2)
        else:
            for flag in ["has_batching_rule", "has_shape_rule", "has_lowering_rule"]:
                r[flag] = rng.random() < 0.5
            r["derivative_rule"] = rng.choice([None, "", "not_declared", "vjp"])
            if rng.random() < 0.3:
                del r["effect"]
        rows.append(r)
    blocked = [f"x:blocked{i}@1" for i in range(rng.randrange(3))]
    return snapshot(rows, blocked)


def declared(v):
    return v not in (None, "", "not_declared")


def expected_summary(s):
    rows = s["rows"]
    counts = {
        "batching_rule": sum(r["has_batching_rule"] for r in rows),
        "derivative_rule": sum(declared(r.get("derivative_rule")) for r in rows),
        "dtype_rule": sum(r["has_dtype_rule"] for r in rows),
        "effect": sum(declared(r.get("effect")) for r in rows),
        "lowering_metadata": sum(r["has_lowering_metadata"] for r in rows),
        "lowering_rule": sum(r["has_lowering_rule"] for r in rows),
        "nondifferentiable_policy": sum(declared(r.get("nondifferentiable_policy")) for r in rows),
        "shape_rule": sum(r["has_shape_rule"] for r in rows),
        "static_argument_rule": sum(r["has_static_argument_rule"] for r in rows),
    }
    executable = sorted({r["primitive"] for r in rows if r["complete"] and r["primitive"] in NATIVE})
    blocked = [f"blocked primitive identity: {b}" for b in s["blocked_identities"]]
    blocked += [f"{r['identity']}: {reason}" for r in rows if not r["complete"]
                for reason in r["blocked_reasons"]]
    family_counts = {k: s["family_counts"][k] for k in sorted(s["family_counts"], key=lambda k: k.encode())}
    return {
        "supported": s["supported"] and not blocked, "primitive_count": s["total_primitives"],
        "covered_primitives": s["covered_primitives"], "family_counts": family_counts,
        "facet_counts": counts, "executable_operation_count": len(executable),
        "executable_operations": executable, "blocked_reasons": blocked, "claim_boundary": CLAIM,
    }


def dumps(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


@pytest.mark.parametrize("seed", range(40))
def test_consistent_snapshots_mirror_exactly(seed):
    s = random_snapshot(random.Random(seed))
    assert mirror(json.dumps(s)) == dumps(expected_summary(s))


def test_worked_summary():
    rows = [row("sin"), row("cos"), row("sin", complete=False, reasons=["r1", "r2"])]
    out = json.loads(mirror(json.dumps(snapshot(rows))))
    assert out["executable_operations"] == ["cos", "sin"] and out["executable_operation_count"] == 2
    assert out["blocked_reasons"] == ["numpy:sin@1: r1", "numpy:sin@1: r2"]
    assert out["supported"] is False
    assert list(out["facet_counts"]) == FACETS


def test_duplicates_outside_primitives_and_blocked_identities():
    rows = [row("add"), row("add"), row("conv")]
    out = json.loads(mirror(json.dumps(snapshot(rows, blocked=["a:b@1", "c:d@2"]))))
    assert out["executable_operations"] == ["add"]
    assert out["blocked_reasons"] == ["blocked primitive identity: a:b@1",
                                      "blocked primitive identity: c:d@2"]
    assert out["facet_counts"]["derivative_rule"] == 3 and out["family_counts"] == {"numpy": 3}
    only_outside = json.loads(mirror(json.dumps(snapshot([row("conv")]))))
    assert only_outside["executable_operations"] == [] and only_outside["executable_operation_count"] == 0


def test_rows_as_arrays_read_like_objects():
    r = row("exp", complete=False, reasons=["x"])
    as_array = [r[k] for k in ["family", "primitive", "identity", "derivative_rule",
                               "has_batching_rule", "has_lowering_rule", "has_lowering_metadata",
                               "has_shape_rule", "has_dtype_rule", "has_static_argument_rule",
                               "nondifferentiable_policy", "effect", "lowering_metadata_keys",
                               "complete", "blocked_reasons", "claim_boundary"]]
    s = snapshot([r])
    t = copy.deepcopy(s)
    t["rows"] = [as_array]
    assert mirror(json.dumps(t)) == mirror(json.dumps(s))


def test_escaping_of_output_strings():
    fam = "f\"\\\b\f\n\r\t\x01\x1f\x7f é \u2028 😀"
    s = snapshot([row("sin", family=fam, identity="a:b@1", complete=False, reasons=["\x00 z"])])
    out = mirror(json.dumps(s))
    assert out == dumps(expected_summary(s))
    assert "\\u0001" in out and "\\u001f" in out and "é" in out and "\\b" in out


def test_repeated_keys_keep_the_last_value():
    s = snapshot([row()])
    text = json.dumps(s)[:-1] + ', "total_primitives": 1, "family_counts": {"numpy": 7, "numpy": 1}}'
    assert mirror(text) == dumps(expected_summary(s))


# ------------------------------------------------------------ consistency

BASE = [row("sin"), row("cos", family="lax"), row("tan", complete=False, reasons=["r"])]

R = "Program AD registry "
SINGLE_FAULTS = [
    (lambda s: s.update(claim_boundary=""), None),  # also every row diverges; checked below
    (lambda s: s["rows"][0].update(family=""), None),
    (lambda s: s["rows"][0].update(primitive=""), R + "row primitive must be non-empty"),
    (lambda s: s["rows"][0].update(identity="numpy@1"), R + "identity numpy@1 must include family and version"),
    (lambda s: s["rows"][0].update(identity="numpy:sin"), R + "identity numpy:sin must include family and version"),
    (lambda s: s["rows"][0].update(claim_boundary="other"), R + "row numpy:sin@1 claim_boundary diverges from snapshot"),
    (lambda s: s["rows"][2].update(blocked_reasons=["r", "", ""]), R + "row numpy:tan@1 blocked_reasons must be non-empty"),
    (lambda s: s["rows"][2].update(blocked_reasons=[]), R + "incomplete row numpy:tan@1 must carry blocked reasons"),
    (lambda s: s["rows"][0].update(derivative_rule="not_declared"), R + "complete row numpy:sin@1 is missing derivative_rule"),
    (lambda s: s["rows"][0].update(has_static_argument_rule=False), R + "complete row numpy:sin@1 is missing static_argument_rule"),
    (lambda s: s["rows"][0].pop("effect"), R + "complete row numpy:sin@1 is missing effect"),
    (lambda s: s["rows"][0].update(nondifferentiable_policy=None), R + "complete row numpy:sin@1 is missing nondifferentiable_policy"),
    (lambda s: s["rows"][0].update(lowering_metadata_keys=["mlir_op", "nondifferentiable_boundary"]),
     R + "complete row numpy:sin@1 is missing lowering metadata key nondifferentiable_boundary_policy"),
    (lambda s: s["rows"][0].update(has_lowering_rule=False), "PASS"),
    (lambda s: s.update(covered_primitives=1), R + "covered_primitives 1 does not match complete row count 2"),
    (lambda s: s["family_counts"].update(numpy=1, lax=2), R + "family_counts mismatch: expected "
     '{"lax": 2, "numpy": 1}, observed {"lax": 1, "numpy": 2}'),
    (lambda s: s.update(blocked_identities=["a:b@1", ""]), R + "blocked_identities must be non-empty"),
    (lambda s: s.update(supported=True), R + "supported flag true does not match coverage state false"),
]


@pytest.mark.parametrize("mutate, message", [f for f in SINGLE_FAULTS if f[1] is not None])
def test_single_faults(mutate, message):
    s = snapshot(copy.deepcopy(BASE))
    mutate(s)
    text = json.dumps(s)
    if message == "PASS":
        json.loads(mirror(text))
        return
    with pytest.raises(ValueError) as e:
        mirror(text)
    assert str(e.value) == message


def test_empty_family_is_counted_and_reported():
    s = snapshot([row(family="", identity="x:y@1")])
    with pytest.raises(ValueError) as e:
        mirror(json.dumps(s))
    assert str(e.value) == R + "row family must be non-empty"


def test_empty_identity_fails_twice():
    s = snapshot([row(identity="")])
    with pytest.raises(ValueError) as e:
        mirror(json.dumps(s))
    assert str(e.value) == (R + "row identity must be non-empty; " + R + "identity  must include "
                            "family and version")


def test_complete_row_without_lowering_keys_gets_three_messages():
    s = snapshot([row(lowering_metadata_keys=[])])
    with pytest.raises(ValueError) as e:
        mirror(json.dumps(s))
    assert str(e.value) == "; ".join(
        R + f"complete row numpy:sin@1 is missing lowering metadata key {k}" for k in KEYS)


def test_zero_primitives_reports_only_that():
    s = {"supported": True, "covered_primitives": 0, "total_primitives": 0, "blocked_identities": [],
         "family_counts": {}, "rows": [], "claim_boundary": "c"}
    with pytest.raises(ValueError) as e:
        mirror(json.dumps(s))
    assert str(e.value) == R + "total_primitives must be positive"


def test_many_faults_joined_in_check_order():
    s = snapshot(copy.deepcopy(BASE))
    s["total_primitives"] = 4
    s["covered_primitives"] = 9
    s["rows"][1]["claim_boundary"] = ""
    s["rows"][1]["effect"] = ""
    s["family_counts"]["weird\"\n\u0085"] = 2**64 - 1
    s["blocked_identities"] = [""]
    with pytest.raises(ValueError) as e:
        mirror(json.dumps(s))
    assert str(e.value) == "; ".join([
        R + "rows length 3 does not match total_primitives 4",
        R + "covered_primitives exceeds total_primitives",
        R + "row claim_boundary must be non-empty",
        R + "row lax:cos@1 claim_boundary diverges from snapshot",
        R + "complete row lax:cos@1 is missing effect",
        R + "covered_primitives 9 does not match complete row count 2",
        R + "family_counts sum 2 does not match total_primitives 4",  # 3 + 2^64 - 1 wraps to 2
        R + "family_counts mismatch: expected {\"lax\": 1, \"numpy\": 2, "
        + quoted("weird\"\n\u0085") + ": 18446744073709551615}, observed {\"lax\": 1, \"numpy\": 2}",
        R + "blocked_identities must be non-empty",
    ])


# ------------------------------------------------- size of the summary

# Each blocked reason of the summary repeats its row's identity, so the
# reasons' texts are bounded (in UTF-8 bytes, before JSON escaping).
BLOCKED_BOUND = 2**24
BOUND_MESSAGE = R + "mirror blocked_reasons would hold {} bytes, beyond the bound of 16777216"
LONG = "f:p@" + "i" * 32761  # 32765 bytes: an entry with the reason "r" takes 2^15


@pytest.mark.parametrize("identity, reasons, blocked, size", [
    pytest.param(LONG, ["r"] * 512, [], 2**24, id="at-the-bound"),
    pytest.param(LONG, ["r"] * 511 + ["rr"], [], 2**24 + 1, id="one-byte-beyond"),
    pytest.param("f:p@" + "i" * 30996, ["r"] * 7900, [], 7900 * 31003, id="63-KB-snapshot"),
    pytest.param("f:p@" + "é" * 16381, ["r"] * 512, [], 512 * 32769, id="bytes-not-characters"),
    pytest.param("f:p@" + "\x01" * 32761, ["r"] * 511 + ["rr"], [], 2**24 + 1, id="before-escaping"),
    pytest.param(LONG, ["r"] * 511, ["x:y@" + "z" * 32736], 2**24, id="blocked-identities-at-the-bound"),
    pytest.param(LONG, ["r"] * 511, ["x:y@" + "z" * 32737], 2**24 + 1, id="blocked-identities-beyond"),
])
def test_blocked_reasons_are_bounded(identity, reasons, blocked, size):
    s = snapshot([row("sin", complete=False, reasons=reasons, identity=identity)], blocked=blocked)
    expected = expected_summary(s)
    assert sum(len(reason.encode()) for reason in expected["blocked_reasons"]) == size
    if size <= BLOCKED_BOUND:
        assert mirror(json.dumps(s)) == dumps(expected)
        return
    with pytest.raises(ValueError) as e:
        mirror(json.dumps(s))
    assert str(e.value) == BOUND_MESSAGE.format(size)


# The snapshot on stdin, mirrored with the address space capped 64 MiB above
# what the interpreter holds: room for the snapshot, not for its 245 MB summary.
CAPPED_MIRROR = textwrap.dedent("""
    import resource, sys
    import orvane_quantum_engine as oqe

    text = sys.stdin.read()
    size = next(int(line.split()[1]) << 10 for line in open("/proc/self/status")
                if line.startswith("VmSize"))
    cap = size + (64 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    try:
        oqe.program_ad_registry_metadata_mirror(text)
    except ValueError as e:
        print(e)
""")


@pytest.mark.skipif(os.environ.get("OQE_SANITIZED") == "1",
                    reason="the sanitizer reserves address space of its own")
def test_bound_is_checked_before_the_summary_is_built():
    s = snapshot([row("sin", complete=False, reasons=["r"] * 7900, identity="f:p@" + "i" * 30996)])
    res = subprocess.run([sys.executable, "-c", CAPPED_MIRROR], input=json.dumps(s), capture_output=True,
                         text=True, timeout=120)
    assert res.returncode == 0, res.stderr[-2000:]
    assert res.stdout.strip() == BOUND_MESSAGE.format(7900 * 31003)


def test_consistency_problems_come_before_the_bound():
    s = snapshot([row("sin", complete=False, reasons=["r"] * 7900, identity="f:p@" + "i" * 30996)])
    s["claim_boundary"] = "other"
    with pytest.raises(ValueError) as e:
        mirror(json.dumps(s))
    assert str(e.value) == R + "row " + "f:p@" + "i" * 30996 + " claim_boundary diverges from snapshot"


# ---------------------------------------------------------------- reading

P = "Program AD registry metadata snapshot "


@pytest.mark.parametrize("text, message", [
    ("", P + "must be non-empty JSON"),
    (" \t\n ", P + "must be non-empty JSON"),
    ("\u00a0\u2003", P + "must be non-empty JSON"),
    ("\u00a0{}", P + "is invalid JSON: expected value at line 1 column 1"),
    ("[]", P + "must decode to an object"),
    ('{"rows": "x"}', P + "does not match schema: invalid type: string \"x\", expected a sequence"),
    ('{"rows": []}', P + "does not match schema: missing field `supported`"),
    ('{"total_primitives": -1}', P + "does not match schema: invalid value: integer `-1`, expected usize"),
    ('{"total_primitives": 18446744073709551616}',
     P + f"does not match schema: invalid type: floating point `{double_form(2.0**64)}`, expected usize"),
    ('{"family_counts": {"a": true}}', P + "does not match schema: invalid type: boolean `true`, expected usize"),
    ('{"family_counts": []}', P + "does not match schema: invalid type: sequence, expected a map"),
    ('{"supported": 1}', P + "does not match schema: invalid type: integer `1`, expected a boolean"),
    ('{"rows": [7]}', P + "does not match schema: invalid type: integer `7`, expected struct "
     "ProgramADRegistryDispatchCoverageRowSnapshot"),
    ('{"rows": [[1,2]]}', P + "does not match schema: invalid type: integer `1`, expected a string"),
])
def test_reading_failures(text, message):
    with pytest.raises(ValueError) as e:
        mirror(text)
    assert str(e.value) == message


@pytest.mark.parametrize("length, message", [
    (15, "invalid length 15, expected struct ProgramADRegistryDispatchCoverageRowSnapshot with 16 elements"),
    (17, "invalid length 17, expected fewer elements in array"),
])
def test_row_array_lengths(length, message):
    r = row()
    values = list(r.values())
    values = (values + [None])[:length]
    s = snapshot([r])
    s["rows"] = [values]
    with pytest.raises(ValueError) as e:
        mirror(json.dumps(s))
    assert str(e.value) == P + "does not match schema: " + message


def test_bytes_refused_by_binding():
    with pytest.raises(TypeError):
        mirror(b"{}")


@pytest.mark.parametrize("text", ['{"rows": [1,]}', '{"a" 1}', '{"a": "\\x"}', '{"a": tru}',
                                  '{\n  "a": [1, 2\n', '{"a": 1e999999}', '{"a": "\x01"}'])
def test_syntax_messages_are_those_of_the_effect_ir_reader(text):
    with pytest.raises(ValueError) as ours:
        mirror(text)
    with pytest.raises(ValueError) as ir:
        oqe.program_ad_effect_ir_metadata_summary(text)
    assert str(ours.value).startswith(P + "is invalid JSON: ")
    assert str(ours.value).split("invalid JSON: ", 1)[1] == str(ir.value).split("invalid JSON: ", 1)[1]


# Both readers read every object of a document (the document itself, each
# record, the family_counts map) alike: keys visited in ascending byte order,
# the last of repeated keys counting. A case is (reader, text, what it reads
# as): an equivalent text without repeats, or the schema message.
UNARY = json.dumps(snapshot([row("sin", family="unary"), row("cos", family="unary")]))
COUNTS = '"family_counts": {"unary": 2}'
summary = oqe.program_ad_effect_ir_metadata_summary
IR_SCHEMA = "program AD IR serialization does not match schema: "
IR = text(document(effects=[effect()], phi_nodes=[phi(selected="executed_true")]))


def counts(written):
    return UNARY.replace(COUNTS, '"family_counts": ' + written)


KEY_RULES = [
    (mirror, counts('{"unary": "x", "unary": 2}'), UNARY),
    (mirror, counts('{"unary": "x", "\\u0075nary": 2}'), UNARY),
    (mirror, counts('{"b": -1, "a": "x"}'), P + 'does not match schema: invalid type: string "x", expected usize'),
    (mirror, counts('{"\U00010000": -1, "\uffff": "x"}'),
     P + 'does not match schema: invalid type: string "x", expected usize'),
    (mirror, '{"supported": "x", ' + UNARY[1:], UNARY),
    (mirror, '{"total_primitives": -1, "covered_primitives": "x"}',
     P + 'does not match schema: invalid type: string "x", expected usize'),
    (mirror, UNARY.replace('"complete": true', '"complete": "x", "complete": true', 1), UNARY),
    (mirror, '{"rows": [{"primitive": 1, "family": 2}]}',
     P + "does not match schema: invalid type: integer `2`, expected a string"),
    (summary, '{"format": 3, ' + IR[1:], IR),
    (summary, IR.replace('"selected": "executed_true"', '"selected": 1, "selected": "executed_true"'), IR),
    (summary, text(document(ssa_values=[{"shape": ["x"], "dtype": 1}])),
     IR_SCHEMA + "invalid type: integer `1`, expected a string"),
]


@pytest.mark.parametrize("read, written, reads_as", KEY_RULES)
def test_repeated_keys_and_key_order_in_both_readers(read, written, reads_as):
    if reads_as.startswith("{"):
        assert read(written) == read(reads_as)
        return
    with pytest.raises(ValueError) as e:
        read(written)
    assert str(e.value) == reads_as

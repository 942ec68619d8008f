"""The registry metadata mirror of a 10,000-row snapshot against json.loads
alone and against json.loads plus the equivalent Python checks and summary,
in one run. Prints reference time / our time.

    PYTHONPATH=build/dev python bench/bench_program_ad_registry_mirror.py
"""

import collections
import json

import orvane_quantum_engine as oqe
from benchutil import compare

KEYS = ["mlir_op", "nondifferentiable_boundary", "nondifferentiable_boundary_policy"]
NATIVE = {"abs", "add", "cos", "exp", "sin", "svd", "tan", "trace"}


def snapshot(n):
    rows = []
    for i in range(n):
        complete = i % 3 != 0
        rows.append({
            "family": f"fam{i % 17}", "primitive": ["sin", "cos", "conv", "add"][i % 4],
            "identity": f"fam{i % 17}:prim{i}@1", "derivative_rule": "jvp",
            "has_batching_rule": True, "has_lowering_rule": i % 2 == 0,
            "has_lowering_metadata": True, "has_shape_rule": True, "has_dtype_rule": True,
            "has_static_argument_rule": True, "nondifferentiable_policy": "boundary",
            "effect": "pure", "lowering_metadata_keys": KEYS, "complete": complete,
            "blocked_reasons": [] if complete else ["not lowered"], "claim_boundary": "host",
        })
    counts = collections.Counter(r["family"] for r in rows)
    return {"supported": False, "covered_primitives": sum(r["complete"] for r in rows),
            "total_primitives": n, "blocked_identities": [], "family_counts": dict(counts),
            "rows": rows, "claim_boundary": "host"}


def python_mirror(text):
    s = json.loads(text)
    problems = []
    observed = collections.Counter()
    complete = 0
    for r in s["rows"]:
        observed[r["family"]] += 1
        if not r["family"] or not r["primitive"] or not r["identity"]:
            problems.append("empty")
        if ":" not in r["identity"] or "@" not in r["identity"]:
            problems.append("identity")
        if r["claim_boundary"] != s["claim_boundary"]:
            problems.append("boundary")
        if r["complete"]:
            complete += 1
            for k in KEYS:
                if k not in r["lowering_metadata_keys"]:
                    problems.append(k)
        elif not r["blocked_reasons"]:
            problems.append("reasons")
    if complete != s["covered_primitives"] or dict(observed) != s["family_counts"]:
        problems.append("counts")
    facets = collections.Counter()
    for r in s["rows"]:
        for f in ("has_batching_rule", "has_lowering_rule", "has_shape_rule"):
            facets[f] += r[f]
    executable = sorted({r["primitive"] for r in s["rows"] if r["complete"] and r["primitive"] in NATIVE})
    blocked = [f"{r['identity']}: {x}" for r in s["rows"] if not r["complete"] for x in r["blocked_reasons"]]
    return json.dumps({"facets": facets, "executable": executable, "blocked": blocked},
                      separators=(",", ":"), ensure_ascii=False)


def main():
    text = json.dumps(snapshot(10_000))
    oqe.program_ad_registry_metadata_mirror(text)
    compare("registry mirror 10^4 rows vs json.loads", lambda: oqe.program_ad_registry_metadata_mirror(text),
            lambda: json.loads(text))
    compare("registry mirror 10^4 rows vs loads+checks", lambda: oqe.program_ad_registry_metadata_mirror(text),
            lambda: python_mirror(text))


if __name__ == "__main__":
    main()

"""Short documents that bought seconds and gigabytes through work their
declarations did not show: each replays in a child whose address space is
capped a little above the replay's memory bound, and must answer with a
JSON result, computed or refused with a blocked reason (the registry mirror:
its summary, or a ValueError naming its bound), never MemoryError.
Documents over [n] + [1] * 63 cost about what the same documents cost at
rank 1. Time and memory figures are in bench/bench_program_ad_budget.py."""
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from support.program_ad_budget_documents import DOCUMENTS
from support.replay_budget import operations_refusal

TESTS = pathlib.Path(__file__).resolve().parent.parent
SANITIZED = os.environ.get("OQE_SANITIZED") == "1"

# The replay holds at most 2^27 elements (1 GiB): the cap leaves a quarter
# of that for everything else a call builds on the way.
CHILD = textwrap.dedent("""
    import json, resource, sys
    sys.path.insert(0, {tests!r})
    import numpy, orvane_quantum_engine
    from support.program_ad_budget_documents import DOCUMENTS, replay
    build, _ = DOCUMENTS[{name!r}]
    document = build()
    if {cap}:
        size = next(int(line.split()[1]) << 10 for line in open("/proc/self/status")
                    if line.startswith("VmSize"))
        cap = size + (1280 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    print(json.dumps(replay({name!r})))
""")


EXPECTED = {
    "mul into an undeclared target": operations_refusal(3, 268447619),
    "tan chain into undeclared targets": operations_refusal(33, 101711874),
    "a 21000-character parameter name": operations_refusal(0, 419888890, 20000),
}
REFUSED = {
    "registry row: a long identity before 7900 reasons":
        "Program AD registry mirror blocked_reasons would hold 244923700 bytes, beyond the bound of 16777216",
}


@pytest.mark.parametrize("name", list(DOCUMENTS))
def test_short_documents_answer_within_the_replay_bounds(name):
    code = CHILD.format(tests=str(TESTS), name=name, cap=not SANITIZED)
    res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr[-2000:]
    answer = json.loads(res.stdout)
    assert len(res.stdout) < 1 << 20
    if "supported" in answer and not answer["supported"]:
        assert len(answer["blocked_reasons"]) == 1
    if name in EXPECTED:
        assert answer["blocked_reasons"] == [EXPECTED[name]]
    assert answer.get("refused") == REFUSED.get(name)


# CPU seconds of the document at rank 64 and at rank 1, interleaved so that
# a burst of load meets both, the best of each kept. Before the broadcast
# walks dropped the axes of size one the ratio was 5 to 13 at these sizes.
RANK_COST = textwrap.dedent("""
    import json, sys, time
    sys.path.insert(0, {tests!r})
    import orvane_quantum_engine as oqe
    from support.program_ad_budget_documents import RANKED, compact
    build, _ = RANKED[{name!r}]
    texts = {{rank: compact(build({n}, rank)) for rank in (64, 1)}}
    best, answers = {{}}, {{}}
    for _ in range(5):
        for rank, text in texts.items():
            start = time.process_time()
            r = json.loads(oqe.program_ad_effect_ir_interpret_value_and_gradient(text, [0.5]))
            best[rank] = min(best.get(rank, float("inf")), time.process_time() - start)
            answers[rank] = [r["supported"], r["value"], r["gradient"]]
    print(json.dumps({{"ratio": best[64] / best[1], "answers": answers}}))
""")


@pytest.mark.parametrize("name,n", [
    ("a broadcast times 0.0", 1 << 20),
    ("8 products by 1.5", 1 << 18),
    ("8 broadcasts to the same shape", 1 << 18),
])
def test_a_document_over_trailing_axes_of_size_one_costs_about_what_it_costs_at_rank_1(name, n):
    code = RANK_COST.format(tests=str(TESTS), name=name, n=n)
    res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr[-2000:]
    answer = json.loads(res.stdout)
    assert answer["answers"]["64"] == answer["answers"]["1"]
    assert answer["answers"]["64"][0]
    assert answer["ratio"] < 2, answer["ratio"]

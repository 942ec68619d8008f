"""Short documents that bought seconds and gigabytes through work their
declarations did not show: each replays in a child whose address space is
capped a little above the replay's memory bound, and must answer with a
JSON result, computed or refused with a blocked reason (the registry mirror:
its summary, or a ValueError naming its bound), never MemoryError.
Time and memory figures are in bench/bench_program_ad_budget.py."""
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

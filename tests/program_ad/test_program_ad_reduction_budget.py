"""What the reductions and the cumulative operators charge the replay's
budget beyond the one pass the replay counts for every rule: the second and
third passes of var, std and the prod cotangent, and the m (m - 1) / 2
products of a cumprod cotangent over a prefix of m, each before the work.
Order statistics sort every group in one reused workspace, in place."""
import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import orvane_quantum_engine as oqe
from support.program_ad_arrays import ArrayProgram
from support.replay_budget import bound, operations_refusal, refusal

POWER = "linalg:matrix_power:1x1:power:{}:0:0"
FIRST_POWER = 1 << 26

vg = oqe.program_ad_effect_ir_interpret_value_and_gradient


# Each tail reads the parameter `a` (effect 0) after two powers that no
# objective reads (effects 1 and 2), and lists its own charges, forward then
# in reverse: (effect, operations).

def var_of_a_broadcast(p, a, n=1000):
    # The variance of a constant is 0: its cotangents are zeros, so the
    # broadcast's reverse rule is skipped.
    p.op("var", [p.op("broadcast_to", [a], [n])])
    return [(3, 1 + n), (4, n + 1), (4, n), (4, n + 1), (4, 2 * n)]


def std_along_an_axis(p, a, n=1000):
    x = p.param("x", (n, 2))
    p.op("sum", [p.op("std:axis:1", [x], (n,))])
    return [(3, 2 * n), (4, 3 * n), (4, 2 * n), (5, n + 1), (5, n + 1), (4, 3 * n), (4, 4 * n)]


def prod_of_a_parameter(p, a, n=1000):
    p.op("prod", [p.param("x", (n,))])
    return [(3, n), (4, n + 1), (4, n + 1), (4, n)]


def prod_along_an_axis(p, a, n=1000):
    x = p.param("x", (2, n))
    p.op("sum", [p.op("prod:axis:0", [x], (n,))])
    return [(3, 2 * n), (4, 3 * n), (5, n + 1), (5, n + 1), (4, 3 * n), (4, 2 * n)]


def cumprod_of_a(p, a, m=300):
    p.op(f"cumprod:axis:0:shape:{m}:out:{m - 1}", [a] * m)
    return [(3, m + 1), (3, m + 1), (3, m * (m - 1) // 2)]


TAILS = [var_of_a_broadcast, std_along_an_axis, prod_of_a_parameter, prod_along_an_axis, cumprod_of_a]


@pytest.mark.parametrize("tail", TAILS, ids=[t.__name__ for t in TAILS])
def test_the_charges_of_a_document_one_operation_over_the_bound(tail):
    # The second power spends what the bound leaves, plus one: the rule's
    # last charge is the one that crosses, by one operation.
    p = ArrayProgram()
    a = p.param("a")
    p.op(POWER.format(FIRST_POWER), [a])
    p.op(POWER.format(1), [a])
    charges = tail(p, a)
    inputs = 1 + sum(count for effect, count in charges if p.effects[effect]["kind"] == "parameter")
    head = [(0, 1), (1, 2), (1, FIRST_POWER), (2, 2)]
    last = bound(inputs) - sum(c for _, c in head) - sum(c for _, c in charges) + 1
    p.effects[2]["operation"] = POWER.format(last)
    charges = head + [(2, last)] + charges
    # a = 1.0 (its powers stay 1), then distinct values away from zero.
    values = [1.0] + [1.0 + 0.5 ** 10 * (k % 997) for k in range(inputs - 1)]
    r = json.loads(vg(p.text(), values))
    assert refusal(charges[:-1], inputs) is None
    assert r["blocked_reasons"] == [refusal(charges, inputs)]
    assert not r["supported"] and r["value"] is None


def test_a_long_cumprod_cotangent_is_refused_before_its_products():
    # 57 KB: the prefix of 14188 buys 14188 * 14187 / 2 products in reverse,
    # one over the bound with the rule's and the driver's other charges.
    for m, outcome in [(14187, None), (14188, 100670957)]:
        p = ArrayProgram()
        a = p.param("a")
        p.op(f"cumprod:axis:0:shape:{m}:out:{m - 1}", [a] * m)
        r = json.loads(vg(p.text(), [1.0]))
        assert 1 + 2 * (m + 1) + m * (m - 1) // 2 == (outcome or 100656768)
        if outcome is None:
            assert r["supported"] and r["value"] == 1.0 and r["gradient"] == [float(m)]
        else:
            assert r["blocked_reasons"] == [operations_refusal(1, outcome)]
            assert (r["effect_count"], r["supported_effect_count"]) == (2, 2)


GROUPS_OF_ONE = textwrap.dedent("""
    import json, resource
    import orvane_quantum_engine as oqe
    from support.program_ad_arrays import ArrayProgram

    # 2^23 groups of one along the last axis of a broadcast: the replay holds
    # the broadcast and the maxima, 64 MB each; the rule adds one index.
    k = 23
    p = ArrayProgram()
    a = p.param("a")
    b = p.op("broadcast_to", [a], [2] * k + [1])
    p.op("max:axis:-1", [b], [2] * k)
    p.op("add", [a, a])
    text = p.text()
    size = next(int(line.split()[1]) << 10 for line in open("/proc/self/status")
                if line.startswith("VmSize"))
    cap = size + (192 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    r = json.loads(oqe.program_ad_effect_ir_interpret_value_and_gradient(text, [0.5]))
    print(r["supported"], r["value"], r["gradient"])
""")


@pytest.mark.skipif(os.environ.get("OQE_SANITIZED") == "1",
                    reason="the sanitizer reserves address space of its own")
def test_order_statistics_neither_copy_nor_regroup_their_operand():
    tests = str(Path(__file__).resolve().parents[1])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([tests, os.environ.get("PYTHONPATH", "")]))
    res = subprocess.run([sys.executable, "-c", GROUPS_OF_ONE], capture_output=True, text=True, timeout=120,
                         env=env)
    assert res.returncode == 0, res.stderr[-2000:]
    assert res.stdout.split() == ["True", "1.0", "[2.0]"]

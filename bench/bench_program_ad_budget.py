"""Short Program AD documents against the replay's budget: time and peak
memory of one call each, in a fresh interpreter, and what it answered.

- The documents that tried to buy long replays (tests/support's table and
  the earlier ones below): each is refused up front or runs cheaply.
- Documents that spend about the whole budget with ordinary values: the
  slowest and largest a document under 64 KB can make a replay.
- The same with slow arithmetic (values that stay subnormal, the C library's
  slow paths): within the budget they only cost time."""
import json
import pathlib
import resource
import sys
import time

from benchutil import run_child

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

from support.program_ad_arrays import ArrayProgram  # noqa: E402
from support import program_ad_budget_documents as documents  # noqa: E402
from support.program_ad_budget_documents import (  # noqa: E402
    DOCUMENTS, RANKED, compact, cumprod, function_chain, labels, outer_product, pinv, svdvals, unit_chain)

def functions_of_one_value(label, k, x, n=1 << 22):
    """k effects label(v) of the same broadcast v, none read afterwards."""
    def build():
        p = ArrayProgram()
        a = p.param("a")
        v = p.op("broadcast_to", [a], (n,))
        for _ in range(k):
            p.op(label, [v], (n,))
        p.op("add", [a, a])
        return compact(p), [x]
    return build


def sum_of_a_long_broadcast(n):
    def build():
        p = ArrayProgram()
        p.op("sum", [p.op("broadcast_to", [p.param("a")], (n,))])
        return compact(p), [0.5]
    return build


def two_powers(x):
    """The largest 1x1 power and one more that spends the rest of the
    budget: 3·2^25 element operations (plus 16) less the rest of the
    document."""
    def build():
        p = ArrayProgram()
        a = p.param("a")
        for k in (1 << 26, (3 << 25) + 16 - (1 << 26) - 5):
            p.op(f"linalg:matrix_power:1x1:power:{k}:0:0", [a])
        return compact(p), [x]
    return build


def shear_power(k, s):
    """[[1, s], [0, 1]]^k: with s subnormal, every product of the upper
    entry stays subnormal."""
    def build():
        p = ArrayProgram()
        a = p.param("a")
        p.op(f"linalg:matrix_power:2x2:power:{k}:0:1", ["1.0", a, "0.0", "1.0"])
        return compact(p), [s]
    return build


SPEND = {
    "outer product 4094x4094, value+gradient": (outer_product(4094, True), "value_and_gradient"),
    "11 exp of 2^22": (functions_of_one_value("exp", 11, 0.5), "value_and_gradient"),
    "31 tan of 2^20 in a row": (function_chain("tan", 31, 0.5), "value_and_gradient"),
    "sum of a 3·2^23 broadcast, value+gradient": (sum_of_a_long_broadcast(3 << 23), "value_and_gradient"),
    "4700 labels of 21000 characters": (labels(4700, 21000), "value_and_gradient"),
    "multi_dot reverse of 6900 unit matrices": (unit_chain(6900), "value_and_gradient"),
    "pinv 5700x2 reverse": (pinv(5700, 2), "value_and_gradient"),
    "svdvals 124x124, forward": (svdvals(124, 1.0), "forward"),
    "cumprod reverse, L=14187": (cumprod(14187), "value_and_gradient"),
    "1x1 matrix powers, the whole budget, forward": (two_powers(1.0), "forward"),
    "2x2 matrix power, k=12000000, forward": (shear_power(12_000_000, 1e-3), "forward"),
}

SLOW = {
    "11 exp of 2^22 near exp's underflow": (functions_of_one_value("exp", 11, -740.0), "value_and_gradient"),
    "multi_dot reverse of 6900 subnormal unit matrices": (unit_chain(6900, "5e-324"), "value_and_gradient"),
    "1x1 matrix powers of a subnormal, the whole budget": (two_powers(5e-324), "forward"),
    "2x2 matrix power over subnormals, forward": (shear_power(12_000_000, 5e-324), "forward"),
    "svdvals 124x124 of entries near 1e-158": (svdvals(124, 1e-158), "value_and_gradient"),
    "31 tan of 2^20 at 1e300": (function_chain("tan", 31, 1e300), "value_and_gradient"),
}


def earlier(program):
    return lambda: (compact(program()), [1.0])


EARLIER = {
    "transpose of a rank-64 broadcast, value+gradient": (earlier(documents.transposed_broadcast), "value_and_gradient"),
    "matrix_power 1x1 k=2^26, value+gradient": (earlier(documents.one_power), "value_and_gradient"),
    "matrix_power 1x1 k=2^26, forward": (earlier(documents.one_power), "forward"),
    "8 x matrix_power 1x1 k=2^26, forward": (earlier(documents.power_copies), "forward"),
    "8 sums of a 2^26 broadcast, value+gradient": (earlier(documents.sums_of_a_broadcast), "value_and_gradient"),
}


def ranked(build, n, rank):
    return lambda: (compact(build(n, rank)), [0.5])


RANKS = {f"{name}, rank {rank}": (ranked(build, n, rank), "value_and_gradient")
         for name, (build, n) in RANKED.items() for rank in (64, 1)}

def sum_of_a_parameter(n, refused=False):
    """The sum of one parameter of n elements given as a NumPy array, its
    result n labels long; `refused`: a broadcast past the element bound
    follows, so the replay is refused after the sum."""
    def build():
        import numpy as np
        p = ArrayProgram()
        p.op("sum", [p.param("w", (n,))])
        if refused:
            p.op("broadcast_to", ["1.5"], (1 << 27,))
        return compact(p), np.full(n, 0.5)
    return build


LABELLED = {
    "sum of a parameter of 2^22 elements": (sum_of_a_parameter(1 << 22), "value_and_gradient"),
    "sum of a parameter of 2^23 elements": (sum_of_a_parameter(1 << 23), "value_and_gradient"),
    "the same, refused at the next effect": (sum_of_a_parameter(1 << 23, True), "value_and_gradient"),
}

GROUPS = {"Documents that tried to buy long replays": {**DOCUMENTS, **EARLIER},
          "Documents that spend about the whole budget, ordinary values": SPEND,
          "The same with slow arithmetic": SLOW,
          "Rank 64 against rank 1, the same n": RANKS,
          "Gradient labels of a parameter given as a NumPy array (growth: the call's peak above its start)":
              LABELLED}
CASES = {name: case for group in GROUPS.values() for name, case in group.items()}


def child(name):
    import orvane_quantum_engine as oqe
    build, interpreter = CASES[name]
    text, inputs = build()
    before = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmRSS"))
    start = time.perf_counter()
    try:
        if interpreter == "registry_mirror":
            out, outcome = oqe.program_ad_registry_metadata_mirror(text), "summary"
        else:
            out, outcome = getattr(oqe, f"program_ad_effect_ir_interpret_{interpreter}")(text, inputs), None
    except ValueError as refused:
        out, outcome = None, f"ValueError: {refused}"
    # The call alone: reading its answer back is the caller's cost.
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    if outcome is None:
        r = json.loads(out)
        outcome = "supported" if r["supported"] else r["blocked_reasons"][0]
    print(json.dumps({"bytes": len(text.encode()), "seconds": seconds, "peak_mb": peak,
                      "growth_mb": peak - before / 1024, "outcome": outcome}))


def main():
    for title, group in GROUPS.items():
        print(f"\n{title}")
        for name in group:
            r = run_child(__file__, [name], None)
            print(f"  {name:<50} {r['bytes']:6d} B  {r['seconds']:6.2f} s  peak {r['peak_mb']:5.0f} MB  "
                  f"growth {r['growth_mb']:5.0f} MB  {r['outcome'][:110]}")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        child(sys.argv[1])
    else:
        main()

"""Short Program AD documents that try to buy long replays: time and peak
memory of one call each, in a fresh interpreter, and what the replay
answered. Each must end in about a second and under 1 GB."""
import json
import resource
import sys
import time

from benchutil import run_child

POWER = "linalg:matrix_power:1x1:power:67108864:0:0"


class Program:
    def __init__(self):
        self.ssa, self.effects = [], []

    def op(self, operation, inputs=(), shape=(), kind="operation"):
        target = f"v{len(self.effects)}"
        self.ssa.append({"name": target, "producer": 0, "version": 0, "shape": list(shape), "dtype": "float64",
                         "effect": 0})
        self.effects.append({"index": len(self.effects), "kind": kind, "target": target, "inputs": list(inputs),
                             "version": 0, "ordering": len(self.effects), "operation": operation})
        return target

    def param(self, shape=()):
        return self.op("parameter", (), shape, kind="parameter")

    def text(self):
        return json.dumps({"format": "program_ad_effect_ir.v1", "ssa_values": self.ssa, "effects": self.effects,
                           "alias_edges": [], "control_regions": [], "phi_nodes": [], "bytecode_offsets": []})


def transposed_broadcast():
    p = Program()
    shape = [2] * 26 + [1] * 38
    p.op("sum", [p.op("transpose", [p.op("broadcast_to", [p.param()], shape)], shape[::-1])])
    return p


def one_power():
    p = Program()
    p.op(POWER, [p.param()])
    return p


def power_copies():
    p = Program()
    a = p.param()
    for _ in range(8):
        p.op(POWER, [a])
    return p


def sums_of_a_broadcast():
    p = Program()
    b = p.op("broadcast_to", [p.param()], [1 << 26])
    total = p.op("sum", [b])
    for _ in range(7):
        total = p.op("add", [total, p.op("sum", [b])])
    return p


CASES = {
    "transpose of a rank-64 broadcast, value+gradient": (transposed_broadcast, "value_and_gradient"),
    "matrix_power 1x1 k=2^26, value+gradient": (one_power, "value_and_gradient"),
    "matrix_power 1x1 k=2^26, forward": (one_power, "forward"),
    "8 x matrix_power 1x1 k=2^26, forward": (power_copies, "forward"),
    "8 sums of a 2^26 broadcast, value+gradient": (sums_of_a_broadcast, "value_and_gradient"),
}


def child(name):
    import orvane_quantum_engine as oqe
    build, mode = CASES[name]
    text = build().text()
    replay = getattr(oqe, f"program_ad_effect_ir_interpret_{mode}")
    start = time.perf_counter()
    r = json.loads(replay(text, [1.0]))
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    outcome = "supported" if r["supported"] else r["blocked_reasons"][0]
    print(json.dumps({"bytes": len(text), "seconds": seconds, "peak_mb": peak, "outcome": outcome}))


def main():
    for name in CASES:
        r = run_child(__file__, [name], None)
        print(f"{name:<50} {r['bytes']:6d} B  {r['seconds']:7.2f} s  peak {r['peak_mb']:6.0f} MB  {r['outcome']}")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        child(sys.argv[1])
    else:
        main()

"""Program AD effect IR: reading + summarising, and forward scalar replay,
against json.loads and the equivalent Python evaluation loop.

Prints numpy-style ratios: reference_time / our_time (min of N repeats).
"""
import json
import math
import timeit

import orvane_quantum_engine as oqe

LISTS = ("ssa_values", "effects", "alias_edges", "control_regions", "phi_nodes", "bytecode_offsets")
OPS = ("add", "mul", "sub", "sin", "cos", "tanh", "exp", "div")


def arithmetic_program(n_effects):
    """Two parameters, then a chain mixing binary and unary scalar rules."""
    effects = [
        {"index": 0, "kind": "parameter", "target": "v0", "inputs": [], "version": 0, "ordering": 0,
         "operation": "parameter"},
        {"index": 1, "kind": "parameter", "target": "v1", "inputs": [], "version": 0, "ordering": 1,
         "operation": "parameter"},
    ]
    ssa = [{"name": f"v{k}", "producer": k, "version": 0, "shape": [], "dtype": "float64", "effect": k}
           for k in range(2)]
    for k in range(2, n_effects):
        name = OPS[k % len(OPS)]
        if name in ("sin", "cos", "tanh", "exp"):
            inputs = [f"v{k - 1}"]
        elif name == "div":
            inputs = [f"v{k - 1}", "1.0001"]
        elif name == "mul":
            inputs = [f"v{k - 1}", "0.5"]
        else:
            inputs = [f"v{k - 1}", f"v{k - 2}"]
        effects.append({"index": k, "kind": "op", "target": f"v{k}", "inputs": inputs, "version": 0,
                        "ordering": k, "operation": name})
    return json.dumps({"format": "program_ad_effect_ir.v1", "ssa_values": ssa, "effects": effects,
                       "alias_edges": [], "control_regions": [], "phi_nodes": [],
                       "bytecode_offsets": list(range(0, 2 * n_effects, 2))})


def python_summary(text):
    d = json.loads(text)
    return json.dumps({"format": d["format"], **{f"{k[:-1]}_count": len(d[k]) for k in LISTS},
                       "claim_boundary": "metadata_only_no_program_execution"}, separators=(",", ":"))


UNARY = {"sin": math.sin, "cos": math.cos, "tanh": math.tanh, "exp": math.exp}


def python_evaluate(d, inputs):
    values = {}
    cursor = 0
    for e in sorted(d["effects"], key=lambda e: e["ordering"]):
        name = e["operation"]
        if name == "parameter":
            values[e["target"]] = inputs[cursor]
            cursor += 1
            continue
        args = [values[a] if a in values else float(a) for a in e["inputs"]]
        if name == "add":
            r = args[0] + args[1]
        elif name == "sub":
            r = args[0] - args[1]
        elif name == "mul":
            r = args[0] * args[1]
        elif name == "div":
            if args[1] == 0:
                raise ValueError("division denominator must be non-zero")
            r = args[0] / args[1]
        else:
            r = UNARY[name](args[0])
        if not math.isfinite(r):
            raise ValueError("result must be finite")
        values[e["target"]] = r
    return values[e["target"]]


def best(f, repeat, number):
    return min(timeit.repeat(f, repeat=repeat, number=number)) / number


def main():
    print("metadata summary (read + validate + summarise) vs json.loads")
    for n in (10, 1_000, 100_000):
        text = arithmetic_program(n)
        assert json.loads(oqe.program_ad_effect_ir_metadata_summary(text)) == json.loads(python_summary(text))
        number = max(1, 20_000 // n)
        repeat = 5 if n < 100_000 else 3
        ours = best(lambda: oqe.program_ad_effect_ir_metadata_summary(text), repeat, number)
        loads = best(lambda: json.loads(text), repeat, number)
        full = best(lambda: python_summary(text), repeat, number)
        print(f"  {n:>7} effects ({len(text) / 1e6:7.3f} MB): ours {ours * 1e3:9.3f} ms  "
              f"json.loads {loads * 1e3:9.3f} ms  ratio {loads / ours:5.1f}x  "
              f"(loads+summary ratio {full / ours:5.1f}x)")

    print("forward replay of a 10,000-effect arithmetic program")
    text = arithmetic_program(10_000)
    inputs = [0.3, 0.7]
    ours_value = json.loads(oqe.program_ad_effect_ir_interpret_forward(text, inputs))["value"]
    d = json.loads(text)
    assert ours_value == python_evaluate(d, inputs)
    ours = best(lambda: oqe.program_ad_effect_ir_interpret_forward(text, inputs), 7, 5)
    loop = best(lambda: python_evaluate(d, inputs), 7, 5)
    loads_loop = best(lambda: python_evaluate(json.loads(text), inputs), 7, 5)
    print(f"  ours {ours * 1e3:.3f} ms (reading included)  Python loop {loop * 1e3:.3f} ms  "
          f"ratio {loop / ours:.1f}x;  json.loads + loop {loads_loop * 1e3:.3f} ms  "
          f"ratio {loads_loop / ours:.1f}x")


if __name__ == "__main__":
    main()

"""Value and gradient of array programs (element-wise and structural
operations) replayed from a Program AD document, against the same program
written in NumPy with a hand-written reverse pass.

Prints numpy_time / our_time (min of repeats). Our time includes reading the
JSON result back (json.loads), as a caller must.
"""
import json

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import best

vg = oqe.program_ad_effect_ir_interpret_value_and_gradient
WIDTH = 10


def program(n, objective, arithmetic=False):
    """x [n] reshaped to [n/WIDTH, WIDTH], b [WIDTH]:
    t = tanh((sin(X) * X + exp(0.5 X) + b) / sqrt(X * X + 1)), objective of t;
    or, `arithmetic`, t = (X * X + b) / (X + 3) - 0.5 X."""
    m = n // WIDTH
    ssa, effects = [], []

    def effect(kind, target, inputs, operation, shape):
        ssa.append({"name": target, "producer": 0, "version": 0, "shape": list(shape), "dtype": "float64",
                    "effect": 0})
        effects.append({"index": len(effects), "kind": kind, "target": target, "inputs": inputs, "version": 0,
                        "ordering": len(effects), "operation": operation})
        return target

    M = (m, WIDTH)

    def op(operation, inputs, shape=M):
        return effect("operation", f"v{len(effects)}", inputs, operation, shape)

    x = effect("parameter", "x", [], "parameter", (n,))
    b = effect("parameter", "b", [], "parameter", (WIDTH,))
    X = op("reshape", [x])
    if arithmetic:
        t = op("sub", [op("div", [op("add", [op("mul", [X, X]), b]), op("add", [X, "3"])]), op("mul", [X, "0.5"])])
        op(objective, [t], ())
        return json.dumps({"format": "program_ad_effect_ir.v1", "ssa_values": ssa, "effects": effects,
                           "alias_edges": [], "control_regions": [], "phi_nodes": [], "bytecode_offsets": []})
    q = op("add", [op("mul", [op("sin", [X]), X]), op("exp", [op("mul", [X, "0.5"])])])
    r = op("add", [q, b])
    d = op("sqrt", [op("add", [op("mul", [X, X]), "1"])])
    t = op("tanh", [op("div", [r, d])])
    op(objective, [t], ())
    return json.dumps({"format": "program_ad_effect_ir.v1", "ssa_values": ssa, "effects": effects,
                       "alias_edges": [], "control_regions": [], "phi_nodes": [], "bytecode_offsets": []})


def numpy_value_and_gradient(x, b, use_sum):
    X = x.reshape(-1, WIDTH)
    s = np.sin(X)
    p = s * X
    e = np.exp(X * 0.5)
    r = p + e + b
    d = np.sqrt(X * X + 1.0)
    t = np.tanh(r / d)
    if use_sum:
        value = t.sum()
        gt = np.ones_like(t)
    else:
        value = t[0, 0]
        gt = np.zeros_like(t)
        gt[0, 0] = 1.0
    gz = gt * (1.0 - t * t)
    gr = gz / d
    gd = gz * (-r / (d * d))
    gu = gd * (0.5 / d)
    gX = gu * X + gu * X + gr * e * 0.5 + gr * X * np.cos(X) + gr * s
    return value, np.concatenate([gX.ravel(), gr.sum(axis=0)])


def numpy_arithmetic(x, b, use_sum):
    X = x.reshape(-1, WIDTH)
    r = X * X + b
    d = X + 3.0
    t = r / d - X * 0.5
    if use_sum:
        value, gt = t.sum(), np.ones_like(t)
    else:
        value, gt = t[0, 0], np.zeros_like(t)
        gt[0, 0] = 1.0
    gr = gt / d
    gX = gr * X + gr * X + gt * (-r / (d * d)) - gt * 0.5
    return value, np.concatenate([gX.ravel(), gr.sum(axis=0)])


def objective_label():
    """"sum" where the replay has it, else the first element of t."""
    reply = json.loads(vg(program(WIDTH, "sum"), [0.0] * (2 * WIDTH)))
    return "sum" if reply["supported"] else "index_map:s0"


def main():
    label = objective_label()
    rng = np.random.default_rng(1)
    print(f"objective: {label}")
    for name, arithmetic, reference in (("transcendental", False, numpy_value_and_gradient),
                                        ("arithmetic", True, numpy_arithmetic)):
        for n in (10**3, 10**5):
            x, b = rng.uniform(-1, 1, n), rng.uniform(-1, 1, WIDTH)
            text = program(n, label, arithmetic)
            inputs = list(np.concatenate([x, b]))
            ours = json.loads(vg(text, inputs))
            value, grad = reference(x, b, label == "sum")
            assert ours["supported"], ours["blocked_reasons"]
            assert np.isclose(ours["value"], value) and np.allclose(ours["gradient"], grad)
            t_ours = best(lambda: json.loads(vg(text, inputs)))
            t_call = best(lambda: vg(text, inputs))
            t_ref = best(lambda: reference(x, b, label == "sum"))
            print(f"{name:<15} n={n:<7} ours {t_ours * 1e6:10.1f} us (call alone {t_call * 1e6:10.1f} us)"
                  f"   numpy {t_ref * 1e6:9.1f} us   ratio {t_ref / t_ours:5.2f}x (call alone {t_ref / t_call:5.2f}x)")


if __name__ == "__main__":
    main()

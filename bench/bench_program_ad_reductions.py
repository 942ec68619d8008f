"""Value and gradient of Program AD documents built from reductions (var/std,
prod, quantile, trapezoid, sum, mean along an axis) against the NumPy code a
user would write with hand-written derivatives. Prints numpy_time / our_time."""
import json

import numpy as np

from benchutil import compare

import orvane_quantum_engine as oqe

# NumPy 1.x names it trapz.
trapezoid = getattr(np, "trapezoid", None) or np.trapz

vg = oqe.program_ad_effect_ir_interpret_value_and_gradient


def chain(shape, steps):
    ssa = [{"name": "x", "producer": 0, "version": 0, "shape": list(shape), "dtype": "float64", "effect": 0}]
    effects = [{"index": 0, "kind": "parameter", "target": "x", "inputs": [], "version": 0, "ordering": 0,
                "operation": "parameter"}]
    for i, (label, declared) in enumerate(steps, 1):
        ssa.append({"name": f"r{i}", "producer": 0, "version": 0, "shape": list(declared), "dtype": "float64",
                    "effect": i})
        effects.append({"index": i, "kind": "operation", "target": f"r{i}", "inputs": ["x" if i == 1 else f"r{i - 1}"],
                        "version": 0, "ordering": i, "operation": label})
    return json.dumps({"format": "program_ad_effect_ir.v1", "ssa_values": ssa, "effects": effects,
                       "alias_edges": [], "control_regions": [], "phi_nodes": [], "bytecode_offsets": []})


def std_then_sum(x):
    r, c = x.shape
    mean = x.mean(axis=1, keepdims=True)
    s = np.std(x, axis=1, ddof=1, keepdims=True)
    return s.sum(), (x - mean) / ((c - 1) * s)


def prod_then_mean(x):
    p = np.prod(x, axis=0)
    return p.mean(), (p / x.shape[1])[None, :] / x


def quantile_then_trapezoid(x, q=0.3):
    r, c = x.shape
    values = np.quantile(x, q, axis=1)
    w = np.ones(r)
    w[0] = w[-1] = 0.5
    order = np.argsort(x, axis=1)
    pos = q * (c - 1)
    lo, hi = int(np.floor(pos)), int(np.ceil(pos))
    f = pos - lo
    g = np.zeros_like(x)
    rows = np.arange(r)
    g[rows, order[:, lo]] += (1 - f) * w
    if hi != lo:
        g[rows, order[:, hi]] += f * w
    return trapezoid(values), g


def sum_then_var(x):
    s = x.sum(axis=0)
    return s.var(), np.broadcast_to(2 * (s - s.mean()) / s.size, x.shape)


def sum_all(x):
    return x.sum(), np.ones_like(x)


CASES = [
    # The replay's floor: binding the inputs, one label per scalar parameter
    # and the JSON text of the gradient, whatever the program computes.
    ("sum (floor of the JSON interface)", lambda r, c: [("sum", ())], sum_all),
    ("std:axis:1:ddof:1 -> sum", lambda r, c: [("std:axis:1:ddof:1", (r,)), ("sum", ())], std_then_sum),
    ("prod:axis:0 -> mean", lambda r, c: [("prod:axis:0", (c,)), ("mean", ())], prod_then_mean),
    ("quantile:axis:1:q:0.3 -> trapezoid", lambda r, c: [("quantile:axis:1:q:0.3", (r,)), ("trapezoid", ())],
     quantile_then_trapezoid),
    ("sum:axis:0 -> var", lambda r, c: [("sum:axis:0", (c,)), ("var", ())], sum_then_var),
]


def main():
    rng = np.random.default_rng(3)
    for r, c in ((40, 25), (400, 250)):
        x = rng.uniform(0.99, 1.01, (r, c))
        flat = x.ravel().tolist()
        for name, steps, reference in CASES:
            text = chain((r, c), steps(r, c))
            ours = json.loads(vg(text, flat))
            assert ours["supported"], ours["blocked_reasons"]
            value, grad = reference(x)
            assert np.isclose(ours["value"], value, rtol=1e-9)
            np.testing.assert_allclose(ours["gradient"], np.ravel(grad), rtol=1e-7, atol=1e-12)
            compare(f"{name} ({r * c} elements)", lambda: vg(text, flat), lambda: reference(x))


if __name__ == "__main__":
    main()

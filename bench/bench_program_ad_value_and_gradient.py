"""Value and gradient of recorded Program AD documents against hand-written reverse mode.

Prints numpy_time / our_time (min of repeats) for each case.
"""
import json
import timeit

import numpy as np

import orvane_quantum_engine as oqe

vg = oqe.program_ad_effect_ir_interpret_value_and_gradient


def scalar_program(n_effects, n_params=10):
    """A chain of scalar linear-algebra effects over n_params parameters."""
    ssa, effects = [], []

    def add(kind, target, inputs, operation):
        ssa.append({"name": target, "producer": 0, "version": 0, "shape": [], "dtype": "float64", "effect": 0})
        effects.append({"index": len(effects), "kind": kind, "target": target, "inputs": inputs,
                        "version": 0, "ordering": len(effects), "operation": operation})

    for i in range(n_params):
        add("parameter", f"p{i}", [], "parameter")
    steps = []
    prev = "p0"
    for k in range(n_effects - n_params):
        p = f"p{k % n_params}"
        t = f"v{k}"
        if k % 3 == 0:
            add("operation", t, [prev, p, "-0.5", "0.999"], "linalg:det:2x2")
        elif k % 3 == 1:
            add("operation", t, [prev, p, "0.1"], "linalg:trace:1x1")
        else:
            add("operation", t, [prev, p, "0", "0", "0.5", "0", "0", "0", "1"], "linalg:det:3x3")
        steps.append((k % 3, k % n_params))
        prev = t
    text = json.dumps({"format": "program_ad_effect_ir.v1", "ssa_values": ssa, "effects": effects,
                       "alias_edges": [], "control_regions": [], "phi_nodes": [], "bytecode_offsets": []})
    return text, steps


def numpy_value_and_gradient(x, steps):
    """The same program evaluated forward and differentiated by hand."""
    values = []
    v = x[0]
    for kind, j in steps:
        values.append(v)
        p = x[j]
        if kind == 0:
            v = v * 0.999 - p * -0.5
        elif kind == 1:
            v = v + p + 0.1
        else:
            v = (v * (0.5 * 1.0 - 0.0 * 0.0) - p * (0.0 * 1.0 - 0.0 * 0.0)) + 0.0 * (0.0 * 0.0 - 0.5 * 0.0)
    grad = np.zeros(len(x))
    c = 1.0
    for kind, j in reversed(steps):
        if kind == 0:
            grad[j] += 0.5 * c
            c = 0.999 * c
        elif kind == 1:
            grad[j] += c
        else:
            grad[j] += 0.0 * c
            c = 0.5 * c
    grad[0] += c
    return v, grad


def numpy_linalg_value_and_gradient(x, steps):
    """The same program with each effect written as the NumPy call a user would
    reach for (np.linalg.det, np.trace) and its derivative (det * inv(A)^T)."""
    mats = []
    v = x[0]
    for kind, j in steps:
        p = x[j]
        if kind == 0:
            a = np.array([[v, p], [-0.5, 0.999]])
            mats.append(a)
            v = np.linalg.det(a)
        elif kind == 1:
            a = np.array([v, p, 0.1])
            mats.append(a)
            v = np.sum(a)
        else:
            a = np.array([[v, p, 0.0], [0.0, 0.5, 0.0], [0.0, 0.0, 1.0]])
            mats.append(a)
            v = np.linalg.det(a)
    grad = np.zeros(len(x))
    c = 1.0
    for (kind, j), a in zip(reversed(steps), reversed(mats)):
        if kind == 1:
            grad[j] += c
            continue
        g = c * np.linalg.det(a) * np.linalg.inv(a).T
        grad[j] += g[0, 1]
        c = g[0, 0]
    grad[0] += c
    return v, grad


def best(fn, number, repeat=7):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def main():
    rng = np.random.default_rng(1)
    print("reference: A = np.linalg per effect with det*inv^T derivatives, B = constant-folded float loop")
    print("case                                 A_s         B_s         ours_s     A/ours   B/ours")
    for n_effects in (100, 1000, 10000):
        text, steps = scalar_program(n_effects)
        x = list(rng.normal(size=10))
        ours = json.loads(vg(text, x))
        ref_v, ref_g = numpy_value_and_gradient(np.array(x), steps)
        assert ours["supported"]
        assert np.isclose(ours["value"], ref_v, rtol=1e-12)
        np.testing.assert_allclose(ours["gradient"], ref_g, rtol=1e-12, atol=1e-12)
        lin_v, lin_g = numpy_linalg_value_and_gradient(np.array(x), steps)
        assert np.isclose(ours["value"], lin_v, rtol=1e-9)
        np.testing.assert_allclose(ours["gradient"], lin_g, rtol=1e-9, atol=1e-12)
        number = max(1, 20000 // n_effects)
        xa = np.array(x)
        t_lin = best(lambda: numpy_linalg_value_and_gradient(xa, steps), max(1, number // 20), repeat=3)
        t_ref = best(lambda: numpy_value_and_gradient(xa, steps), number)
        t_ours = best(lambda: vg(text, x), number)
        print(f"scalar program, {n_effects:>5} effects   {t_lin:10.3e}  {t_ref:10.3e}  {t_ours:10.3e}"
              f"  {t_lin / t_ours:7.1f}x  {t_ref / t_ours:6.2f}x")
    try:
        import jax  # noqa: F401
    except ImportError:
        print("jax not installed: skipped")
    print("array programs (10^4-element values): the array operation families are refused by this build;"
          " not measured")


if __name__ == "__main__":
    main()

"""Value and gradient of Program AD documents built from compact scalar
operators (convolution, gradient stencil, interpolation, 2x2 eigenvalues),
one effect per output element summed into the objective, against the NumPy
code a user would write with hand-written derivatives. Prints
numpy_time / our_time."""
import json

import numpy as np

from benchutil import compare

import orvane_quantum_engine as oqe

vg = oqe.program_ad_effect_ir_interpret_value_and_gradient


def summed(n_params, labels):
    """Scalar parameters p0.., one effect per label over all of them, and the
    sum of the effects' values as the objective."""
    ssa, effects = [], []

    def add(kind, target, inputs, operation):
        ssa.append({"name": target, "producer": 0, "version": 0, "shape": [], "dtype": "float64",
                    "effect": len(effects)})
        effects.append({"index": len(effects), "kind": kind, "target": target, "inputs": inputs, "version": 0,
                        "ordering": len(effects), "operation": operation})

    params = [f"p{i}" for i in range(n_params)]
    for p in params:
        add("parameter", p, [], "parameter")
    total = None
    for k, label in enumerate(labels):
        add("operation", f"e{k}", params, label)
        if total is None:
            total = f"e{k}"
        else:
            add("operation", f"s{k}", [total, f"e{k}"], "add")
            total = f"s{k}"
    return json.dumps({"format": "program_ad_effect_ir.v1", "ssa_values": ssa, "effects": effects,
                       "alias_edges": [], "control_regions": [], "phi_nodes": [], "bytecode_offsets": []})


def convolve_reference(a, b):
    return np.convolve(a, b).sum(), np.concatenate([np.full(a.size, b.sum()), np.full(b.size, a.sum())])


def stencil_reference(a, h):
    d = np.gradient(np.eye(a.size), h, axis=0, edge_order=2)
    return np.gradient(a, h, edge_order=2).sum(), d.sum(axis=0)


def interp_reference(s, grid, f):
    values = np.interp(s, grid, f)
    k = np.clip(np.searchsorted(grid, s) - 1, 0, grid.size - 2)
    t = (s - grid[k]) / (grid[k + 1] - grid[k])
    gs = (f[k + 1] - f[k]) / (grid[k + 1] - grid[k])
    gf = np.zeros_like(f)
    np.add.at(gf, k, 1 - t)
    np.add.at(gf, k + 1, t)
    return values.sum(), np.concatenate([gs, gf])


def eigvalsh_reference(m):
    w, v = np.linalg.eigh(m.reshape(2, 2))
    return w[1], np.outer(v[:, 1], v[:, 1]).ravel()


def main():
    rng = np.random.default_rng(4)
    cases = []
    for n in (8, 32):
        a, b = rng.normal(size=n), rng.normal(size=n)
        labels = [f"signal:convolve:left:{n}:right:{n}:mode:full:out:{k}" for k in range(2 * n - 1)]
        cases.append((f"convolve full, {n} x {n}", summed(2 * n, labels), np.concatenate([a, b]),
                      lambda a=a, b=b: convolve_reference(a, b)))
    for n in (16, 64):
        a = rng.normal(size=n)
        labels = [f"stencil:gradient:shape:{n}:axis:0:edge:2:spacing:scalar=0.5:out:{k}" for k in range(n)]
        cases.append((f"gradient stencil, {n} samples", summed(n, labels), a,
                      lambda a=a: stencil_reference(a, 0.5)))
    for s_count, g_count in ((8, 8), (32, 32)):
        grid = np.cumsum(rng.uniform(0.5, 1.0, g_count))
        s = rng.uniform(grid[0], grid[-1], s_count)
        f = rng.normal(size=g_count)
        g = ",".join(repr(float(v)) for v in grid)
        labels = [f"interpolation:interp:samples:{s_count}:grid:{g}:left:none:right:none:out:{k}"
                  for k in range(s_count)]
        cases.append((f"interp, {s_count} samples, {g_count} knots", summed(s_count + g_count, labels),
                      np.concatenate([s, f]), lambda s=s, grid=grid, f=f: interp_reference(s, grid, f)))
    m = rng.normal(size=(2, 2))
    m = (m + m.T).ravel()
    cases.append(("eigvalsh 2x2, larger eigenvalue", summed(4, ["linalg:eigvalsh:1"]), m,
                  lambda: eigvalsh_reference(m)))

    for name, text, x, reference in cases:
        flat = x.tolist()
        ours = json.loads(vg(text, flat))
        assert ours["supported"], ours["blocked_reasons"]
        value, grad = reference()
        assert np.isclose(ours["value"], value, rtol=1e-9)
        np.testing.assert_allclose(ours["gradient"], grad, rtol=1e-7, atol=1e-10)
        compare(name, lambda: vg(text, flat), reference)


if __name__ == "__main__":
    main()

"""Array programs for the value-and-gradient replay: a builder with declared
shapes, a weighted-sum objective made of the replay's own element picks,
and central differences of the replayed value."""
import json

import numpy as np

import orvane_quantum_engine as oqe

value_and_gradient = oqe.program_ad_effect_ir_interpret_value_and_gradient


class ArrayProgram:
    """Effects in ordering order, each target declared with its shape."""

    def __init__(self):
        self.ssa = []
        self.effects = []

    def declare(self, name, shape):
        self.ssa.append({"name": name, "producer": 0, "version": 0, "shape": [int(d) for d in shape],
                         "dtype": "float64", "effect": 0})

    def _effect(self, kind, target, inputs, operation, index=None):
        self.effects.append({"index": len(self.effects) if index is None else index, "kind": kind,
                             "target": target, "inputs": [str(i) for i in inputs], "version": 0,
                             "ordering": len(self.effects), "operation": operation})
        return target

    def param(self, name, shape=()):
        self.declare(name, shape)
        return self._effect("parameter", name, [], "parameter")

    def op(self, operation, inputs, shape=(), target=None, index=None):
        """`shape` None: the target is not declared."""
        target = target or f"v{len(self.effects)}"
        if shape is not None:
            self.declare(target, shape)
        return self._effect("operation", target, inputs, operation, index)

    def weighted_sum(self, value, size, weights):
        """sum_i weights[i] * value.flat[i], picked element by element."""
        total = None
        for i in range(size):
            term = self.op("mul", [self.op(f"index_map:s{i}", [value]), repr(float(weights[i]))])
            total = term if total is None else self.op("add", [total, term])
        return total

    def text(self):
        return json.dumps({"format": "program_ad_effect_ir.v1", "ssa_values": self.ssa, "effects": self.effects,
                           "alias_edges": [], "control_regions": [], "phi_nodes": [], "bytecode_offsets": []})


def replay(program, inputs):
    text = program.text() if hasattr(program, "text") else program
    return json.loads(value_and_gradient(text, [float(x) for x in np.ravel(inputs)]))


def supported(program, inputs):
    r = replay(program, inputs)
    assert r["supported"], r["blocked_reasons"]
    return r


def blocked(program, inputs):
    r = replay(program, inputs)
    assert not r["supported"]
    return r["blocked_reasons"][0], r["effect_count"], r["supported_effect_count"]


def central_difference(program, x, h=1e-6):
    x = np.ravel(np.asarray(x, dtype=float))
    grad = np.empty_like(x)
    for i in range(x.size):
        up, down = x.copy(), x.copy()
        up[i] += h
        down[i] -= h
        grad[i] = (supported(program, up)["value"] - supported(program, down)["value"]) / (2 * h)
    return grad

"""Documents written to make a replay slow: each must still be read, replayed
or refused in time near-linear in its size. Times are only compared with
each other (same process, same size), never with a clock figure."""
import json
import time

import numpy as np

import orvane_quantum_engine as oqe

forward = oqe.program_ad_effect_ir_interpret_forward
value_and_gradient = oqe.program_ad_effect_ir_interpret_value_and_gradient


def best_time(f, *args, repeats=3):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        f(*args)
        best = min(best, time.perf_counter() - start)
    return best


def parameters_document(targets, shape=()):
    """One parameter effect per target, each target declared once with `shape`."""
    effects = [{"index": k, "kind": "parameter", "target": t, "inputs": [], "version": 0, "ordering": k,
                "operation": "parameter"} for k, t in enumerate(targets)]
    ssa = [{"name": t, "producer": k, "version": 0, "shape": list(shape), "dtype": "float64", "effect": k}
           for k, t in enumerate(dict.fromkeys(targets))]
    return json.dumps({"format": "program_ad_effect_ir.v1", "ssa_values": ssa, "effects": effects,
                       "alias_edges": [], "control_regions": [], "phi_nodes": [], "bytecode_offsets": []})


# ------------------------------------------------------ colliding names

def unkeyed_buckets(names, mask):
    """FNV-1a of each name folded as the unkeyed tables did, modulo their size."""
    h = np.full(names.shape[0], 0xCBF29CE484222325, dtype=np.uint64)
    for k in range(names.shape[1]):
        h ^= names[:, k].astype(np.uint64)
        h *= np.uint64(0x100000001B3)
    h ^= h >> np.uint64(29)
    return h & np.uint64(mask)


def table_size(n_names):
    """Slots of an open-addressing table for n names at load 3/4 or less."""
    size = 16
    while size - size // 4 < n_names:
        size *= 2
    return size


def colliding_names(n):
    """n names whose unkeyed hashes fall in the first n/16 slots of the table
    sized for n names, so that linear probing would walk one long cluster;
    found by brute force over decimal names as an attacker would."""
    mask = table_size(n) - 1
    window = n // 16
    found = []
    batch = 1 << 20
    start = 0
    while len(found) < n:
        i = np.arange(start, start + batch, dtype=np.int64)
        digits = np.stack([(i // 10 ** k) % 10 + ord("0") for k in range(8, -1, -1)], axis=1)
        names = np.concatenate([np.full((batch, 1), ord("c")), digits], axis=1).astype(np.uint8)
        found.extend(bytes(row).decode() for row in names[unkeyed_buckets(names, mask) < window])
        start += batch
    return found[:n]


def test_names_chosen_to_collide_replay_as_fast_as_random_names(rng):
    n = 30000
    colliding = colliding_names(n)
    assert len(set(colliding)) == n
    random = [f"r{k:09d}" for k in rng.choice(10 ** 9, size=n, replace=False)]
    assert len(colliding[0]) == len(random[0])
    inputs = [0.0] * n
    hostile, plain = parameters_document(colliding), parameters_document(random)
    assert len(hostile) == len(plain)
    for replay in (forward, value_and_gradient):
        out = json.loads(replay(hostile, inputs))
        assert out["supported"] and out["value"] == 0.0
        # the unkeyed tables took 40 to 50 times as long on the colliding names
        assert best_time(replay, hostile, inputs) < 4 * best_time(replay, plain, inputs)


# ------------------------------------------------ long repeated shapes

def test_re_stored_target_with_a_long_shape_is_refused_in_linear_time():
    # every parameter effect stores the same target, declared once with a
    # long shape of size 1: the preamble must not walk the shape per effect
    dims, params = 100000, 5000
    d = parameters_document(["p"] * params, shape=[1] * dims)
    inputs = [0.0] * params
    out = json.loads(value_and_gradient(d, inputs))
    assert out["blocked_reasons"] == [
        "effect 1 target p is stored by more than one effect, which is outside bounded native "
        "value+gradient replay"]
    assert out["supported_effect_count"] == 0
    assert json.loads(forward(d, inputs))["supported"]
    # the quadratic preamble took about 400 times the forward replay here
    assert best_time(value_and_gradient, d, inputs) < 5 * best_time(forward, d, inputs)

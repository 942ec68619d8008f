"""Structural operations of the value-and-gradient replay (reshape, ravel,
broadcast_to, transpose, stack, concatenate, index_map): values against
NumPy, gradients against central differences, the static source map's
refusals and the bound on what a declared shape may make the replay hold."""
import json

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.program_ad_arrays import ArrayProgram, blocked, central_difference, supported
from support.program_ad_documents import quoted


def objective(p, y, shape, rng):
    w = rng.normal(size=int(np.prod(shape)))
    p.weighted_sum(y, w.size, w)
    return w


def check(p, x, expected, w):
    """The replayed value is the weighted sum of `expected`; the gradient
    matches central differences."""
    r = supported(p, x)
    np.testing.assert_allclose(r["value"], np.ravel(expected) @ w, rtol=1e-13)
    np.testing.assert_allclose(r["gradient"], central_difference(p, x), rtol=1e-6, atol=1e-7)
    return r


def one_input(label, in_shape, out_shape):
    def build(p):
        return p.op(label, [p.param("a", in_shape)], out_shape)
    return build


def two_inputs(label, a_shape, b_shape, out_shape):
    def build(p):
        return p.op(label, [p.param("a", a_shape), p.param("b", b_shape)], out_shape)
    return build


# (name, program builder, input shapes, output shape, NumPy oracle over the inputs)
CASES = [
    ("reshape", one_input("reshape", (2, 3), (3, 2)), [(2, 3)], (3, 2), lambda a: a.reshape(3, 2)),
    ("ravel", one_input("ravel", (2, 3), (6,)), [(2, 3)], (6,), np.ravel),
    ("transpose", one_input("transpose", (2, 3, 2), (2, 3, 2)), [(2, 3, 2)], (2, 3, 2), np.transpose),
    ("transpose2", one_input("transpose", (2, 3), (3, 2)), [(2, 3)], (3, 2), np.transpose),
    ("broadcast_to", one_input("broadcast_to", (3,), (2, 3)), [(3,)], (2, 3),
     lambda a: np.broadcast_to(a, (2, 3))),
    ("broadcast_to_scalar", one_input("broadcast_to", (), (2, 2)), [()], (2, 2),
     lambda a: np.broadcast_to(a, (2, 2))),
    ("broadcast_to_inner", one_input("broadcast_to", (2, 1), (3, 2, 4)), [(2, 1)], (3, 2, 4),
     lambda a: np.broadcast_to(a, (3, 2, 4))),
    ("stack0", two_inputs("stack:axis:0", (3,), (3,), (2, 3)), [(3,), (3,)], (2, 3),
     lambda a, b: np.stack([a, b], axis=0)),
    ("stack1", two_inputs("stack:axis:1", (3,), (3,), (3, 2)), [(3,), (3,)], (3, 2),
     lambda a, b: np.stack([a, b], axis=1)),
    ("stack-1", two_inputs("stack:axis:-1", (2, 2), (2, 2), (2, 2, 2)), [(2, 2), (2, 2)], (2, 2, 2),
     lambda a, b: np.stack([a, b], axis=-1)),
    ("stack_scalars", two_inputs("stack:axis:0", (), (), (2,)), [(), ()], (2,), lambda a, b: np.stack([a, b])),
    ("concatenate0", two_inputs("concatenate:axis:0", (2, 3), (1, 3), (3, 3)), [(2, 3), (1, 3)], (3, 3),
     lambda a, b: np.concatenate([a, b], axis=0)),
    ("concatenate1", two_inputs("concatenate:axis:-1", (2, 3), (2, 1), (2, 4)), [(2, 3), (2, 1)], (2, 4),
     lambda a, b: np.concatenate([a, b], axis=1)),
    ("index_map", one_input("index_map:s2,c1.5,s0,s2", (3,), (2, 2)), [(3,)], (2, 2),
     lambda a: np.array([a[2], 1.5, a[0], a[2]])),
]


@pytest.mark.parametrize("name,build,in_shapes,out_shape,oracle", CASES, ids=[c[0] for c in CASES])
def test_value_against_numpy_and_gradient_against_differences(rng, name, build, in_shapes, out_shape, oracle):
    inputs = [rng.normal(size=s) for s in in_shapes]
    p = ArrayProgram()
    w = objective(p, build(p), out_shape, rng)
    check(p, np.concatenate([np.ravel(a) for a in inputs]), oracle(*inputs), w)


def test_stack_of_one_operand_three_times_collects_every_slice(rng):
    a, w = rng.normal(size=2), rng.normal(size=6)
    p = ArrayProgram()
    v = p.param("a", (2,))
    p.weighted_sum(p.op("stack:axis:1", [v, v, v], (2, 3)), 6, w)
    r = supported(p, a)
    g = w.reshape(2, 3)
    assert r["gradient"] == [((0.0 + g[0, 0]) + g[0, 1]) + g[0, 2], ((0.0 + g[1, 0]) + g[1, 1]) + g[1, 2]]


def test_index_map_gathers_and_its_reverse_scatters():
    p = ArrayProgram()
    y = p.op("index_map:s2,c1.5,s0", [p.param("a", (3,))], (3,))
    p.weighted_sum(y, 3, [1.0, 2.0, 3.0])
    r = supported(p, [10.0, 20.0, 30.0])
    assert r["value"] == 30.0 + 3.0 + 30.0 and r["gradient"] == [3.0, 0.0, 1.0]
    p = ArrayProgram()
    y = p.op("index_map:s0,+s0", [p.param("a", (2,))], (2,))
    p.weighted_sum(y, 2, [1.0, 2.0])
    assert blocked(p, [1.0, 2.0])[0] == "effect 1 index_map token \"+s0\" must start with 's' or 'c'"
    p = ArrayProgram()
    y = p.op("index_map:s0,s+0", [p.param("a", (2,))], (2,))
    p.weighted_sum(y, 2, [1.0, 2.0])
    assert supported(p, [4.0, 5.0])["gradient"] == [3.0, 0.0]


def refuse(build, n_inputs, index=5):
    p = ArrayProgram()
    build(p, index)
    return blocked(p, np.arange(1.0, n_inputs + 1))


def effect_with(label, shapes, out_shape, inputs=None):
    def build(p, index):
        names = [p.param(f"a{k}", s) for k, s in enumerate(shapes)]
        p.op(label, names if inputs is None else inputs(names), out_shape, index=index)
    return build


REFUSALS = [
    (effect_with("reshape", [(2, 3)], (4,)), "Program AD shaped value [4] requires 4 values, got 6"),
    (effect_with("reshape", [(2,), (2,)], (4,)), "effect 5 reshape/ravel requires one input"),
    (effect_with("ravel", [(2, 3), (1,)], (2, 3)), "effect 5 ravel target must be rank-1"),
    (effect_with("ravel", [(3,), (3,)], (6,)), "effect 5 reshape/ravel requires one input"),
    (effect_with("transpose", [(2, 3)], (2, 3)),
     "Program AD transpose from shape [2, 3] requires target shape [3, 2], got [2, 3]"),
    (effect_with("transpose", [(2,), (2,)], (2,)), "effect 5 transpose requires one input"),
    (effect_with("broadcast_to", [(2, 3)], (3,)), "Program AD value with shape [2, 3] cannot broadcast to [3]"),
    (effect_with("broadcast_to", [(3,)], (3, 1)), "Program AD value with shape [3] cannot broadcast to [3, 1]"),
    (effect_with("broadcast_to", [(3,)], (2,)), "Program AD operands with shapes [3] and [2] cannot broadcast"),
    (effect_with("broadcast_to", [(3,), (3,)], (2, 3)), "effect 5 broadcast_to requires one input"),
    (effect_with("broadcast_to", [()], (0, 2)), "Program AD shaped values must have non-zero dimensions"),
    (effect_with("stack", [(3,), (3,)], (2, 3)), "stack operation requires static axis metadata stack:axis:<int>"),
    (effect_with("stack:axis:", [(3,), (3,)], (2, 3)), "stack axis metadata must be an integer"),
    (effect_with("stack:axis:0:", [(3,), (3,)], (2, 3)), "stack axis metadata must be an integer"),
    (effect_with("stack:axis:2", [(3,), (3,)], (2, 3)), "stack axis metadata is invalid: axis 2 is outside rank 2"),
    (effect_with("stack:axis:-3", [(3,), (3,)], (2, 3)), "stack axis metadata is invalid: axis -3 is outside rank 2"),
    (effect_with("stack:axis:0", [(3,), (2,)], (2, 3)), "effect 5 stack operands must have identical shapes"),
    (effect_with("stack:axis:9", [(3,), (2,)], (2, 3)), "effect 5 stack operands must have identical shapes"),
    (effect_with("stack:axis:0", [(3,), (3,)], (3, 2)), "effect 5 stack target shape must be [2, 3], got [3, 2]"),
    (effect_with("stack:axis:0", [], (1,), lambda names: []), "effect 5 requires at least one input"),
    (effect_with("concatenate", [(2, 3), (1, 3)], (3, 3)),
     "concatenate operation requires static axis metadata concatenate:axis:<int>"),
    (effect_with("concatenate:axis:0", [(2, 3), (2, 2)], (4, 3)),
     "effect 5 concatenate non-axis dimensions must match"),
    (effect_with("concatenate:axis:0", [(2, 3), (6,)], (4, 3)), "effect 5 concatenate operands must share rank"),
    (effect_with("concatenate:axis:0", [(), (2,)], (3,)), "effect 5 concatenate requires ranked array operands"),
    (effect_with("concatenate:axis:1", [(2, 3), (2, 3)], (4, 3)),
     "effect 5 concatenate target shape must be [2, 6], got [4, 3]"),
    (effect_with("concatenate:axis:2", [(2, 3)], (2, 3)),
     "concatenate axis metadata is invalid: axis 2 is outside rank 2"),
    (effect_with("index_map", [(3,)], (1,)),
     "effect 5 index_map requires static source-map metadata index_map:<sN|cVALUE,...>"),
    (effect_with("index_map:", [(3,)], (1,)), "effect 5 index_map static source-map metadata must not be empty"),
    (effect_with("index_map:s0,s1", [(3,), (3,)], (2,)), "effect 5 index_map requires one input"),
    (effect_with("index_map:s0,s1", [(3,)], (3,)),
     "effect 5 index_map target size must be 3, got 2 source-map entries"),
    (effect_with("index_map:s0,s3", [(3,)], (2,)), "effect 5 index_map source index 3 is outside source size 3"),
    (effect_with("index_map:s0,s3", [(3,)], (0,)), "Program AD shaped values must have non-zero dimensions"),
    (effect_with("index_map:s0", [(3,)], (1,), lambda names: ["q"]),
     "operand q is neither an SSA value nor a scalar literal"),
]


@pytest.mark.parametrize("build,reason", REFUSALS)
def test_forward_refusals(build, reason):
    p = ArrayProgram()
    build(p, 5)
    n_params = len(p.effects) - 1
    x = np.arange(1.0, 1 + sum(int(np.prod(s["shape"])) for s in p.ssa[:n_params]))
    assert blocked(p, x) == (reason, n_params + 1, n_params)


def test_declared_target_shape_is_required():
    p = ArrayProgram()
    p.param("a", (2,))
    p.effects.append({"index": 3, "kind": "operation", "target": "undeclared", "inputs": ["a"], "version": 0,
                      "ordering": 1, "operation": "reshape"})
    assert blocked(p, [1.0, 2.0]) == ("effect 3 target undeclared is missing SSA shape metadata", 2, 1)


TOKENS = [
    ("s0,", '""', "must start with 's' or 'c'"),
    ("x1", '"x1"', "must start with 's' or 'c'"),
    ("s0, s1", '" s1"', "must start with 's' or 'c'"),
    ('s0,"\t', quoted('"\t'), "must start with 's' or 'c'"),
]


@pytest.mark.parametrize("tokens,shown,tail", TOKENS)
def test_source_map_tokens_that_start_wrongly(tokens, shown, tail):
    build = effect_with("index_map:" + tokens, [(3,)], (tokens.count(",") + 1,))
    assert refuse(build, 3)[0] == f"effect 5 index_map token {shown} {tail}"


SOURCE_MAP_REFUSALS = [
    ("s", "effect 5 index_map source token must include a flattened source index"),
    ("s-1", 'effect 5 index_map source token "s-1" is not a usize'),
    ("s+", 'effect 5 index_map source token "s+" is not a usize'),
    ("s1.0", 'effect 5 index_map source token "s1.0" is not a usize'),
    ("s18446744073709551616", 'effect 5 index_map source token "s18446744073709551616" is not a usize'),
    ("c", "effect 5 index_map constant token must include a finite value"),
    ("cabc", 'effect 5 index_map constant token "cabc" is not finite f64'),
    ("c1.5x", 'effect 5 index_map constant token "c1.5x" is not finite f64'),
    ("c 1", 'effect 5 index_map constant token "c 1" is not finite f64'),
    ("cinf", 'effect 5 index_map constant token "cinf" must be finite'),
    ("cNaN", 'effect 5 index_map constant token "cNaN" must be finite'),
    ("c1e999", 'effect 5 index_map constant token "c1e999" must be finite'),
    ("s18446744073709551615", "effect 5 index_map source index 18446744073709551615 is outside source size 3"),
]


@pytest.mark.parametrize("token,reason", SOURCE_MAP_REFUSALS)
def test_source_map_token_refusals(token, reason):
    assert refuse(effect_with("index_map:" + token, [(3,)], (1,)), 3)[0] == reason


def test_first_bad_token_decides():
    build = effect_with("index_map:c1,s-1,x,c", [(3,)], (4,))
    assert refuse(build, 3)[0] == 'effect 5 index_map source token "s-1" is not a usize'


def test_constants_and_signed_indices_are_read():
    p = ArrayProgram()
    y = p.op("index_map:c-2.5e-1,s+1,c.5,c1.", [p.param("a", (2,))], (4,))
    p.weighted_sum(y, 4, [1.0, 1.0, 1.0, 1.0])
    r = supported(p, [3.0, 4.0])
    assert r["value"] == ((-0.25 + 4.0) + 0.5) + 1.0 and r["gradient"] == [0.0, 1.0]


BOUND = 1 << 27


@pytest.mark.parametrize("label,shapes,out_shape,total", [
    ("broadcast_to", [()], (1 << 40,), (1 << 40) + 1),
    ("broadcast_to", [()], (BOUND + 1,), BOUND + 2),
    ("broadcast_to", [()], (1 << 32, 1 << 31), (1 << 63) + 1),
    ("add", [(1 << 14, 1), (1 << 14,)], (1 << 14, 1 << 14), (1 << 28) + (1 << 15)),
])
def test_declared_sizes_beyond_the_bound_are_refused_before_allocation(label, shapes, out_shape, total):
    p = ArrayProgram()
    names = [p.param(f"a{k}", s) for k, s in enumerate(shapes)]
    p.op(label, names, out_shape, index=9)
    n = sum(int(np.prod(s)) for s in shapes)
    reason = f"effect 9 would bring the replay's array values to {total} elements, beyond the bound of {BOUND + n}"
    assert blocked(p, np.ones(n)) == (reason, len(shapes) + 1, len(shapes))


def test_stacking_one_value_many_times_is_bounded():
    p = ArrayProgram()
    v = p.param("a", (1 << 12,))
    # one slice more than the bound allows beside the parameter itself
    p.op("stack:axis:0", [v] * ((1 << 15) + 1), ((1 << 15) + 1, 1 << 12), index=2)
    reason = (f"effect 2 would bring the replay's array values to {(1 << 27) + (2 << 12)} elements, "
              f"beyond the bound of {BOUND + (1 << 12)}")
    assert blocked(p, np.ones(1 << 12)) == (reason, 2, 1)


def test_repeated_copies_count_towards_the_bound():
    # Each copy reads and writes its 2^20 elements, so the copies run out of
    # element operations (3·2^25, and 16 per input) before the elements they
    # hold reach their bound.
    p = ArrayProgram()
    v = p.param("a", (1 << 20,))
    for _ in range(130):
        v = p.op("reshape", [v], (1 << 20,))
    reason, effects, done = blocked(p, np.zeros(1 << 20))
    assert reason == (f"effect 56 would bring the replay's element operations to {(1 << 20) + 56 * (2 << 20)}, "
                      f"beyond the bound of {(3 << 25) + 16 * (1 << 20)}")
    assert (effects, done) == (131, 56)


def test_concatenate_of_a_repeated_operand_collects_both_blocks(rng):
    a, b, w = rng.normal(size=(2, 2)), rng.normal(size=(2, 1)), rng.normal(size=10)
    p = ArrayProgram()
    va, vb = p.param("a", (2, 2)), p.param("b", (2, 1))
    y = p.op("concatenate:axis:1", [va, vb, va], (2, 5))
    p.weighted_sum(y, 10, w)
    x = np.concatenate([a.ravel(), b.ravel()])
    r = check(p, x, np.concatenate([a, b, a], axis=1), w)
    g = w.reshape(2, 5)
    assert r["gradient"] == list(((0.0 + g[:, 0:2]) + (0.0 + g[:, 3:5])).ravel()) + list(0.0 + g[:, 2])


@pytest.mark.parametrize("label", ["reshape", "ravel", "transpose", "broadcast_to", "stack:axis:0",
                                   "concatenate:axis:0", "index_map:s0"])
def test_forward_scalar_interpreter_has_no_structural_operations(label):
    p = ArrayProgram()
    p.op(label, [p.param("a")], index=4)
    r = json.loads(oqe.program_ad_effect_ir_interpret_forward(p.text(), [1.0]))
    assert r["blocked_reasons"] == [f"effect 4 operation {label} is outside the bounded native scalar interpreter"]


def test_declared_ranks_are_bounded_as_numpy_bounds_them():
    p = ArrayProgram()
    v = p.param("a", [1] * 64)
    w = p.op("sin", [p.op("reshape", [v], [1] * 63 + [1])], [1] * 64)
    p.op("index_map:s0", [w])
    assert supported(p, [0.5])["gradient"] == [np.cos(0.5)]
    p = ArrayProgram()
    p.param("a", [1] * 65)
    assert blocked(p, [0.5]) == ("effect 0 target a declares rank 65, beyond the replay's bound of 64", 1, 0)
    p = ArrayProgram()
    p.op("broadcast_to", [p.param("a")], [1] * 65, index=3)
    assert blocked(p, [0.5]) == ("effect 3 target v1 declares rank 65, beyond the replay's bound of 64", 2, 1)

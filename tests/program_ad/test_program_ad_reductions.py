"""Reductions of the value-and-gradient replay: sum, mean, prod, var, std, the
order statistics and trapezoid, forward over all elements or along an axis
and in reverse, against NumPy and central differences of the replay."""
import json

import numpy as np
import pytest

import orvane_quantum_engine as oqe

# NumPy 1.x names it trapz.
trapezoid = getattr(np, "trapezoid", None) or np.trapz

vg = oqe.program_ad_effect_ir_interpret_value_and_gradient


def chain(shape, steps, operand="x"):
    """A parameter x of `shape`, then one effect per (label, declared shape),
    each reading the previous target (the first reads `operand`)."""
    ssa = [{"name": "x", "producer": 0, "version": 0, "shape": list(shape), "dtype": "float64", "effect": 0}]
    effects = [{"index": 0, "kind": "parameter", "target": "x", "inputs": [], "version": 0, "ordering": 0,
                "operation": "parameter"}]
    prev = operand
    for i, (label, declared, *inputs) in enumerate(steps, 1):
        target = f"r{i}"
        ssa.append({"name": target, "producer": 0, "version": 0, "shape": list(declared), "dtype": "float64",
                    "effect": i})
        effects.append({"index": i, "kind": "operation", "target": target,
                        "inputs": inputs[0] if inputs else [prev], "version": 0, "ordering": i,
                        "operation": label})
        prev = target
    return json.dumps({"format": "program_ad_effect_ir.v1", "ssa_values": ssa, "effects": effects,
                       "alias_edges": [], "control_regions": [], "phi_nodes": [], "bytecode_offsets": []})


def replay(text, x):
    return json.loads(vg(text, [float(v) for v in np.ravel(x)]))


def value_and_gradient(text, x):
    out = replay(text, x)
    assert out["supported"], out["blocked_reasons"]
    return out["value"], np.array(out["gradient"])


def refusal(text, x):
    out = replay(text, x)
    assert not out["supported"]
    assert out["value"] is None and out["gradient"] == []
    return out["blocked_reasons"][0], out["effect_count"], out["supported_effect_count"]


def central_differences(text, x, h=1e-6):
    x = np.asarray(x, dtype=float).ravel()
    grad = np.empty_like(x)
    for i in range(x.size):
        step = h * max(1.0, abs(x[i]))
        up, down = x.copy(), x.copy()
        up[i] += step
        down[i] -= step
        grad[i] = (value_and_gradient(text, up)[0] - value_and_gradient(text, down)[0]) / (2 * step)
    return grad


def trapezoid_x(y, axis, x):
    return trapezoid(y, x=x, axis=axis)


SHAPE = (3, 4)

# (label, declared shape of the reduction, NumPy oracle of the reduction)
CASES = [
    ("sum", (), lambda a: a.sum()),
    ("sum:axis:0", (4,), lambda a: a.sum(axis=0)),
    ("sum:axis:-1", (3,), lambda a: a.sum(axis=1)),
    ("mean", (), lambda a: a.mean()),
    ("mean:axis:1", (3,), lambda a: a.mean(axis=1)),
    ("prod", (), lambda a: a.prod()),
    ("prod:axis:0", (4,), lambda a: a.prod(axis=0)),
    ("prod:axis:-1", (3,), lambda a: a.prod(axis=1)),
    ("var", (), lambda a: a.var()),
    ("var:ddof:1", (), lambda a: a.var(ddof=1)),
    ("var:axis:0:correction:0.5", (4,), lambda a: a.var(axis=0, ddof=0.5)),
    ("std", (), lambda a: a.std()),
    ("std:axis:1:ddof:1", (3,), lambda a: a.std(axis=1, ddof=1)),
    ("max", (), lambda a: a.max()),
    ("min:axis:0", (4,), lambda a: a.min(axis=0)),
    ("max:axis:1", (3,), lambda a: a.max(axis=1)),
    ("median", (), lambda a: np.median(a)),
    ("median:axis:0", (4,), lambda a: np.median(a, axis=0)),
    ("quantile:q:0.3", (), lambda a: np.quantile(a, 0.3)),
    ("quantile:axis:1:q:0.75", (3,), lambda a: np.quantile(a, 0.75, axis=1)),
    ("percentile:q:42", (), lambda a: np.percentile(a, 42)),
    ("percentile:q:10:axis:-2", (4,), lambda a: np.percentile(a, 10, axis=0)),
    ("trapezoid", (3,), lambda a: trapezoid(a, axis=1)),
    ("trapezoid:axis:0:dx:0.5", (4,), lambda a: trapezoid(a, dx=0.5, axis=0)),
    ("trapezoid:x:0,1,3,3.5", (3,), lambda a: trapezoid_x(a, 1, [0, 1, 3, 3.5])),
    ("trapezoid:xfull:0,1,2,4,0,2,3,4,1,2,5,9", (3,),
     lambda a: trapezoid(a, x=np.array([0, 1, 2, 4, 0, 2, 3, 4, 1, 2, 5, 9.0]).reshape(3, 4), axis=1)),
]


@pytest.fixture
def operand():
    # Distinct positive values: no ties for the order statistics, no zeros
    # for the product.
    rng = np.random.default_rng(17)
    return rng.permutation(np.linspace(0.6, 1.9, 12)).reshape(SHAPE) + rng.uniform(0, 0.01, SHAPE)


def finished(label, declared):
    """The reduction, then a product of its outputs when they are not a
    scalar: each group then meets a cotangent of its own."""
    steps = [(label, declared)]
    if declared:
        steps.append(("prod", ()))
    return steps


@pytest.mark.parametrize("label,declared,oracle", CASES, ids=[c[0] for c in CASES])
def test_value_against_numpy_and_gradient_against_central_differences(label, declared, oracle, operand):
    text = chain(SHAPE, finished(label, declared))
    value, grad = value_and_gradient(text, operand)
    expected = np.prod(oracle(operand))
    assert value == pytest.approx(expected, rel=1e-13)
    np.testing.assert_allclose(grad, central_differences(text, operand), rtol=1e-6, atol=1e-8)


@pytest.mark.parametrize("label,declared,oracle", CASES, ids=[c[0] for c in CASES])
def test_axis_results_have_the_declared_shape(label, declared, oracle, operand):
    # The reduction's value read back through a sum over its outputs.
    text = chain(SHAPE, [(label, declared)] + ([("sum", ())] if declared else []))
    value, _ = value_and_gradient(text, operand)
    assert value == pytest.approx(np.sum(oracle(operand)), rel=1e-13)


def test_bit_exact_groupings_and_starting_zeros():
    x = np.array([1e16, 1.0, -1e16, 1.0])
    # Sums in flat order from -0.0, not pairwise.
    assert value_and_gradient(chain((4,), [("sum", ())]), x)[0] == ((1e16 + 1.0) + -1e16) + 1.0
    assert '"value":-0.0' in vg(chain((1,), [("sum", ())]), [-0.0])
    # The axis form starts every output at +0.0.
    assert '"value":0.0' in vg(chain((1,), [("sum:axis:0", ())]), [-0.0])
    # The axis mean accumulates x * (1 / n) rather than dividing a sum.
    y = [0.1, 0.7, 0.3]
    expected = ((0.0 + 0.1 * (1 / 3)) + 0.7 * (1 / 3)) + 0.3 * (1 / 3)
    assert value_and_gradient(chain((3,), [("mean:axis:0", ())]), y)[0] == expected
    assert value_and_gradient(chain((3,), [("mean", ())]), y)[0] == ((0.1 + 0.7) + 0.3) / 3


@pytest.mark.parametrize("values,c_times_grad", [
    ([2.0, 3.0, 4.0], [12.0, 8.0, 6.0]),
    ([0.0, 5.0], [5.0, 0.0]),
    ([-0.0, 5.0], [5.0, 0.0]),
    ([0.0], [1.0]),
    ([3.0], [(1.0 * 3.0) / 3.0]),
])
def test_product_group_cotangent(values, c_times_grad):
    value, grad = value_and_gradient(chain((len(values),), [("prod", ())]), values)
    assert value == np.prod(values)
    assert list(grad) == c_times_grad


def test_product_refuses_two_zeros_and_overflow_in_reverse():
    assert refusal(chain((3,), [("prod", ())]), [0, 0, 1]) == (
        "effect 1 prod gradient supports at most one zero input per reduction group", 2, 2)
    assert refusal(chain((3,), [("prod", ())]), [0, 1e200, 1e200]) == ("effect 1 prod result must be finite", 2, 2)
    assert refusal(chain((3,), [("prod", ())]), [1e200, 1e200, 0]) == ("effect 1 prod result must be finite", 2, 1)
    assert refusal(chain((2, 2), [("prod:axis:0", (2,)), ("sum", ())]), [0, 1, 0, 2]) == (
        "effect 1 prod gradient supports at most one zero input per reduction group", 3, 3)


@pytest.mark.parametrize("label,values,grad", [
    ("quantile:q:0.25", [4, 1, 3, 2], [0, 0.25, 0, 0.75]),
    ("max", [3, 1, 2], [1, 0, 0]),
    ("min", [3, 1, 2], [0, 1, 0]),
    ("median", [3, 1, 2], [0, 0, 1]),
    ("percentile:q:50", [1, 2, 3, 4], [0, 0.5, 0.5, 0]),
])
def test_order_statistic_cotangent_goes_to_the_interpolated_members(label, values, grad):
    _, g = value_and_gradient(chain((len(values),), [(label, ())]), values)
    assert list(g) == grad


def test_percentile_position_is_rounded_as_computed():
    x = np.arange(101.0)
    value, grad = value_and_gradient(chain((101,), [("percentile:q:7", ())]), x)
    assert value == 7.000000000000001 == np.percentile(x, 7)
    f = 0.07 * 100 - 7
    assert grad[7] == 1 - f and grad[8] == f and np.count_nonzero(grad) == 2


@pytest.mark.parametrize("label,values", [
    ("median", [1, 2, 2, 3]), ("max", [1, 1]), ("min", [-0.0, 0.0]), ("max:axis:0", [5, 5]),
])
def test_order_statistics_refuse_ties_forward(label, values):
    declared = ()
    assert refusal(chain((len(values),), [(label, declared)]), values) == (
        f"effect 1 {label.split(':')[0]} gradient requires strictly ordered values per reduction group", 2, 1)


@pytest.mark.parametrize("label,operand,message", [
    ("max", "inf", "effect 1 max source values must be finite"),
    ("quantile:q:0.5", "nan", "effect 1 quantile source values must be finite"),
    ("var", "nan", "effect 1 var source values must be finite"),
    ("sum:axis:0", "2", "sum axis metadata is invalid: rank must be positive"),
    ("trapezoid", "1", "effect 1 trapezoid requires ranked source values"),
])
def test_number_literal_operands(label, operand, message):
    assert refusal(chain((1,), [(label, (), [operand])]), [1.0]) == (message, 2, 1)


def test_sum_of_a_literal_contributes_nothing():
    value, grad = value_and_gradient(chain((1,), [("sum", (), ["2.5"])]), [1.0])
    assert value == 2.5 and list(grad) == [0.0]


@pytest.mark.parametrize("values,label,expected", [
    ([1, 2, 3, 4], "var", 1.25),
    ([1, 2, 3, 4], "var:ddof:1", 1.6666666666666667),
    ([1, 2, 3, 4], "std", 1.118033988749895),
    ([1, 2, 3, 4], "std:correction:1", 1.2909944487358056),
    ([1, 2, 3, 4], "var:ddof:3.5", np.var([1, 2, 3, 4]) * 4 / 0.5),
    ([1, 2, 3, 4], "var:ddof:-0", 1.25),
    ([1, 2, 3], "trapezoid", 4.0),
    ([1, 2, 3], "trapezoid:dx:0.5", 2.0),
    ([1, 2, 3], "trapezoid:x:0,1,3", 6.5),
    ([1, 2, 3], "trapezoid:x:3,1,0", -5.5),
    ([1, 2, 3, 4], "quantile:q:0.25", 1.75),
    ([1, 2, 3, 4], "percentile:q:50", 2.5),
])
def test_documented_values(values, label, expected):
    assert value_and_gradient(chain((len(values),), [(label, ())]), values)[0] == expected


def test_variance_and_trapezoid_cotangents():
    assert list(value_and_gradient(chain((4,), [("var", ())]), [1, 2, 3, 4])[1]) == [-0.75, -0.25, 0.25, 0.75]
    assert list(value_and_gradient(chain((4,), [("var", ())]), [2, 2, 2, 2])[1]) == [0.0] * 4
    assert refusal(chain((4,), [("std", ())]), [2, 2, 2, 2]) == (
        "effect 1 std gradient requires positive variance per reduction group", 2, 2)
    assert list(value_and_gradient(chain((3,), [("trapezoid", ())]), [1, 2, 3])[1]) == [0.5, 1, 0.5]
    assert list(value_and_gradient(chain((3,), [("trapezoid:x:0,1,3", ())]), [1, 2, 3])[1]) == [0.5, 1.5, 1]


def test_trapezoid_axis_forms():
    rows = [1, 2, 3, 4, 5, 6]
    text = chain((2, 3), [("trapezoid:axis:-2", (3,)), ("sum", ())])
    assert value_and_gradient(text, rows)[0] == 2.5 + 3.5 + 4.5
    text = chain((2, 3), [("trapezoid:xfull:0,1,2,0,2,4", (2,)), ("prod", ())])
    assert value_and_gradient(text, rows)[0] == 4 * 20


AXIS_VALUES = [1, 2, 3, 4, 5, 6]

# (label, declared, the reduced values read back by a sum; None: refusal)
@pytest.mark.parametrize("label,declared,expected", [
    ("sum:axis:0", (3,), 5 + 7 + 9),
    ("sum:axis:+1", (2,), 6 + 15),
    ("prod:axis:1", (2,), 6 + 120),
    ("prod:axis:0", (3,), 4 + 10 + 18),
    ("var:axis:1", (2,), 0.6666666666666666 * 2),
    ("max:axis:1", (2,), 3 + 6),
])
def test_axis_reductions_of_a_2x3_operand(label, declared, expected):
    assert value_and_gradient(chain((2, 3), [(label, declared), ("sum", ())]), AXIS_VALUES)[0] == expected


@pytest.mark.parametrize("shape,label,declared,message,done", [
    # check order: input count, declared shape, operand, then the rule's own
    ((2, 2), "sum", (2,), "effect 1 sum non-scalar target requires static axis metadata sum:axis:<int>", 1),
    ((2, 3), "sum:axis:0", (2,), "effect 1 sum axis reduction target shape must be [3], got [2]", 1),
    ((2, 3), "sum:axis:2", (3,), "sum axis metadata is invalid: axis 2 is outside rank 2", 1),
    ((2, 3), "sum:axis:-3", (3,), "sum axis metadata is invalid: axis -3 is outside rank 2", 1),
    ((2, 3), "sum:axis:1x", (3,), "sum axis metadata must be an integer", 1),
    ((2, 3), "sum:axis:", (3,), "sum axis metadata must be an integer", 1),
    ((2, 3), "sum:ax:1", (3,), "sum operation requires static axis metadata sum:axis:<int>", 1),
    ((2, 3), "mean:axis:0:x", (3,), "mean axis metadata must be an integer", 1),
    ((2, 3), "mean", (3,), "effect 1 mean non-scalar target requires static axis metadata mean:axis:<int>", 1),
    ((2, 3), "prod:axis:0", (2,), "effect 1 prod axis reduction target shape must be [3], got [2]", 1),
    ((2, 3), "prod", (1,), "effect 1 prod non-scalar target requires static axis metadata prod:axis:<int>", 1),
    ((2,), "var", (2,), "effect 1 var non-scalar target requires static axis metadata var:axis:<int>", 1),
    ((2,), "std:ddof:0", (2,), "effect 1 std non-scalar target requires static axis metadata std:axis:<int>", 1),
    ((2, 3), "var:axis:1", (3,), "effect 1 var axis reduction target shape must be [2], got [3]", 1),
    ((4,), "var:ddof:4", (), "effect 1 var correction must be less than reduction group size 4, got 4", 1),
    ((4,), "var:ddof:1:correction:1", (), "var correction metadata must appear only once", 1),
    ((4,), "var:axis:0:axis:0", (), "var axis metadata must appear only once", 1),
    ((4,), "var:ddof:-1", (), "var correction metadata must be a finite non-negative scalar", 1),
    ((4,), "var:ddof:inf", (), "var correction metadata must be a finite non-negative scalar", 1),
    ((4,), "std:ddof:x", (), "std correction metadata must be a finite non-negative scalar", 1),
    ((4,), "var:", (), 'var metadata field "" must include a value', 1),
    ((4,), "var::1", (), "var metadata field must be non-empty", 1),
    ((4,), "var:mean:1", (), 'var metadata field "mean" is unsupported; expected axis, ddof, or correction', 1),
    ((4,), "variance", (), "effect 1 operation variance is outside bounded native elementwise/structural array "
                           "value+gradient replay", 1),
    ((4,), "maximum", (), "effect 1 operation maximum is outside bounded native elementwise/structural array "
                          "value+gradient replay", 1),
    ((4,), "std:axis:1", (), "std axis metadata is invalid: axis 1 is outside rank 1", 1),
    ((2, 3), "max:axis:0", (2,), "effect 1 max axis reduction target shape must be [3], got [2]", 1),
    ((2, 3), "max", (3,), "effect 1 max non-scalar target requires static axis metadata max:axis:<int>", 1),
    ((4,), "quantile", (), "effect 1 quantile operation requires static scalar q metadata quantile:q:<float>", 1),
    ((4,), "quantile:q", (), "effect 1 quantile operation requires static scalar q metadata quantile:q:<float>", 1),
    ((4,), "quantile:q:1.5", (), "effect 1 quantile q metadata must be in [0, 1]", 1),
    ((4,), "percentile:q:-1", (), "effect 1 percentile q metadata must be in [0, 100]", 1),
    ((4,), "quantile:q:nan", (), "effect 1 quantile q metadata must be finite", 1),
    ((4,), "quantile:q:abc", (), "effect 1 quantile q metadata must be a finite float", 1),
    ((4,), "max:q:1", (), "effect 1 max operation does not accept q metadata", 1),
    ((4,), "quantile:q:0.5:q:0.5", (), "effect 1 quantile operation has duplicate q metadata", 1),
    ((4,), "max:axis:0:axis:0", (), "effect 1 max operation has duplicate axis metadata", 1),
    ((4,), "max:axis", (), "effect 1 max operation requires static axis metadata max:axis:<int>", 1),
    ((4,), "min:axis:x", (), "effect 1 min axis metadata must be an integer", 1),
    ((4,), "median:axis:1", (), "effect 1 median axis metadata is invalid: axis 1 is outside rank 1", 1),
    ((4,), "max:foo:1", (), "effect 1 max operation metadata field foo is unsupported", 1),
    ((4,), "max:", (), "effect 1 max operation metadata field  is unsupported", 1),
    ((1, 3), "trapezoid:axis:0", (3,), "effect 1 trapezoid integration axis size must be at least 2", 1),
    ((3,), "trapezoid:dx:1:x:0,1", (), "effect 1 trapezoid metadata accepts only one of dx, x, or xfull", 1),
    ((3,), "trapezoid:dx:1:dx:2", (), "effect 1 trapezoid metadata accepts only one of dx, x, or xfull", 1),
    ((3,), "trapezoid:x:", (), "effect 1 trapezoid x metadata must contain comma-separated floats", 1),
    ((3,), "trapezoid:x:0,,1", (), "effect 1 trapezoid x metadata must be a finite float", 1),
    ((3,), "trapezoid:x:0,inf", (), "effect 1 trapezoid x metadata must be finite", 1),
    ((3,), "trapezoid:dx:", (), "effect 1 trapezoid dx metadata must be a finite float", 1),
    ((3,), "trapezoid:x:0,1", (), "effect 1 trapezoid x metadata length must match integration axis size 3, got 2", 1),
    ((3,), "trapezoid:xfull:0,1", (), "effect 1 trapezoid xfull metadata length must match source value count 3, "
                                      "got 2", 1),
    ((3,), "trapezoid:x:0,1e308,-1e308", (), "effect 1 trapezoid segment width must be finite", 1),
    ((3,), "trapezoid:axis", (), 'effect 1 trapezoid metadata field "axis" must include a value', 1),
    ((3,), "trapezoid:axis:0:axis:0", (), "effect 1 trapezoid axis metadata must appear only once", 1),
    ((3,), "trapezoid:axis:z", (), "effect 1 trapezoid axis metadata must be an integer", 1),
    ((3,), "trapezoid:axis:-2", (), "effect 1 trapezoid axis metadata is invalid: axis -2 is outside rank 1", 1),
    ((3,), "trapezoid::1", (), "effect 1 trapezoid metadata field must be non-empty", 1),
    ((3,), "trapezoid:foo:1", (), 'effect 1 trapezoid metadata field "foo" is unsupported; expected axis, dx, x, '
                                  'or xfull', 1),
    ((2, 3), "trapezoid", (3,), "effect 1 trapezoid target shape must be [2], got [3]", 1),
])
def test_forward_refusals(shape, label, declared, message, done):
    x = np.arange(1.0, 1.0 + np.prod(shape))
    assert refusal(chain(shape, [(label, declared)]), x) == (message, 2, done)


@pytest.mark.parametrize("label", ["sum", "mean", "prod", "var", "std", "max", "quantile:q:0.5", "trapezoid"])
def test_every_reduction_takes_exactly_one_input(label):
    word = {"quantile:q:0.5": "quantile:q:0.5"}.get(label, label)
    assert refusal(chain((2,), [(label, (), ["x", "x"])]), [1, 2]) == (f"effect 1 {word} requires one input", 2, 1)


def test_declared_shape_is_looked_up_before_the_operand():
    text = json.loads(chain((2,), [("sum", (), ["nothing"])]))
    text["ssa_values"] = text["ssa_values"][:1]
    assert refusal(json.dumps(text), [1, 2]) == ("effect 1 target r1 is missing SSA shape metadata", 2, 1)
    assert refusal(chain((2,), [("sum", (), ["nothing"])]), [1, 2]) == (
        "operand nothing is neither an SSA value nor a scalar literal", 2, 1)


def test_overflowing_sums():
    # The all-element sum stores an infinite scalar (the driver refuses the
    # objective); the axis form refuses the entry itself.
    assert refusal(chain((2,), [("sum", ())]), [1e308, 1e308]) == (
        "Native Program AD value+gradient final value is not finite", 2, 2)
    assert refusal(chain((2,), [("sum:axis:0", ())]), [1e308, 1e308]) == (
        "Program AD shaped value entries must be finite", 2, 1)
    assert refusal(chain((2,), [("var", ())]), [1e200, -1e200]) == (
        "effect 1 var corrected variance must be finite and non-negative", 2, 1)


@pytest.mark.parametrize("label,message", [
    ("sum:axis:0", "effect 1 sum axis reduction target shape must be [3], got {}"),
    ("mean:axis:0", "effect 1 mean axis reduction target shape must be [3], got {}"),
    ("prod:axis:0", "effect 1 prod axis reduction target shape must be [3], got {}"),
    ("var:axis:0", "effect 1 var axis reduction target shape must be [3], got {}"),
    ("max:axis:0", "effect 1 max axis reduction target shape must be [3], got {}"),
    ("trapezoid:axis:0", "effect 1 trapezoid target shape must be [3], got {}"),
    ("sum", "effect 1 sum non-scalar target requires static axis metadata sum:axis:<int>"),
])
def test_declared_shapes_never_size_an_allocation(label, message):
    # Outputs are sized from the operand; a huge declared shape is compared
    # with the reduced shape first and refused without allocating.
    declared = (2**32, 2**32)
    assert refusal(chain((2, 3), [(label, declared)]), range(6)) == (
        message.format("[4294967296, 4294967296]"), 2, 1)

"""The cumulative operators (one output element of cumsum, cumprod or diff per
effect) and the reverse rules of the reductions, run natively: a
reduction's reverse rule only meets a cotangent of its forward value's shape
in the replay, so the cotangent checks are reached here directly."""
import math

import numpy as np
import pytest

from support import native_probe


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    exe = native_probe.program_ad_driver(tmp_path_factory.mktemp("program_ad_driver"))

    def ask(*requests):
        lines = "".join("\t".join(map(str, r)) + "\n" for r in requests)
        answers = native_probe.run(exe, input=lines).stdout.splitlines()
        assert len(answers) == len(requests)
        out = []
        for answer in answers:
            kind, _, rest = answer.partition(" ")
            assert kind in ("ok", "refused"), answer
            out.append([float(v) for v in rest.split(",") if v] if kind == "ok" else rest)
        return out
    return ask


def joined(values):
    return ",".join(repr(float(v)) for v in np.ravel(values))


def cumulative_labels(kind, shape, axis, n=None):
    a = np.empty(shape)
    if kind == "diff":
        out_shape = np.diff(a, n=n, axis=axis).shape
    else:
        out_shape = shape if axis != "flat" else (a.size,)
    dims = "x".join(map(str, shape))
    head = f"{kind}:n:{n}" if kind == "diff" else kind
    return [f"{head}:axis:{axis}:shape:{dims}:out:{k}" for k in range(int(np.prod(out_shape)))]


def numpy_cumulative(kind, a, axis, n=None):
    if kind == "diff":
        return np.diff(a, n=n, axis=axis)
    flat = axis == "flat"
    f = np.cumsum if kind == "cumsum" else np.cumprod
    return f(a.ravel() if flat else a, axis=0 if flat else axis)


OPERATORS = [
    ("cumsum", (2, 3), 1, None),
    ("cumsum", (2, 3), 0, None),
    ("cumsum", (2, 3, 2), "flat", None),
    ("cumprod", (3, 2), 0, None),
    ("cumprod", (2, 3), "flat", None),
    ("diff", (5,), 0, 1),
    ("diff", (2, 4), 1, 2),
    ("diff", (4, 2), 0, 3),
    # a middle axis: prefixes and terms one stride apart
    ("cumprod", (2, 3, 2), 1, None),
    ("cumsum", (3, 2, 2), 2, None),
    ("diff", (2, 4, 3), 1, 2),
]


@pytest.mark.parametrize("kind,shape,axis,n", OPERATORS)
def test_every_output_element_against_numpy(driver, kind, shape, axis, n):
    rng = np.random.default_rng(5)
    a = rng.uniform(0.5, 1.5, shape)
    labels = cumulative_labels(kind, shape, axis, n)
    got = np.array([v[0] for v in driver(*[("value", label, joined(a)) for label in labels])])
    expected = numpy_cumulative(kind, a, axis, n).ravel()
    if kind == "diff" and n > 1:
        np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-14)
    else:
        # Sequential sums and products from the first element, as NumPy's.
        assert list(got) == list(expected)


@pytest.mark.parametrize("kind,shape,axis,n", OPERATORS)
def test_reverse_rule_against_central_differences(driver, kind, shape, axis, n):
    rng = np.random.default_rng(6)
    a = rng.uniform(0.5, 1.5, shape).ravel()
    c = 1.75
    for label in cumulative_labels(kind, shape, axis, n):
        (grad,) = driver(("reverse", label, "scalars", joined(a), "", repr(c)))
        requests = []
        h = 1e-6
        for i in range(a.size):
            for sign in (1, -1):
                x = a.copy()
                x[i] += sign * h
                requests.append(("value", label, joined(x)))
        values = [v[0] for v in driver(*requests)]
        fd = [(values[2 * i] - values[2 * i + 1]) / (2 * h) * c for i in range(a.size)]
        np.testing.assert_allclose(grad, fd, rtol=1e-6, atol=1e-8)


@pytest.mark.parametrize("label,x,expected", [
    ("cumsum:axis:flat:shape:2x3:out:4", range(1, 7), 15.0),
    ("cumsum:axis:1:shape:2x3:out:4", range(1, 7), 9.0),
    ("cumprod:axis:0:shape:2x2:out:3", [2, 3, 4, 5], 15.0),
    ("diff:n:2:axis:0:shape:4:out:1", [1, 4, 9, 16], 2.0),
    ("diff:n:0:axis:0:shape:2:out:1", [1, 4], 4.0),
    ("cumsum:out:+1:shape:+3:axis:+0", [1, 2, 3], 3.0),
])
def test_documented_values(driver, label, x, expected):
    assert driver(("value", label, joined(list(x)))) == [[expected]]


def test_large_orders(driver):
    n = 62
    x = [0.0] * (n + 1)
    x[31] = 1.0
    label = f"diff:n:{n}:axis:0:shape:{n + 1}:out:0"
    assert driver(("value", label, joined(x))) == [[-float(math.comb(n, 31))]]
    (grad,) = driver(("reverse", label, "scalars", joined(x), "", "1"))
    assert grad == [float((-1) ** (n - k) * math.comb(n, k)) for k in range(n + 1)]
    # Past 64 bits the coefficients go on in floating point.
    n = 80
    x = [0.0] * (n + 1)
    x[40] = 1.0
    (value,) = driver(("value", f"diff:n:{n}:axis:0:shape:{n + 1}:out:0", joined(x)))
    assert value[0] == pytest.approx(math.comb(n, 40), rel=1e-12)
    assert driver(("value", f"diff:n:{n}:axis:0:shape:{n + 1}:out:0", joined([1.0] + [0.0] * n))) == [[1.0]]


@pytest.mark.parametrize("label,x,message", [
    ("cumsum", [1], "effect 7 cumsum requires source shape metadata"),
    ("cummax:axis:0:shape:1:out:0", [1], "effect 7 operation cummax:axis:0:shape:1:out:0 is not cumulative"),
    ("cumsum:out:0", [1], "effect 7 cumsum requires source shape metadata"),
    ("cumsum:axis:0:shape:3:out:1:", [1, 2, 3], 'effect 7 cumulative metadata field "" must include a value'),
    ("cumsum:axis:0:shape:3:out:0:foo:1", [1, 2, 3], 'effect 7 cumulative metadata field "foo" is unsupported'),
    ("cumsum::1:axis:0", [1], "effect 7 cumulative metadata field must be non-empty"),
    ("cumsum:n:1:axis:0:shape:3:out:0", [1, 2, 3], "effect 7 cumulative n metadata is valid only for diff"),
    ("diff:n:1:n:1:axis:0:shape:3:out:0", [1, 2, 3], "effect 7 diff order metadata must appear once"),
    ("diff:n:-1:axis:0:shape:3:out:0", [1, 2, 3], "effect 7 diff order metadata must be non-negative"),
    ("cumsum:out:0:out:0", [1], "effect 7 cumulative output metadata must appear once"),
    ("cumsum:out:-1", [1], "effect 7 cumulative output index must be non-negative"),
    ("cumsum:axis:0:axis:0", [1], "effect 7 cumulative axis metadata must appear once"),
    ("cumsum:axis:-1:shape:3:out:0", [1, 2, 3], "effect 7 cumulative axis metadata must be flat or non-negative"),
    ("cumsum:shape:3:shape:3", [1], "effect 7 cumulative shape metadata must appear once"),
    ("cumsum:shape:", [1], "effect 7 cumsum source shape metadata must be non-empty"),
    ("cumprod:shape:2xx3", [1], "effect 7 cumprod source shape dimension must be non-negative"),
    ("cumsum:shape:x3", [1], "effect 7 cumsum source shape dimension must be non-negative"),
    ("diff:shape:2x0x3", [1], "effect 7 diff source shape dimensions must be positive"),
    ("cumsum:axis:0:out:0", [1], "effect 7 cumsum requires source shape metadata"),
    ("cumsum:shape:3:out:0", [1, 2, 3], "effect 7 cumsum requires axis metadata"),
    ("diff:axis:flat:shape:4:n:1:out:0", [1, 2, 3, 4], "effect 7 diff requires a ranked static axis"),
    ("cumsum:axis:2:shape:2x3:out:0", range(6), "effect 7 cumsum axis 2 is outside rank 2"),
    ("diff:axis:0:shape:3:out:0", [1, 2, 3], "effect 7 diff requires order metadata n:<int>"),
    ("cumsum:axis:0:shape:3", [1, 2, 3], "effect 7 cumsum requires output index metadata"),
    # the source checks, in order
    ("cumsum:axis:0:shape:4294967296x4294967296:out:0", [1], "cumulative shaped value size overflowed"),
    ("cumsum:axis:flat:shape:2x3:out:0", range(5), "effect 7 cumsum source shape [2, 3] expects 6 values, got 5"),
    ("cumprod:axis:0:shape:2:out:5", [1, math.nan], "effect 7 cumprod source values must be finite"),
    ("diff:n:4:axis:0:shape:3:out:0", [1, 2, 3], "effect 7 diff order 4 exceeds axis length 3"),
    ("diff:n:3:axis:0:shape:3:out:0", [1, 2, 3], "effect 7 diff output index 0 is outside output size 0"),
    ("cumsum:axis:flat:shape:2x3:out:6", range(6), "effect 7 cumsum output index 6 is outside output size 6"),
    ("cumsum:axis:0:shape:1:out:18446744073709551615", [1],
     "effect 7 cumsum output index 18446744073709551615 is outside output size 1"),
    ("cumsum:axis:0:shape:1:out:18446744073709551616", [1], "effect 7 cumulative output index must be non-negative"),
    ("cumprod:axis:0:shape:2:out:1", [1e200, 1e200], "effect 7 cumprod compact value must be finite"),
])
def test_cumulative_refusals(driver, label, x, message):
    assert driver(("value", label, joined(list(x)))) == [message]


@pytest.mark.parametrize("label,x,c,expected", [
    ("cumsum:axis:0:shape:5:out:2", [1, 2, 3, 4, 5], "2", [2, 2, 2, 0, 0]),
    ("cumprod:axis:flat:shape:3:out:2", [2, 3, 4], "1", [12, 8, 6]),
    ("cumprod:axis:flat:shape:3:out:2", [0, 3, 4], "1", [12, 0, 0]),
    ("cumprod:axis:1:shape:2x2:out:3", [9, 9, 3, 5], "2", [0, 0, 10, 6]),
    ("diff:n:2:axis:0:shape:4:out:1", [1, 4, 9, 16], "1", [0, 1, -2, 1]),
    ("cumsum:axis:0:shape:1:out:0", [-1], "-0.0", None),
])
def test_cumulative_reverse(driver, label, x, c, expected):
    (grad,) = driver(("reverse", label, "scalars", joined(x), "", c))
    assert grad == (expected if expected is not None else [-0.0])


@pytest.mark.parametrize("label,x,cshape,c,message", [
    # the cotangent's shape, then the operands, then its finiteness, then the label
    ("cumsum:axis:0:shape:1:out:0", [1], "1", "1", "Program AD value with shape [1] is not scalar"),
    ("cumsum:axis:1:shape:2:out:0", [1], "", "nan", "effect 7 cumulative cotangent must be finite"),
    ("cumsum", [1], "", "inf", "effect 7 cumulative cotangent must be finite"),
    ("cumsum", [1], "", "1", "effect 7 cumsum requires source shape metadata"),
    ("cumsum:axis:0:shape:2:out:0", [1], "", "1", "effect 7 cumsum source shape [2] expects 2 values, got 1"),
    ("diff:n:2:axis:0:shape:3:out:0", [1, 2, 3], "", "1e308", "effect 7 diff compact adjoint contribution must be finite"),
    ("cumprod:axis:0:shape:3:out:2", [1e300, 1e300, 1], "", "1", "effect 7 cumprod compact adjoint contribution must be finite"),
])
def test_cumulative_reverse_refusals(driver, label, x, cshape, c, message):
    assert driver(("reverse", label, "scalars", joined(x), cshape, c)) == [message]


def reverse(driver, label, shape, x, cshape, c):
    return driver(("reverse", label, shape, joined(x), cshape, joined(c)))[0]


SIX = range(1, 7)


@pytest.mark.parametrize("label,shape,x,cshape,c,expected", [
    ("sum:axis:0", "2x3", SIX, "3", [1, 2, 3], [1, 2, 3, 1, 2, 3]),
    ("mean:axis:1", "2x3", SIX, "2", [3, 6], [3 * (1 / 3)] * 3 + [6 * (1 / 3)] * 3),
    ("mean", "2x3", SIX, "", [2], [2 / 6] * 6),
    ("sum", "2x3", SIX, "", [2], [2] * 6),
    ("prod:axis:0", "2x3", SIX, "3", [1, 1, 1], [4, 5, 6, 1, 2, 3]),
    ("prod:axis:2", "2x1x3", SIX, "1x2", [1, 2], [6, 3, 2, 2 * 120 / 4, 2 * 120 / 5, 2 * 120 / 6]),
    # prod compares only the cotangent's count with the reduced shape
    ("prod:axis:0", "1x2x3", SIX, "6", [1] * 6, [1] * 6),
    ("max", "2x3", SIX, "1", [1], [0, 0, 0, 0, 0, 1]),
    ("var:axis:0", "2x2", range(1, 5), "2", [1, 1], [-1, -1, 1, 1]),
    ("trapezoid", "2x3", SIX, "2", [1, 2], [0.5, 1, 0.5, 1, 2, 1]),
])
def test_reverse_rules_with_given_cotangents(driver, label, shape, x, cshape, c, expected):
    assert reverse(driver, label, shape, x, cshape, c) == expected


@pytest.mark.parametrize("label,shape,cshape,c,message", [
    ("sum", "2x3", "1", [2], "Program AD value with shape [1] is not scalar"),
    ("mean", "2x3", "1", [2], "Program AD value with shape [1] is not scalar"),
    ("prod", "2x3", "1", [2], "Program AD value with shape [1] is not scalar"),
    ("var", "2x3", "1", [2], "Program AD value with shape [1] is not scalar"),
    ("sum:axis:0", "2x3", "2", [1, 2], "effect 7 sum axis reduction cotangent shape must be [3], got [2]"),
    ("mean:axis:1", "2x3", "3", [1, 2, 3], "effect 7 mean axis reduction cotangent shape must be [2], got [3]"),
    ("mean:axis:5", "2x3", "3", [1, 2, 3], "mean axis metadata is invalid: axis 5 is outside rank 2"),
    ("prod:axis:0", "2x3", "2", [1, 2], "effect 7 prod axis cotangent shape must be [3]"),
    ("prod:axis:0", "2x3", "3", [1, math.nan, 1], "Program AD shaped value entries must be finite"),
    ("max", "2x3", "2", [1, 1], "effect 7 max all-axis cotangent must be scalar"),
    ("max:axis:0", "2x3", "2", [1, 1], "effect 7 max axis cotangent shape must be [3]"),
    ("median", "2x3", "", [math.nan], "effect 7 median cotangent must be finite"),
    ("var:axis:0", "2x3", "2", [1, 1], "effect 7 var axis cotangent shape must be [3]"),
    ("std:axis:1", "2x3", "2", [1, math.inf], "effect 7 std adjoint contribution must be finite"),
    ("trapezoid", "2x3", "", [math.nan], "effect 7 trapezoid cotangent values must be finite"),
    ("trapezoid", "2x3", "3", [1, 2, 3], "effect 7 trapezoid axis cotangent shape must be [2]"),
    ("trapezoid:dx:1e308", "2x3", "2", [4, 1], "effect 7 trapezoid adjoint contribution must be finite"),
])
def test_reverse_refusals(driver, label, shape, cshape, c, message):
    assert reverse(driver, label, shape, range(1, 7), cshape, c) == message


@pytest.mark.parametrize("label,word", [
    ("sum", "sum"), ("mean:axis:0", "mean"), ("prod", "prod"), ("var", "var"), ("std:axis:0", "std"),
    ("max:axis:0", "max:axis:0"), ("trapezoid", "trapezoid"),
])
def test_reverse_rules_take_exactly_one_input(driver, label, word):
    assert driver(("reverse", label, "scalars", "1,2", "", "1")) == [f"effect 7 {word} requires one input"]

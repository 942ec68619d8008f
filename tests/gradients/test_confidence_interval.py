"""Gradient confidence intervals against NumPy, limits and their messages."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe

NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned."
Z95 = 1.959963984540054


def ci(gradient, se, trainable, *args, **kwargs):
    return oqe.gradient_confidence_interval_native(
        np.array(gradient, dtype=np.float64), np.array(se, dtype=np.float64),
        np.array(trainable, dtype=bool), *args, **kwargs)


def test_intervals_against_numpy(rng):
    g, s = rng.normal(size=50), rng.exponential(size=50)
    mask = rng.random(50) < 0.5
    mask[0] = True
    lower, upper, verdict, messages = ci(g, s, mask, 2.5)
    assert np.array_equal(lower, g - s * 2.5) and np.array_equal(upper, g + s * 2.5)
    assert (verdict, messages) == ("passed", [])


def test_default_z_worked_case():
    lower, upper, verdict, messages = ci([1.0], [0.5], [True])
    assert lower[0] == 1.0 - 0.5 * Z95 and upper[0] == 1.0 + 0.5 * Z95
    assert lower[0] == pytest.approx(0.020018, abs=1e-6) and upper[0] == pytest.approx(1.979982, abs=1e-6)
    assert (verdict, messages) == ("passed", [])


@pytest.mark.parametrize("se, mask, kwargs, messages", [
    ([0.5], [True], dict(max_standard_error=0.5), []),
    ([0.5], [True], dict(max_standard_error=0.4, max_confidence_radius=0.9),
     ["standard_error[0]=0.5 exceeds max_standard_error=0.4",
      f"confidence_radius[0]={0.5 * Z95!r} exceeds max_confidence_radius=0.9"]),
    ([9.0, 0.1, 2.0], [False, True, True], dict(max_standard_error=1.0),
     ["standard_error[2]=2 exceeds max_standard_error=1"]),
    ([3.0, 0.0, 2.0], [True, True, True], dict(max_confidence_radius=1.0),
     [f"confidence_radius[0]={3.0 * Z95!r} exceeds max_confidence_radius=1",
      f"confidence_radius[2]={2.0 * Z95!r} exceeds max_confidence_radius=1"]),
    ([1e308], [True], dict(max_confidence_radius=1.0),
     ["confidence_radius[0]=inf exceeds max_confidence_radius=1"]),
    ([5.0], [True], dict(max_standard_error=None, max_confidence_radius=None), []),
])
def test_limits(se, mask, kwargs, messages):
    g = [0.0] * len(se)
    lower, upper, verdict, got = ci(g, se, mask, **kwargs)
    assert got == messages
    assert verdict == ("failed" if messages else "passed")
    with np.errstate(over="ignore"):
        assert np.array_equal(upper, np.array(se) * Z95)


def test_negative_zero_standard_error_gives_a_point_interval():
    lower, upper, _, _ = ci([2.0], [-0.0], [True])
    assert lower[0] == upper[0] == 2.0


NAN = math.nan
ERRORS = [
    (([], [], []), {}, "gradient must be non-empty"),
    (([1.0, NAN], [1.0], [True]), {}, "gradient[1] must be finite, got NaN"),
    (([1.0], [], [True]), {}, "standard_error must be non-empty"),
    (([1.0], [math.inf], [True]), {}, "standard_error[0] must be finite, got inf"),
    (([1.0, 2.0], [1.0], [True]), {}, "standard_error length must match gradient length: 1 != 2"),
    (([1.0, 2.0, 3.0], [1.0, 1.0, 1.0], [True, True]), {},
     "trainable length must match gradient length: 2 != 3"),
    (([1.0], [-1.0], [False]), {}, "trainable mask must include at least one active parameter"),
    (([1.0], [-1.0], [True]), dict(confidence_z=0.0), "confidence_z must be a finite positive value, got 0"),
    (([1.0], [-1.0], [True]), dict(confidence_z=NAN), "confidence_z must be a finite positive value, got NaN"),
    (([1.0], [-1.0], [True]), dict(max_standard_error=0.0),
     "max_standard_error must be a finite positive value, got 0"),
    (([1.0], [-1.0], [True]), dict(max_confidence_radius=math.inf),
     "max_confidence_radius must be a finite positive value, got inf"),
    (([1.0, 1.0], [0.0, -2.0], [True, False]), {}, "standard_error[1] must be non-negative, got -2"),
]


@pytest.mark.parametrize("args, kwargs, message", ERRORS)
def test_refusals_in_order(args, kwargs, message):
    with pytest.raises(ValueError) as e:
        ci(*args, **kwargs)
    assert str(e.value) == message


@pytest.mark.parametrize("which", [0, 1, 2])
def test_layout_refused_first(which):
    arrays = [np.array([NAN, NAN]), np.array([1.0, 1.0]), np.array([True, True])]
    arrays[which] = np.repeat(arrays[which], 2)[::2]
    with pytest.raises(TypeError) as e:
        oqe.gradient_confidence_interval_native(*arrays)
    assert str(e.value) == NOT_CONTIGUOUS


def test_explicit_none_for_z_is_a_conversion_error():
    with pytest.raises(TypeError) as e:
        ci([1.0], [1.0], [True], confidence_z=None)
    assert e.value.__notes__ == ["while processing 'confidence_z'"]

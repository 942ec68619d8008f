"""MRTI growth against a NumPy transcription of the growth integral."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe

NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned."
TWO_MU0 = 2.5132741228718346e-6


def reference(b, dt, k, a, sigma, rho, cap):
    p = (b * b) / TWO_MU0
    d = np.empty_like(p)
    d[0] = (p[1] - p[0]) / dt
    d[-1] = (p[-1] - p[-2]) / dt
    d[1:-1] = (p[2:] - p[:-2]) / (dt + dt)
    g2 = (d / sigma) * (a * k) - ((k * k) * b * b) / (rho * TWO_MU0)
    acc = 0.0
    for v in g2:
        if v > 0:
            acc = math.sqrt(v) + acc
    return min(cap, max(0.0, dt * acc))


def test_matches_reference(rng):
    b = np.cumsum(rng.normal(size=400)) * 0.1 + 2.0
    args = (1e-9, 50.0, 0.8, 0.02, 10.0, 1e6)
    assert oqe.frc_mrti_growth(b, *args) == reference(b, *args)


@pytest.mark.parametrize("cap, expected", [(1000.0, math.sqrt(1 / TWO_MU0)), (100.0, 100.0)])
def test_worked_case(cap, expected):
    got = oqe.frc_mrti_growth(np.array([0.0, 1.0]), 1.0, 1.0, 1.0, 1.0, 1.0, cap)
    assert got == pytest.approx(expected, rel=1e-15)
    assert oqe.frc_mrti_growth(np.array([0.0, 1.0]), 1.0, 1.0, 1.0, 1.0, 1.0, 1000.0) == pytest.approx(
        630.78313050504, rel=1e-12)


@pytest.mark.parametrize("field", [[], [3.0]])
def test_short_fields_are_zero_whatever_the_arguments(field):
    assert oqe.frc_mrti_growth(np.array(field), -1.0, math.nan, math.nan, -1.0, -1.0, -5.0) == 0.0


def test_constant_field_does_not_grow():
    assert oqe.frc_mrti_growth(np.full(50, 3.0), 1e-3, 2.0, 0.5, 1.0, 1.0, 10.0) == 0.0


def test_nan_time_step_gives_nan():
    assert math.isnan(oqe.frc_mrti_growth(np.array([0.0, 1.0]), math.nan, 1.0, 1.0, 1.0, 1.0, 10.0))


BASE = dict(dt_s=1.0, wavenumber=1.0, atwood=1.0, areal_mass=1.0, density=1.0, max_growth=10.0)


@pytest.mark.parametrize("changes, message", [
    (dict(dt_s=0.0), "dt_s, areal_mass, density must be positive"),
    (dict(density=-1.0, areal_mass=math.nan), "dt_s, areal_mass, density must be positive"),
    (dict(areal_mass=-0.0), "dt_s, areal_mass, density must be positive"),
    # A NaN here would silently report the "stable" answer 0.0.
    (dict(areal_mass=math.nan, density=math.nan), "areal_mass must not be NaN"),
    (dict(density=math.nan), "density must not be NaN"),
    (dict(wavenumber=math.nan, atwood=math.nan), "wavenumber must not be NaN"),
    (dict(atwood=math.nan, max_growth=-1.0), "atwood must not be NaN"),
    (dict(max_growth=-1.0), "max_growth must be >= 0, got -1"),
    (dict(max_growth=math.nan), "max_growth must be >= 0, got NaN"),
])
def test_refusals_in_order(changes, message):
    with pytest.raises(ValueError) as e:
        oqe.frc_mrti_growth(np.array([0.0, 1.0]), **{**BASE, **changes})
    assert str(e.value) == message


def test_layout():
    with pytest.raises(TypeError) as e:
        oqe.frc_mrti_growth(np.zeros(8)[::2], **BASE)
    assert str(e.value) == NOT_CONTIGUOUS
    assert oqe.frc_mrti_growth(np.zeros(8)[::2][:0], **BASE) == 0.0

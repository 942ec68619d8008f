"""ODMR spectrum against a NumPy sum of Lorentzian dips."""

import math
import sys
from fractions import Fraction

import numpy as np
import pytest

import orvane_quantum_engine as oqe

NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned."


def reference(freqs, centers, fwhm, contrast):
    h2 = (fwhm * 0.5) ** 2
    a = contrast * h2
    out = []
    for f in freqs:
        s = 1.0
        for c in centers:
            s = s - a / ((f - c) * (f - c) + h2)
        out.append(s)
    return np.array(out)


def test_bit_exact_against_the_per_centre_loop(rng):
    freqs = rng.uniform(2.7e9, 3.0e9, 500)
    centers = rng.uniform(2.8e9, 2.9e9, 7)
    got = oqe.nv_odmr_spectrum(freqs, centers, 5e6, 0.03)
    np.testing.assert_array_equal(got, reference(freqs, centers, 5e6, 0.03))
    h = (5e6 / 2) ** 2
    dense = 1 - (0.03 * h / ((freqs[:, None] - centers[None, :]) ** 2 + h)).sum(axis=1)
    np.testing.assert_allclose(got, dense, rtol=1e-14)


@pytest.mark.parametrize("freqs, centers, fwhm, contrast, expected", [
    ([1.0], [1.0], 2.0, 0.3, [0.7]),
    ([0.0, 1.0], [0.0], 2.0, 0.3, [0.7, 0.85]),
    ([5.0], [5.0, 5.0], 1.0, 0.25, [0.5]),
    ([1.0, 2.0], [], 1.0, 0.3, [1.0, 1.0]),
    ([1.0, 2.0], [1.5], 1.0, 0.0, [1.0, 1.0]),
    ([], [1.0], 1.0, 0.3, []),
])
def test_worked_values(freqs, centers, fwhm, contrast, expected):
    got = oqe.nv_odmr_spectrum(np.array(freqs, float), np.array(centers, float), fwhm, contrast)
    assert got.dtype == np.float64 and got.tolist() == pytest.approx(expected, rel=0, abs=1e-15)


def test_negative_contrast_gives_peaks():
    assert oqe.nv_odmr_spectrum(np.array([0.0]), np.array([0.0]), 1.0, -0.5)[0] == 1.5


@pytest.mark.parametrize("fwhm, contrast, message", [
    (0.0, math.nan, "fwhm must be finite and positive"),
    (-0.0, 0.1, "fwhm must be finite and positive"),
    (-1.0, 0.1, "fwhm must be finite and positive"),
    (math.inf, 0.1, "fwhm must be finite and positive"),
    (math.nan, 0.1, "fwhm must be finite and positive"),
    (1.0, math.inf, "contrast must be finite"),
    (1.0, math.nan, "contrast must be finite"),
])
def test_parameter_refusals(fwhm, contrast, message):
    strided = np.zeros(8)[::2]  # the parameters are checked before the layout
    with pytest.raises(ValueError) as e:
        oqe.nv_odmr_spectrum(strided, strided, fwhm, contrast)
    assert str(e.value) == message


def test_subnormal_fwhm_passes():
    assert oqe.nv_odmr_spectrum(np.array([1.0]), np.array([0.0]), 5e-324, 0.5)[0] == 1.0


def closed_form(offset, fwhm, contrast):
    """One dip, 1 - contrast / ((offset / (fwhm / 2))² + 1), in exact rationals."""
    u = Fraction(offset) * 2 / Fraction(fwhm)
    return float(1 - Fraction(contrast) / (u * u + 1))


@pytest.mark.parametrize("fwhm, offset, contrast", [
    (1e-160, 0.0, 0.1),                 # h² underflows to a subnormal
    (5e-324, 0.0, 0.1),                 # h² underflows to zero
    (sys.float_info.max, 0.0, 0.1),     # h² overflows
    (2.0**-530, 2.0**-531, 0.1),        # half maximum
    (5e-324, 5e-324, 0.1),
    (5e-324, -1e-300, 0.1),
    (1e-160, 3e-160, -0.5),
    (np.nextafter(2.0**-510, 0.0), 2.0**-511, 0.3),  # h² just below the normal range
    (2.0**1023, 2.0**1022, 0.3),
    (2.0**513, -2.0**514, 0.3),
])
def test_widths_whose_square_leaves_the_normal_range_keep_the_line_shape(fwhm, offset, contrast):
    got = oqe.nv_odmr_spectrum(np.array([offset]), np.array([0.0]), fwhm, contrast)[0]
    want = closed_form(offset, fwhm, contrast)
    assert abs(got - want) <= np.spacing(want)
    if offset == 0.0:
        assert got == 1 - contrast


@pytest.mark.parametrize("fwhm", [2.0**-510, 1e-150, 1e-20, 1.0, 5e6, 1e150, 2.0**512 * 0.999])
def test_normal_half_width_squares_keep_the_formula_bit_for_bit(rng, fwhm):
    # 2^-510: h² is exactly the smallest normal number.
    freqs = fwhm * rng.uniform(-3.0, 3.0, 64)
    centers = fwhm * rng.uniform(-1.0, 1.0, 5)
    got = oqe.nv_odmr_spectrum(freqs, centers, fwhm, 0.2)
    with np.errstate(over="ignore"):
        np.testing.assert_array_equal(got, reference(freqs, centers, fwhm, 0.2))


@pytest.mark.parametrize("which", [0, 1])
def test_layout_refusals(which):
    args = [np.array([1.0, 2.0]), np.array([1.0, 2.0])]
    args[which] = np.zeros(4)[::2]
    with pytest.raises(TypeError) as e:
        oqe.nv_odmr_spectrum(*args, 1.0, 0.1)
    assert str(e.value) == NOT_CONTIGUOUS


def test_empty_strided_arrays_pass():
    empty = np.zeros(4)[::2][:0]
    assert oqe.nv_odmr_spectrum(empty, empty, 1.0, 0.1).shape == (0,)

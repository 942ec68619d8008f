"""Symmetry-decay fit against numpy.polyfit on the log data, GUESS against
its formula, worker-count independence."""

import decimal
import hashlib
import math
import sys

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.workers import outputs_by_worker_count


def fit(s_ideal, values, scales):
    return oqe.fit_symmetry_decay(s_ideal, np.array(values, float), np.array(scales, float))


def test_fit_matches_polyfit_on_log_ratios(rng):
    scales = np.linspace(1.0, 5.0, 9)
    values = 0.8 * np.exp(-0.37 * (scales - 1)) * np.exp(rng.normal(scale=0.01, size=9))
    alpha, residual = fit(0.8, values, scales)
    x, y = scales - 1, np.log(values / 0.8)
    slope, intercept = np.polyfit(x, y, 1)
    assert alpha == pytest.approx(-slope, rel=1e-12)
    rms = math.sqrt(np.mean((y - (slope * x + intercept)) ** 2))
    assert residual == pytest.approx(rms, rel=1e-9)


def test_exact_model_two_points():
    alpha, residual = fit(1.0, [1.0, math.exp(-2 * 0.5)], [1.0, 3.0])
    assert alpha == pytest.approx(0.5, rel=1e-15) and residual == pytest.approx(0.0, abs=1e-15)


@pytest.mark.parametrize("s_ideal, values, scales, expected", [
    (1.0, [0.3, 0.9, 0.1], [1.0, 1.0, 1.0], (0.0, 0.0)),
    (1.0, [0.3, 0.9], [2.0, 2.0], (0.0, 0.0)),
    (0.7, [0.7, 0.7, 0.7], [1.0, 2.0, 3.0], (-0.0, 0.0)),
])
def test_degenerate_and_flat_fits(s_ideal, values, scales, expected):
    got = fit(s_ideal, values, scales)
    assert got == expected and [math.copysign(1, v) for v in got] == [math.copysign(1, v) for v in expected]


def test_negative_s_ideal_fits_positive_ratios():
    alpha, _ = fit(-2.0, [-2.0, -1.0], [1.0, 2.0])
    assert alpha == pytest.approx(math.log(2), rel=1e-15)


def test_floored_ratios():
    # Zero and opposite-sign values are fitted as the ratio 1e-15.
    a0 = fit(1.0, [1.0, 0.0], [1.0, 2.0])
    a1 = fit(1.0, [1.0, -5.0], [1.0, 2.0])
    assert a0 == a1 and a0[0] == pytest.approx(34.538776394910684, rel=1e-15)


def unchanged_fit(s_ideal, values, scales):
    """The fit's formula, step by step in Python floats, for inputs whose
    ratios stay finite."""
    y = [math.log(max(v / s_ideal, 1e-15)) for v in values]
    x = [g - 1.0 for g in scales]
    sy = sx = sxx = sxy = 0.0
    for xi, yi in zip(x, y):
        sy += yi
        sx += xi
        sxx += xi * xi
        sxy += xi * yi
    n = float(len(x))
    det = n * sxx - sx * sx
    b = (n * sxy - sx * sy) / det
    a = (sy - b * sx) / n
    rss = 0.0
    for xi, yi in zip(x, y):
        rss += (yi - (b * xi + a)) ** 2
    return -b, math.sqrt(rss / n)


@pytest.mark.parametrize("s_ideal", [1e-300, -1e-300, 0.8, 1e300, sys.float_info.max])
def test_fits_whose_ratios_stay_finite_keep_their_bits(rng, s_ideal):
    values = s_ideal * np.exp(-0.3 * np.arange(6)) * rng.uniform(0.5, 1.0, 6)
    values[2] = -values[2]  # floored at 1e-15
    values[4] = s_ideal * 1e-20  # floored at 1e-15
    scales = 1.0 + np.arange(6) * 0.5
    assert fit(s_ideal, values, scales) == unchanged_fit(s_ideal, values.tolist(), scales.tolist())


@pytest.mark.parametrize("s_ideal, values, scales, alpha", [
    (5e-324, [0.5, 0.25, 0.125], [1.0, 2.0, 3.0], math.log(2)),
    (-5e-324, [-0.5, -0.25, -0.125], [1.0, 2.0, 3.0], math.log(2)),
    (1e-300, [1e10, 1e5, 1.0], [1.0, 2.0, 3.0], math.log(1e5)),  # the last ratio is finite
])
def test_ratios_that_overflow_are_fitted_by_their_logarithms(s_ideal, values, scales, alpha):
    got_alpha, residual = fit(s_ideal, values, scales)
    assert got_alpha == pytest.approx(alpha, rel=1e-12) and residual == pytest.approx(0.0, abs=1e-12)


def test_an_overflowing_ratio_of_opposite_sign_is_still_floored():
    # ln(0.5 / 5e-324) against the floor's ln(1e-15), one unit of scale apart.
    got_alpha, _ = fit(5e-324, [0.5, -0.5], [1.0, 2.0])
    want = math.log(0.5) - math.log(5e-324) - math.log(1e-15)
    assert got_alpha == pytest.approx(want, rel=1e-14)


NAN = math.nan
FIT_ERRORS = [
    ((0.0, [1.0], [1.0]), "|s_ideal| must be positive and finite, got 0"),
    ((-math.inf, [1.0], [1.0]), "|s_ideal| must be positive and finite, got inf"),
    ((NAN, [1.0], [1.0]), "|s_ideal| must be positive and finite, got NaN"),
    ((1.0, [1.0, NAN], [1.0]), "noisy_values[1] is not finite (NaN)"),
    ((1.0, [1.0], [math.inf]), "noise_scales[0] is not finite (inf)"),
    ((1.0, [1.0], [1.0, 2.0]), "noisy_values length 1 != noise_scales length 2"),
    ((1.0, [1.0], [1.0]), "noisy_values and noise_scales must contain at least 2 points"),
]


@pytest.mark.parametrize("args, message", FIT_ERRORS)
def test_fit_refusals_in_order(args, message):
    with pytest.raises(ValueError) as e:
        fit(*args)
    assert str(e.value) == message


@pytest.mark.parametrize("which, name", [(1, "noisy_values"), (2, "noise_scales")])
def test_fit_layout(which, name):
    args = [1.0, np.array([NAN, 1.0]), np.array([1.0, 2.0])]
    args[which] = np.arange(8.0)[::2]
    with pytest.raises(ValueError) as e:
        oqe.fit_symmetry_decay(*args)
    assert str(e.value) == f"{name} must be a C-contiguous NumPy array"


def test_guess_against_formula(rng):
    t = rng.normal(size=1000)
    s = rng.uniform(-1, 1, 1000)
    s[:5] = [0.0, 1e-16, -1e-16, 1e-15, -1e-15]
    got = oqe.guess_extrapolate_batch(t, s, -0.8, 1.7)
    want = [ti if abs(si) < 1e-15 else ti * abs(-0.8 / si) ** 1.7 for ti, si in zip(t, s)]
    assert got.tolist() == want
    assert got[:3].tolist() == t[:3].tolist() and got[3] != t[3]


def test_guess_edges():
    t = np.array([1.5, -2.0])
    assert oqe.guess_extrapolate_batch(t, np.array([0.3, 0.9]), 1.0, 0.0).tolist() == [1.5, -2.0]
    empty = oqe.guess_extrapolate_batch(np.zeros(0), np.zeros(0), 1.0, 1.0)
    assert empty.dtype == np.float64 and empty.shape == (0,)


def guess_exactly(t, s, s_ideal, alpha):
    """t·|s_ideal / s|^alpha to 40 digits."""
    with decimal.localcontext() as ctx:
        ctx.prec = 40
        ratio = abs(decimal.Decimal(s_ideal) / decimal.Decimal(s))
        return float(decimal.Decimal(t) * ratio ** decimal.Decimal(alpha))


@pytest.mark.parametrize("s_ideal, alpha", [(1e300, 0.5), (1e300, -0.5), (sys.float_info.max, 0.01),
                                            (5e-324, 0.5), (-1e-300, 0.25), (1e-300, -0.25)])
def test_guess_with_tiny_and_huge_s_ideal(s_ideal, alpha):
    t = np.array([2.0, -1.0, 3.0, 0.5, 1.5, 4.0])
    s = np.array([1e-15, -1e-10, 1.5, 3.0, 1e20, 0.7])
    got = oqe.guess_extrapolate_batch(t, s, s_ideal, alpha)
    for g, ti, si in zip(got.tolist(), t.tolist(), s.tolist()):
        if np.isfinite(ratio := abs(s_ideal / si)) and ratio >= sys.float_info.min:
            assert g == ti * ratio ** alpha  # the formula's own bits
        else:
            assert g == pytest.approx(guess_exactly(ti, si, s_ideal, alpha), rel=1e-12, abs=0)


GUESS_ERRORS = [
    ((NAN, math.inf), "|s_ideal| must be positive and finite, got NaN"),
    ((1.0, math.inf), "alpha must be finite, got inf"),
    ((1.0, NAN), "alpha must be finite, got NaN"),
]


@pytest.mark.parametrize("scalars, message", GUESS_ERRORS)
def test_guess_scalar_refusals_come_first(scalars, message):
    strided = np.arange(8.0)[::2]
    with pytest.raises(ValueError) as e:
        oqe.guess_extrapolate_batch(strided, strided, *scalars)
    assert str(e.value) == message


@pytest.mark.parametrize("arrays, message", [
    ((np.arange(8.0)[::2], np.arange(8.0)[::2]), "target_noisy must be a C-contiguous NumPy array"),
    ((np.array([NAN]), np.arange(8.0)[::2]), "symmetry_noisy must be a C-contiguous NumPy array"),
    ((np.array([1.0, NAN]), np.array([NAN])), "target_noisy[1] is not finite (NaN)"),
    ((np.array([1.0]), np.array([-math.inf])), "symmetry_noisy[0] is not finite (-inf)"),
    ((np.array([1.0]), np.array([1.0, 2.0])), "target_noisy length 1 != symmetry_noisy length 2"),
])
def test_guess_array_refusals_in_order(arrays, message):
    with pytest.raises(ValueError) as e:
        oqe.guess_extrapolate_batch(*arrays, 1.0, 1.0)
    assert str(e.value) == message


WORKER_SCRIPT = """
import hashlib
import numpy as np
import orvane_quantum_engine as oqe
rng = np.random.default_rng(5)
t, s = rng.normal(size=200_003), rng.uniform(-1, 1, 200_003)
print(hashlib.sha256(oqe.guess_extrapolate_batch(t, s, 0.9, 0.6).tobytes()).hexdigest())
"""


def test_guess_does_not_depend_on_the_worker_count():
    outputs = outputs_by_worker_count(WORKER_SCRIPT)
    assert len(outputs) == 1
    rng = np.random.default_rng(5)
    t, s = rng.normal(size=200_003), rng.uniform(-1, 1, 200_003)
    want = np.array([ti if abs(si) < 1e-15 else ti * abs(0.9 / si) ** 0.6 for ti, si in zip(t, s)])
    assert outputs.pop().strip() == hashlib.sha256(want.tobytes()).hexdigest()

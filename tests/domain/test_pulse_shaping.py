"""Pulse envelopes, mixing angles, the Lambda-system evolution and the Rabi
fit against Python loops in the documented order, closed forms, a long-sum
series reference and a full complex density-matrix integration."""

import hashlib
import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.arrays import misaligned
from support.workers import outputs_by_worker_count

envelope = oqe.hypergeometric_envelope_batch
mixing = oqe.ici_mixing_angle_batch
evolve = oqe.ici_three_level_evolution_batch
rabi = oqe.rabi_pi_amplitude_fit


# ------------------------------------------------------------------ envelope

def envelope_reference(t, alpha, beta, gamma_width):
    """The truncated Gauss series exactly as documented, one point at a time."""
    c = (alpha + beta + 1.0) * 0.5
    x = t * gamma_width
    z = min((math.tanh(x) + 1.0) * 0.5, 0.999999999999999)
    f = 1.0
    if not (abs(z) < 1e-300 or abs(alpha) < 1e-300 or abs(beta) < 1e-300):
        s = u = 1.0
        for k in range(1, 501):
            u = ((beta + (k - 1)) * (alpha + (k - 1))) / (k * ((k - 1) + c)) * z * u
            s = s + u
            if abs(s) * 1e-15 > abs(u):
                break
        f = s
    return (1.0 / math.cosh(x)) * f


def long_sum(alpha, beta, c, z, terms=200_000):
    """2F1 by an exactly rounded sum of many terms, for z well inside the disc."""
    u, parts = 1.0, [1.0]
    for k in range(terms):
        u *= (alpha + k) * (beta + k) / ((k + 1) * (c + k)) * z
        parts.append(u)
        if abs(u) < 1e-30:
            break
    return math.fsum(parts)


@pytest.mark.parametrize("alpha, beta, gamma_width", [
    (0.5, 0.7, 1.0), (1.3, -0.4, 2.5), (-2.0, 0.9, 0.7), (3.0, 3.0, 0.1), (0.2, 0.2, 40.0),
])
def test_envelope_bit_exact_against_the_series_loop(rng, alpha, beta, gamma_width):
    times = np.concatenate([rng.uniform(-6, 6, 300) / gamma_width, [0.0, -0.0, 1e-310]])
    got = envelope(times, alpha, beta, gamma_width)
    want = [envelope_reference(t, alpha, beta, gamma_width) for t in times]
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("alpha, beta", [(0.5, 0.7), (1.3, -0.4), (2.5, 1.5), (-0.3, -0.6)])
def test_envelope_converges_to_the_long_sum_where_the_series_does(alpha, beta):
    # |gamma t| <= 1 keeps z <= 0.881; the 500-term cap never bites there.
    times = np.linspace(-1.0, 1.0, 41)
    got = envelope(times, alpha, beta, 1.0)
    c = (alpha + beta + 1) * 0.5
    want = [long_sum(alpha, beta, c, (math.tanh(t) + 1) / 2) / math.cosh(t) for t in times]
    np.testing.assert_allclose(got, want, rtol=2e-13, atol=0)


def test_terminating_series_is_the_polynomial_everywhere():
    # alpha = -2: 2F1 = 1 - 2·beta·z/c + beta(beta+1)·z²/(c(c+1)), exact for all z.
    alpha, beta = -2.0, 0.75
    c = (alpha + beta + 1) * 0.5
    times = np.linspace(-8, 8, 33)
    z = np.minimum((np.tanh(times) + 1) / 2, 0.999999999999999)
    poly = 1 - 2 * beta * z / c + beta * (beta + 1) * z * z / (c * (c + 1))
    np.testing.assert_allclose(envelope(times, alpha, beta, 1.0), poly / np.cosh(times),
                               rtol=1e-14, atol=1e-300)


def test_envelope_edge_values():
    half = envelope(np.array([0.0]), 0.5, 0.7, 3.0)[0]
    assert half == envelope_reference(0.0, 0.5, 0.7, 3.0)
    assert half == pytest.approx(long_sum(0.5, 0.7, 1.1, 0.5), rel=1e-14)
    t = np.array([-2.0, 0.3, 5.0])
    # alpha (or beta) zero: exactly sech.
    np.testing.assert_array_equal(envelope(t, 0.0, 0.7, 1.0), 1.0 / np.cosh(t))
    np.testing.assert_array_equal(envelope(t, 0.7, 1e-301, 1.0), 1.0 / np.cosh(t))
    # Very negative gamma t: z = 0 and the value is sech.
    assert envelope(np.array([-30.0]), 0.5, 0.7, 1.0)[0] == 1.0 / math.cosh(-30.0)
    # cosh overflows: 0·F.
    assert envelope(np.array([-800.0, 800.0]), 0.5, 0.7, 1.0).tolist() == [0.0, 0.0]


def test_zero_c_gives_non_finite_values_without_an_error():
    got = envelope(np.array([0.0, 1.0]), 0.5, -1.5, 1.0)
    assert not np.isfinite(got).any()


@pytest.mark.parametrize("times, alpha, beta, gamma_width, message", [
    (np.array([1.0]), 0.5, 0.5, 0.0, "gamma_width must be positive and finite, got 0"),
    (np.array([1.0]), math.nan, math.nan, -0.0, "gamma_width must be positive and finite, got -0"),
    (np.array([1.0]), 0.5, 0.5, math.inf, "gamma_width must be positive and finite, got inf"),
    (np.array([]), math.inf, math.nan, 1.0, "alpha must be finite, got inf"),
    (np.array([]), 1.0, -math.inf, 1.0, "beta must be finite, got -inf"),
    (np.array([]), 1.0, 1.0, 1.0, "times must be > 0"),
    (np.full(4, math.nan)[::2], 1.0, 1.0, 1.0,
     "times must be a C-contiguous NumPy array"),
    (np.array([1.0, math.nan]), 1.0, 1.0, 1.0, "times[1] is not finite (NaN)"),
])
def test_envelope_refusals_in_order(times, alpha, beta, gamma_width, message):
    with pytest.raises(ValueError) as e:
        envelope(times, alpha, beta, gamma_width)
    assert str(e.value) == message


def test_envelope_subnormal_width_passes():
    assert envelope(np.array([1.0]), 0.5, 0.5, 5e-324).shape == (1,)


# -------------------------------------------------------------- mixing angle

def mixing_reference(t, T, jump):
    t1, t2, hp = 0.05 * T, 0.95 * T, 1.5707963267948966
    if t < t1:
        return (t / t1) * jump
    if t < t2:
        return (hp - 2 * jump) * ((t - t1) / (t2 - t1)) + jump
    return ((t - t2) / (T - t2)) * jump + (hp - jump)


def test_mixing_angle_bit_exact_and_its_corners(rng):
    T, jump = 3.0, 0.2
    times = np.concatenate([rng.uniform(-1, 4, 500), [-0.0, 0.0, 0.05 * T, 0.95 * T, T]])
    got = mixing(times, T, jump)
    want = [mixing_reference(t, T, jump) for t in times]
    assert got.tobytes() == np.array(want).tobytes()  # signed zeros too
    assert got[-4:].tolist()[:3] == [0.0, jump, 1.5707963267948966 - jump]
    assert got[-1] == pytest.approx(math.pi / 2, abs=1e-15)
    assert (got[times > T] > math.pi / 2).all()


def test_mixing_angle_large_jump_falls_through_the_sweep():
    got = mixing(np.array([0.05, 0.5, 0.95]), 1.0, 1.0)
    assert got[0] > got[1] > got[2]


def test_mixing_angle_empty_times():
    got = mixing(np.array([]), 1.0, 0.1)
    assert got.dtype == np.float64 and got.shape == (0,)


@pytest.mark.parametrize("times, t_total, theta_jump, message", [
    (np.array([math.nan]), -1.0, math.nan, "t_total must be positive and finite, got -1"),
    (np.array([math.nan]), math.nan, 1.0, "t_total must be positive and finite, got NaN"),
    (np.array([math.nan]), 1.0, 0.0, "theta_jump must be positive and finite, got 0"),
    (np.array([math.nan]), 1.0, math.inf, "theta_jump must be positive and finite, got inf"),
    (misaligned([1.0, 2.0]), 1.0, 0.1, "times must be a C-contiguous NumPy array"),
    (np.array([0.0, -math.inf]), 1.0, 0.1, "times[1] is not finite (-inf)"),
])
def test_mixing_angle_refusals_in_order(times, t_total, theta_jump, message):
    with pytest.raises(ValueError) as e:
        mixing(times, t_total, theta_jump)
    assert str(e.value) == message


# ------------------------------------------------------ three-level evolution

def evolution_reference(times, wp_all, ws_all, gamma):
    """The documented Euler step on the six non-zero real parts, in order."""
    pg, pe, ps, ge, gs, es = 1.0, 0.0, 0.0, 0.0, 0.0, 0.0
    out = [pg, pe, ps]
    for k in range(1, len(times)):
        dt = times[k] - times[k - 1]
        wp, ws = wp_all[k], ws_all[k]
        d = (gamma * pe - (2 * wp) * ge,
             ((2 * wp) * ge - (2 * ws) * es) - gamma * pe,
             (2 * ws) * es,
             (-(wp * (pe - pg)) + ws * gs) - (gamma / 2) * ge,
             wp * es - ws * ge,
             (-(wp * gs) + ws * (pe - ps)) - (gamma / 2) * es)
        pg, pe, ps, ge, gs, es = (v + dt * dv for v, dv in zip((pg, pe, ps, ge, gs, es), d))
        s = (pe + pg) + ps
        if s > 1e-15:
            pg, pe, ps, ge, gs, es = (v / s for v in (pg, pe, ps, ge, gs, es))
        out += [pg, pe, ps]
    return out


def evolution_density_matrix(times, wp_all, ws_all, gamma):
    """Independent: Euler steps of the full Lindblad generator on a complex 3x3 rho."""
    rho = np.zeros((3, 3), complex)
    rho[0, 0] = 1
    ket_g, proj_e = np.zeros((3, 3)), np.zeros((3, 3))
    ket_g[0, 0] = proj_e[1, 1] = 1
    rows = [np.real(np.diag(rho))]
    for k in range(1, len(times)):
        h = np.zeros((3, 3))
        h[0, 1] = h[1, 0] = wp_all[k]
        h[1, 2] = h[2, 1] = ws_all[k]
        lind = (-1j * (h @ rho - rho @ h) + gamma * rho[1, 1] * ket_g
                - gamma / 2 * (proj_e @ rho + rho @ proj_e))
        rho = rho + (times[k] - times[k - 1]) * lind
        s = np.real(np.trace(rho))
        if s > 1e-15:
            rho = rho / s
        rows.append(np.real(np.diag(rho)))
    return np.concatenate(rows)


@pytest.fixture
def pulse(rng):
    times = np.sort(rng.uniform(0, 10, 400))
    envelope_t = np.sin(np.pi * times / 10) ** 2
    return times, 0.8 * envelope_t * np.cos(0.3 * times), 0.6 * envelope_t


@pytest.mark.parametrize("gamma", [0.0, 0.05, 1.5])
def test_evolution_bit_exact_and_against_the_density_matrix(pulse, gamma):
    times, wp, ws = pulse
    got = evolve(times, wp, ws, gamma)
    np.testing.assert_array_equal(got, evolution_reference(times, wp, ws, gamma))
    np.testing.assert_allclose(got, evolution_density_matrix(times, wp, ws, gamma),
                               rtol=0, atol=1e-12)
    rows = got.reshape(-1, 3)
    np.testing.assert_allclose(rows.sum(axis=1), 1.0, rtol=0, atol=4e-16)
    assert rows[0].tolist() == [1.0, 0.0, 0.0]


def test_evolution_without_decay_is_coherent():
    # A strong resonant pump alone swaps population between g and e.
    times = np.linspace(0, np.pi / 2, 20001)
    rows = evolve(times, np.ones_like(times), np.zeros_like(times), 0.0).reshape(-1, 3)
    assert rows[-1, 1] == pytest.approx(1.0, abs=2e-4)
    assert (rows[:, 2] == 0).all()


def test_evolution_steps_with_zero_or_negative_dt(pulse):
    times, wp, ws = pulse
    t = np.array([0.0, 0.5, 0.5, 0.2, 1.0])
    got = evolve(t, wp[:5], ws[:5], 0.3)
    np.testing.assert_array_equal(got, evolution_reference(t, wp[:5], ws[:5], 0.3))
    np.testing.assert_array_equal(got[6:9], got[3:6])


def test_evolution_two_points_and_unused_first_drive():
    got = evolve(np.array([0.0, 0.1]), np.array([1e300, 2.0]), np.array([-7.0, 1.0]), 0.0)
    assert got.shape == (6,) and got[:3].tolist() == [1.0, 0.0, 0.0]
    np.testing.assert_array_equal(
        got, evolution_reference([0.0, 0.1], [0.0, 2.0], [0.0, 1.0], 0.0))


@pytest.mark.parametrize("args, message", [
    ((np.array([0.0]), np.array([]), np.array([]), -1e-300),
     "gamma must be finite and non-negative, got -0." + "0" * 299 + "1"),
    ((np.array([0.0]), np.array([]), np.array([]), math.nan),
     "gamma must be finite and non-negative, got NaN"),
    ((np.array([0.0]), np.array([]), np.array([]), math.inf),
     "gamma must be finite and non-negative, got inf"),
    ((np.zeros(4)[::2], np.array([math.nan]), np.array([]), -0.0),
     "times must be a C-contiguous NumPy array"),
    ((np.zeros(2), np.zeros(4)[::2], np.zeros(4)[::2], 0.0),
     "omega_p must be a C-contiguous NumPy array"),
    ((np.zeros(2), np.array([math.nan]), np.zeros(4)[::2], 0.0),
     "omega_s must be a C-contiguous NumPy array"),
    ((np.array([math.inf]), np.array([math.nan]), np.array([]), 0.0),
     "times[0] is not finite (inf)"),
    ((np.zeros(2), np.array([0.0, math.nan]), np.array([math.nan]), 0.0),
     "omega_p[1] is not finite (NaN)"),
    ((np.zeros(2), np.zeros(2), np.array([math.nan]), 0.0), "omega_s[0] is not finite (NaN)"),
    ((np.zeros(1), np.zeros(5), np.zeros(1), 0.0), "times must have at least 2 points"),
    ((np.zeros(3), np.zeros(3), np.zeros(2), 0.0), "omega_p and omega_s must match times length"),
    ((np.zeros(3), np.zeros(4), np.zeros(3), 0.0), "omega_p and omega_s must match times length"),
])
def test_evolution_refusals_in_order(args, message):
    with pytest.raises(ValueError) as e:
        evolve(*args)
    assert str(e.value) == message


# ------------------------------------------------------------------ Rabi fit

def rabi_reference(x, y):
    n, k = len(x), 0
    for i in range(1, n):
        if y[i] > y[k]:
            k = i
    a_pi = x[k]
    if 0 < k < n - 1:
        x0, x1, x2, y0, y1, y2 = x[k - 1], x[k], x[k + 1], y[k - 1], y[k], y[k + 1]
        d0, d2, e0, e2 = x0 - x1, x2 - x1, y0 - y1, y2 - y1
        den = (d0 - d2) * (d0 * d2)
        if abs(den) > 1e-15:
            a = (d2 * e0 - d0 * e2) / den
            if abs(a) > 1e-15:
                b = (e2 * (d0 * d0) + (y1 - y0) * (d2 * d2)) / den
                vertex = x1 - b / (2 * a)
                if x0 <= vertex <= x2:
                    a_pi = vertex
    v = 0.0
    if y[k] > 1e-12:
        v = min(1.0, max(0.0, (y[0] + y[n - 1]) * -0.5 + y[k]) / y[k])
    return a_pi, y[k], v


def test_rabi_fit_of_a_sine_sweep(rng):
    x = np.linspace(0.0, 2.0, 41) + rng.uniform(0, 1e-3, 41)
    x.sort()
    y = 0.95 * np.sin(np.pi / 2 * x / 0.73) ** 2
    got = rabi(x, y)
    assert got == rabi_reference(x, y)
    assert got[0] == pytest.approx(0.73, abs=2e-3)
    assert got[1] == y.max()


def test_rabi_parabola_vertex_is_exact():
    # Samples of y = 1 - 3(x - 0.37)²: the vertex is recovered.
    x = np.array([0.1, 0.3, 0.4, 0.6])
    y = 1 - 3 * (x - 0.37) ** 2
    a_pi, peak, v = rabi(x, y)
    assert a_pi == pytest.approx(0.37, abs=1e-14) and peak == y[2]
    assert (a_pi, peak, v) == rabi_reference(x, y)


@pytest.mark.parametrize("x, y, expected", [
    ([1.0, 2.0, 3.0], [0.0, 0.0, 0.0], (1.0, 0.0, 0.0)),
    ([1.0, 2.0, 3.0], [0.4, 0.4, 0.4], (1.0, 0.4, 0.0)),
    ([1.0, 2.0, 3.0], [0.2, 0.9, 0.9], (2.5, 0.9, None)),     # tie: first peak, refined
    ([1.0, 2.0, 3.0], [1.0, 0.5, 0.0], (1.0, 1.0, 0.5)),      # peak at an end: unrefined
    ([1.0, 2.0, 3.0], [0.0, 0.0, 1.0], (3.0, 1.0, 0.5)),
    ([0.0, 1e-6, 2e-6, 3e-6], [0.1, 0.5, 0.8, 0.2], (2e-6, 0.8, None)),  # |D| tiny: unrefined
])
def test_rabi_edge_cases(x, y, expected):
    got = rabi(np.array(x), np.array(y))
    assert got == rabi_reference(x, y)
    for g, e in zip(got, expected):
        if e is not None:
            assert g == e


@pytest.mark.parametrize("x, y, message", [
    (np.zeros(6)[::2], np.array([math.nan]), "amplitudes must be a C-contiguous NumPy array"),
    (np.array([math.nan]), np.zeros(6)[::2],
     "excited_population must be a C-contiguous NumPy array"),
    (np.array([math.nan]), np.array([math.nan]), "amplitudes[0] is not finite (NaN)"),
    (np.array([1.0]), np.array([0.5, math.nan]), "excited_population[1] is not finite (NaN)"),
    (np.array([1.0, 0.0]), np.array([2.0]),
     "amplitudes length 2 != excited_population length 1"),
    (np.array([1.0, 0.0]), np.array([2.0, 3.0]),
     "amplitudes/excited_population must contain at least 3 points"),
    (np.array([1.0, 2.0, 2.0]), np.array([2.0, 3.0, 4.0]),
     "amplitudes must be strictly increasing for Rabi fit"),
    (np.array([1.0, 2.0, 3.0]), np.array([0.0, 1.0, 1.5]),
     "excited_population entry must be finite and in [0, 1], got 1.5"),
    (np.array([1.0, 2.0, 3.0]), np.array([-0.25, 1.0, 1.5]),
     "excited_population entry must be finite and in [0, 1], got -0.25"),
])
def test_rabi_refusals_in_order(x, y, message):
    with pytest.raises(ValueError) as e:
        rabi(x, y)
    assert str(e.value) == message


def test_rabi_accepts_the_bounds_and_minus_zero():
    assert rabi(np.array([1.0, 2.0, 3.0]), np.array([-0.0, 1.0, 0.0]))[1] == 1.0


# ------------------------------------------------------------- worker counts

WORKER_SCRIPT = """
import hashlib
import numpy as np
import orvane_quantum_engine as oqe
t = np.random.default_rng(3).uniform(-5, 5, 100_003)
h = hashlib.sha256()
h.update(oqe.hypergeometric_envelope_batch(t, 0.4, 1.1, 0.8).tobytes())
h.update(oqe.ici_mixing_angle_batch(t, 4.0, 0.3).tobytes())
print(h.hexdigest())
"""


def test_pool_functions_do_not_depend_on_the_worker_count():
    outputs = outputs_by_worker_count(WORKER_SCRIPT, counts=("1", "2", "8"))
    assert len(outputs) == 1
    t = np.random.default_rng(3).uniform(-5, 5, 100_003)
    h = hashlib.sha256()
    h.update(np.array([envelope_reference(v, 0.4, 1.1, 0.8) for v in t]).tobytes())
    h.update(np.array([mixing_reference(v, 4.0, 0.3) for v in t]).tobytes())
    assert outputs.pop().strip() == h.hexdigest()

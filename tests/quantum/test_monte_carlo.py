import math

import numpy as np
import pytest
from scipy.special import i0, i1

import orvane_quantum_engine as oqe
from support.quantum_reference import strided
from support.seeded_reference import RefGenerator

TWO_PI = 6.283185307179586


def ref_simulate(k, n, temperature, n_thermalize, n_measure, seed):
    """The Metropolis run written out in Python over the reference stream."""
    beta = 1.0 / temperature if temperature > 1e-15 else 1e15
    rng = RefGenerator(seed)
    theta = [rng.draw_unit() * TWO_PI for _ in range(n)]

    def sweep():
        for i in range(n):
            old = theta[i]
            p = old + (rng.draw_unit() - 0.5) * TWO_PI
            de = 0.0
            for j in range(n):
                if j != i and abs(k[i * n + j]) > 1e-15:
                    de = de - k[i * n + j] * (math.cos(p - theta[j]) - math.cos(old - theta[j]))
            if de < 0 or math.exp(-beta * de) > rng.draw_unit():
                theta[i] = p

    for _ in range(n_thermalize):
        sweep()
    e_sum = r_sum = c_sum = s2_sum = 0.0
    for _ in range(n_measure):
        sweep()
        e = c = s = 0.0
        for i in range(n):
            for j in range(i + 1, n):
                kij = k[i * n + j]
                if abs(kij) > 1e-15:
                    d = theta[j] - theta[i]
                    e = e - math.cos(d) * kij
                    c = c + math.cos(d) * kij
                    s = s + math.sin(d) * kij
        ss = sc = 0.0
        for t in theta:
            ss += math.sin(t)
            sc += math.cos(t)
        e_sum += e
        r_sum += math.sqrt(sc * sc + ss * ss) / n
        c_sum += c
        s2_sum += s * s
    m = n_measure
    return e_sum / m, r_sum / m, ((c_sum / m) - (beta * s2_sum) / m) / n


CASES = [
    # k_flat, n, temperature, n_thermalize, n_measure, seed
    ([0.0, 1.0, 1.0, 0.0], 2, 0.7, 3, 6, 1),
    (list(np.random.default_rng(3).random(16) * (np.random.default_rng(4).random(16) < 0.7)),
     4, 1.3, 4, 8, 2**64 - 1),
    ([0, 2, 0, 0.5, 0, 1e-15, 3, 0, 0], 3, 1e-16, 2, 5, 0),  # beta = 1e15, asymmetric K
    ([0.0], 1, 2.0, 0, 3, 42),
]


@pytest.mark.parametrize("k, n, temperature, n_th, n_meas, seed", CASES)
def test_matches_reference_run_bit_for_bit(k, n, temperature, n_th, n_meas, seed):
    got = oqe.mc_xy_simulate(np.array(k, dtype=float), n, temperature, n_th, n_meas, seed)
    assert got == ref_simulate(k, n, temperature, n_th, n_meas, seed)


def test_reproducible_and_seed_dependent(rng):
    k = rng.random(25)
    args = (k, 5, 0.9, 10, 40)
    first = oqe.mc_xy_simulate(*args, 11)
    assert oqe.mc_xy_simulate(*args, 11) == first
    assert oqe.mc_xy_simulate(*args, 12) != first
    # Another thermalisation length reads another part of the stream.
    assert oqe.mc_xy_simulate(k, 5, 0.9, 11, 40, 11) != first


@pytest.mark.parametrize("temperature, coupling", [(0.5, 1.0), (1.0, 1.0), (2.0, 0.5)])
def test_two_spin_energy_matches_the_exact_thermal_average(temperature, coupling):
    # Two coupled angles: <E> = −K I1(βK) / I0(βK) for the relative angle.
    k = np.array([0.0, coupling, coupling, 0.0])
    energy, _, _ = oqe.mc_xy_simulate(k, 2, temperature, 200, 40_000, 5)
    bk = coupling / temperature
    assert energy == pytest.approx(-coupling * i1(bk) / i0(bk), abs=0.02)


def test_strong_coupling_at_low_temperature_orders_the_lattice():
    n = 6
    k = np.ones((n, n)) - np.eye(n)
    energy, order, helicity = oqe.mc_xy_simulate(k.ravel(), n, 0.05, 500, 500, 9)
    assert order > 0.95
    assert energy == pytest.approx(-n * (n - 1) / 2, rel=0.05)
    assert helicity > 0


def test_single_angle_and_uncoupled_lattice():
    energy, order, helicity = oqe.mc_xy_simulate(np.zeros(1), 1, 3.0, 2, 7, 1)
    assert energy == 0.0 and helicity == 0.0 and order == pytest.approx(1.0, abs=1e-15)
    energy, order, helicity = oqe.mc_xy_simulate(np.zeros(16), 4, 1.0, 2, 7, 1)
    assert energy == 0.0 and helicity == 0.0 and 0 <= order <= 1


def test_coupling_of_exactly_1e_minus_15_is_ignored():
    tiny = np.array([0.0, 1e-15, 1e-15, 0.0])
    assert oqe.mc_xy_simulate(tiny, 2, 1.0, 3, 5, 8) == oqe.mc_xy_simulate(np.zeros(4), 2, 1.0, 3, 5, 8)


def test_negative_zero_coupling_is_accepted():
    assert oqe.mc_xy_simulate(np.array([0.0, -0.0, -0.0, 0.0]), 2, 1.0, 1, 1, 0)[0] == 0.0


NEG = np.array([0.0, 1.0, -2.5, np.nan])


@pytest.mark.parametrize("k, n, temperature, n_meas, msg", [
    (strided(np.zeros(4)), 0, -1.0, 0, "n must be > 0"),
    (strided(np.zeros(4)), 2, -1.0, 0, "temperature must be positive and finite, got -1"),
    (np.zeros(4), 2, 0.0, 1, "temperature must be positive and finite, got 0"),
    (np.zeros(4), 2, -0.0, 1, "temperature must be positive and finite, got -0"),
    (np.zeros(4), 2, float("nan"), 1, "temperature must be positive and finite, got NaN"),
    (np.zeros(4), 2, float("inf"), 1, "temperature must be positive and finite, got inf"),
    (strided(np.zeros(4)), 2, 1.0, 0, "n_measure must be > 0"),
    (strided(np.zeros(4)), 2, 1.0, 1, "k_flat must be a C-contiguous NumPy array"),
    (np.array([-1.0, np.nan, 0]), 2, 1.0, 1, "k_flat length 3 != 2² = 4"),
    (NEG, 2, 1.0, 1, "k_flat[3] is not finite (NaN)"),
    (NEG[:3].tolist() + [0.0], 2, 1.0, 1, "k_flat[2] must be non-negative, got -2.5"),
])
def test_check_order_and_messages(k, n, temperature, n_meas, msg):
    with pytest.raises(ValueError) as info:
        oqe.mc_xy_simulate(np.asarray(k) if isinstance(k, list) else k, n, temperature, 0,
                           n_meas, 0)
    assert str(info.value) == msg


def test_seed_conversion():
    with pytest.raises(OverflowError) as info:
        oqe.mc_xy_simulate(np.zeros(1), 1, 1.0, 0, 1, 2**64)
    assert info.value.__notes__ == ["while processing 'seed'"]

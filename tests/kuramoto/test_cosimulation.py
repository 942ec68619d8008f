import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.arrays import misaligned

substep = oqe.cosim_classical_substep


def ref_substep(theta, omega, k, a, b, dt):
    theta, omega, a, b = theta.tolist(), omega.tolist(), a.tolist(), b.tolist()
    k = np.asarray(k).tolist()
    out = []
    for i in range(len(theta)):
        acc = omega[i]
        for j in range(len(theta)):
            if k[i][j] != 0.0:
                acc = acc + k[i][j] * math.sin(theta[j] - theta[i])
        d = math.cos(theta[i]) * a[i] - math.sin(theta[i]) * b[i]
        out.append((acc + d) * dt + theta[i])
    return np.array(out)


def system(rng, n, density=0.5):
    theta = rng.uniform(-4.0, 4.0, n)
    omega = rng.normal(0.0, 1.0, n)
    k = rng.normal(0.0, 1.0, (n, n)) * (rng.uniform(size=(n, n)) < density)
    k[k == 0.0] = rng.choice([0.0, -0.0], size=int((k == 0.0).sum()))
    return theta, omega, k, rng.normal(0.0, 1.0, n), rng.normal(0.0, 1.0, n)


def same_bits(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()


def test_single_oscillator_example():
    out = substep(np.array([0.0]), np.array([1.0]), np.array([[5.0]]), np.array([2.0]),
                  np.array([3.0]), 0.5)
    assert out.dtype == np.float64 and out.tolist() == [1.5]


@pytest.mark.parametrize("n, dt", [(2, 0.1), (5, 0.01), (9, 0.3)])
def test_matches_the_direct_loop_bit_for_bit(rng, n, dt):
    args = system(rng, n)
    assert same_bits(substep(*args, dt), ref_substep(*args, dt))


@pytest.mark.parametrize("layout", [
    np.asfortranarray, lambda k: k.T.copy().T,
    lambda k: np.repeat(np.repeat(k, 2, axis=0), 3, axis=1)[::2, ::3],
    lambda k: np.flipud(np.flipud(k).copy()),
    lambda k: misaligned(k.ravel()).reshape(k.shape),
])
def test_any_coupling_layout_reads_the_logical_elements(rng, layout):
    theta, omega, k, a, b = system(rng, 6, density=0.8)
    assert same_bits(substep(theta, omega, layout(k), a, b, 0.05),
                     substep(theta, omega, np.ascontiguousarray(k), a, b, 0.05))


def test_zero_coupling_and_drive_leave_the_free_rotation(rng):
    theta, omega, _, _, _ = system(rng, 4)
    zero = np.zeros(4)
    out = substep(theta, omega, np.zeros((4, 4)), zero, zero, 0.2)
    assert same_bits(out, omega * 0.2 + theta)


def test_non_finite_couplings_poison_only_their_rows(rng):
    theta, omega, k, a, b = system(rng, 4, density=1.0)
    k[1, 3] = np.nan
    k[2, 2] = np.inf  # the diagonal's sine is zero: inf · 0 is NaN
    out = substep(theta, omega, k, a, b, 0.1)
    assert np.isnan(out).tolist() == [False, True, True, False]


def test_zero_entries_are_skipped_without_a_sine():
    # +0.0 and −0.0 are skipped, so a diverging difference cannot enter.
    theta = np.array([0.0, 1e308, -1e308])
    k = np.array([[0.0, -0.0, 0.0], [0.0, 0.0, -0.0], [0.0, 0.0, 0.0]])
    out = substep(theta, np.ones(3), k, np.zeros(3), np.zeros(3), 0.5)
    assert out.tolist() == [0.5, 1e308, -1e308]


def test_empty_system():
    e = np.zeros(0)
    assert substep(e, e, np.zeros((0, 0)), e, e, 0.1).shape == (0,)


def test_inputs_are_not_modified(rng):
    args = system(rng, 5)
    copies = [x.copy() for x in args]
    substep(*args, 0.1)
    assert all(same_bits(x, y) for x, y in zip(args, copies))


GOOD = dict(theta=np.zeros(3), omega=np.ones(3), k_classical=np.ones((3, 3)), drive_a=np.ones(3),
            drive_b=np.ones(3), dt=0.1)

ERRORS = [
    (dict(dt=0.0, theta=np.arange(6.0)[::2]), "dt must be positive and finite, got 0"),
    (dict(dt=math.nan), "dt must be positive and finite, got NaN"),
    (dict(dt=-math.inf), "dt must be positive and finite, got -inf"),
    (dict(theta=np.arange(6.0)[::2], omega=np.arange(6.0)[::2]), "theta must be a C-contiguous NumPy array"),
    (dict(omega=np.arange(6.0)[::2], drive_a=np.ones(2)), "omega must be a C-contiguous NumPy array"),
    (dict(drive_a=misaligned([1.0, 1.0, 1.0])), "drive_a must be a C-contiguous NumPy array"),
    (dict(drive_b=np.arange(6.0)[::2], theta=np.array([np.nan] * 3)),
     "drive_b must be a C-contiguous NumPy array"),
    (dict(drive_b=np.array([np.nan, 1.0, 1.0]), omega=np.ones(2)),
     "theta, omega, drive_a, drive_b must share the same length"),
    (dict(drive_a=np.ones(4)), "theta, omega, drive_a, drive_b must share the same length"),
    (dict(drive_b=np.ones(2)), "theta, omega, drive_a, drive_b must share the same length"),
    (dict(k_classical=np.ones((3, 2)), theta=np.array([np.nan] * 3)),
     "k_classical must be an n x n matrix matching theta"),
    (dict(theta=np.array([0.0, np.inf, 0.0]), omega=np.array([np.nan] * 3)), "theta must be finite"),
    (dict(omega=np.array([0.0, 0.0, np.nan]), drive_a=np.array([np.nan] * 3)), "omega must be finite"),
    (dict(drive_a=np.array([np.inf, 0.0, 0.0])), "drive_a must be finite"),
    (dict(drive_b=np.array([0.0, -np.inf, 0.0])), "drive_b must be finite"),
]


@pytest.mark.parametrize("change, message", ERRORS)
def test_checks_in_order(change, message):
    with pytest.raises(ValueError) as info:
        substep(**{**GOOD, **change})
    assert str(info.value) == message


def test_coupling_values_are_not_checked():
    out = substep(**{**GOOD, "k_classical": np.full((3, 3), np.nan)})
    assert np.isnan(out).all()

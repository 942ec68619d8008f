import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.quantum_reference import expectation, operator, random_state, strided

A = 1 / np.sqrt(2)
CODE = {"X": 0, "Y": 1, "Z": 2}


@pytest.mark.parametrize("n", [1, 2, 3, 6])
def test_expectations_match_numpy(rng, n):
    re, im, psi = random_state(rng, n)
    for q in range(n):
        for name, code in CODE.items():
            want = expectation(psi, operator(n, {q: name}))
            assert oqe.expectation_pauli_fast(re, im, n, q, code) == pytest.approx(
                want, rel=1e-12, abs=1e-14)


@pytest.mark.parametrize("n", [1, 3, 7])
def test_all_xy_matches_the_single_expectations_bit_for_bit(rng, n):
    re, im, _ = random_state(rng, n, norm=1.7)
    ex, ey = oqe.all_xy_expectations(re, im, n)
    assert ex.dtype == ey.dtype == np.float64 and ex.shape == ey.shape == (n,)
    assert ex.tolist() == [oqe.expectation_pauli_fast(re, im, n, q, 0) for q in range(n)]
    assert ey.tolist() == [oqe.expectation_pauli_fast(re, im, n, q, 1) for q in range(n)]


@pytest.mark.parametrize("n", [1, 2, 5, 8])
def test_order_parameter_matches_numpy(rng, n):
    re, im, psi = random_state(rng, n)
    total = sum(expectation(psi, operator(n, {q: "X"})) + 1j * expectation(psi, operator(n, {q: "Y"}))
                for q in range(n))
    assert oqe.state_order_param_sparse(re, im, n) == pytest.approx(abs(total) / n, rel=1e-12)


def test_order_parameter_from_its_own_expectations(rng):
    # Same per-qubit sums, so R equals the formula over all_xy_expectations.
    re, im, _ = random_state(rng, 6)
    ex, ey = oqe.all_xy_expectations(re, im, 6)
    sx = sy = 0.0
    for q in range(6):
        sx, sy = sx + ex[q], sy + ey[q]
    mx, my = sx / 6, sy / 6
    assert oqe.state_order_param_sparse(re, im, 6) == np.sqrt(my * my + mx * mx)


def test_sums_run_in_ascending_order_from_positive_zero():
    # X of qubit 0 over a state whose pair terms cancel only in that order.
    re = np.array([1.0, 1e-16, 1.0, -1.0, 1e16, 1.0, 0.0, 0.0])
    im = np.zeros(8)
    acc = 0.0
    for k in (0, 2, 4, 6):
        t = re[k] * re[k + 1] + im[k] * im[k + 1]
        acc = acc + (t + t)
    assert oqe.expectation_pauli_fast(re, im, 3, 0, 0) == acc


def test_zero_state_gives_positive_zero():
    re, im = np.zeros(4), np.zeros(4)
    for code in (0, 1, 2):
        got = oqe.expectation_pauli_fast(re, im, 2, 1, code)
        assert got == 0.0 and not np.signbit(got)


@pytest.mark.parametrize("n", [1, 3, 5])
def test_basis_and_uniform_states(n):
    zero = np.zeros(2**n)
    zero[0] = 1.0
    for q in range(n):
        assert oqe.expectation_pauli_fast(zero, np.zeros(2**n), n, q, 2) == 1.0
    ex, ey = oqe.all_xy_expectations(zero, np.zeros(2**n), n)
    assert not ex.any() and not ey.any()
    assert oqe.state_order_param_sparse(zero, np.zeros(2**n), n) == 0.0
    uniform = np.full(2**n, 2.0 ** (-n / 2))
    ex, _ = oqe.all_xy_expectations(uniform, np.zeros(2**n), n)
    np.testing.assert_allclose(ex, 1.0, rtol=4e-15)
    assert oqe.state_order_param_sparse(uniform, np.zeros(2**n), n) == pytest.approx(1, rel=4e-15)


def test_single_qubit_cases():
    re, im = np.array([A, 0.0]), np.array([0.0, A])
    y = oqe.expectation_pauli_fast(re, im, 1, 0, 1)
    assert y == 2 * A * A
    assert oqe.expectation_pauli_fast(re, im, 1, 0, 0) == 0.0
    assert oqe.state_order_param_sparse(re, im, 1) == abs(y)
    # Not normalised: the value scales with the squared norm.
    assert oqe.expectation_pauli_fast(np.array([2.0, 0]), np.zeros(2), 1, 0, 2) == 4.0


FUNCS = [
    (lambda re, im, n: oqe.all_xy_expectations(re, im, n), "n_osc"),
    (lambda re, im, n: oqe.state_order_param_sparse(re, im, n), "n_osc"),
    (lambda re, im, n: oqe.expectation_pauli_fast(re, im, n, 0, 0), "n"),
]
NAN_AT_5 = np.zeros(8)
NAN_AT_5[5] = np.nan


@pytest.mark.parametrize("func, count", FUNCS)
@pytest.mark.parametrize("re, im, n, msg", [
    (strided(np.ones(4)), np.zeros(2), 0, "{count} must be > 0"),
    (strided(np.ones(4)), np.zeros(4), 2, "psi_re must be a C-contiguous NumPy array"),
    (np.ones(4), strided(np.zeros(4)), 2, "psi_im must be a C-contiguous NumPy array"),
    (np.ones(4), np.ones(2), 1, "psi_im length 2 != psi_re length 4"),
    (np.ones(4), np.ones(2), 64, "psi_im length 2 != psi_re length 4"),
    (np.ones(1), np.ones(1), 64, "n=64 is too large for this platform's statevector length"),
    (np.ones(1), np.ones(1), 2**64 - 1,
     "n=18446744073709551615 is too large for this platform's statevector length"),
    (np.ones(4), np.ones(4), 3, "psi_re length 4 != 2^3 = 8"),
    (np.array([1, 0, -np.inf, 0.0]), NAN_AT_5[:4], 2, "psi_re[2] is not finite (-inf)"),
    (np.ones(8), NAN_AT_5, 3, "psi_im[5] is not finite (NaN)"),
])
def test_statevector_errors(func, count, re, im, n, msg):
    with pytest.raises(ValueError) as info:
        func(re, im, n)
    assert str(info.value) == msg.format(count=count)


@pytest.mark.parametrize("qubit, pauli, msg", [
    (3, 7, "qubit 3 exceeds n=3"),
    (2**64 - 1, 0, "qubit 18446744073709551615 exceeds n=3"),
    (0, 7, "pauli must be 0 (X), 1 (Y), or 2 (Z), got 7"),
    (2, 3, "pauli must be 0 (X), 1 (Y), or 2 (Z), got 3"),
])
def test_qubit_and_pauli_checks(qubit, pauli, msg):
    with pytest.raises(ValueError) as info:
        oqe.expectation_pauli_fast(np.ones(8), np.zeros(8), 3, qubit, pauli)
    assert str(info.value) == msg


def test_conversion_errors_carry_the_parameter_name():
    with pytest.raises(OverflowError) as info:
        oqe.expectation_pauli_fast(np.ones(2), np.zeros(2), 1, -1, 0)
    assert info.value.__notes__ == ["while processing 'qubit'"]
    with pytest.raises(TypeError) as info:
        oqe.all_xy_expectations(np.ones(2), np.zeros(2, dtype=np.int64), 1)
    assert info.value.__notes__ == ["while processing 'psi_im'"]

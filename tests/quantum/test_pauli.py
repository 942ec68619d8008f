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


# One sum at a time, each from +0.0 in ascending k: np.add.accumulate adds
# strictly left to right, so its last entry is the sequential sum.
def sequential_sum(terms):
    return np.add.accumulate(np.concatenate(([0.0], terms)))[-1]


def pair_indices(n, q):
    k = np.arange(2**n)
    k = k[(k >> q) & 1 == 0]
    return k, k | (1 << q)


def reference_x(re, im, n, q):
    k, p = pair_indices(n, q)
    t = im[k] * im[p] + re[k] * re[p]
    return sequential_sum(t + t)


def reference_y(re, im, n, q):
    k, p = pair_indices(n, q)
    t = re[k] * im[p] - re[p] * im[k]
    return sequential_sum(t + t)


def reference_z(re, im, n, q):
    w = im * im + re * re
    return sequential_sum(np.where((np.arange(2**n) >> q) & 1 == 0, w, -w))


@pytest.fixture(scope="module")
def wide_states():
    # Amplitudes over many magnitudes, so that any change of a sum's order
    # shows in its last bits.
    rng = np.random.default_rng(27)
    def state(n):
        scale = 10.0 ** rng.integers(-6, 7, size=(2, 2**n))
        return rng.normal(size=2**n) * scale[0], rng.normal(size=2**n) * scale[1]
    return state


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 15, 16, 20])
def test_interleaved_sums_equal_one_sum_at_a_time(wide_states, n):
    re, im = wide_states(n)
    want_x = [reference_x(re, im, n, q) for q in range(n)]
    want_y = [reference_y(re, im, n, q) for q in range(n)]
    ex, ey = oqe.all_xy_expectations(re, im, n)
    assert ex.tolist() == want_x and ey.tolist() == want_y
    sx = sy = 0.0
    for q in range(n):
        sy, sx = sy + want_y[q], sx + want_x[q]
    mx, my = sx / n, sy / n
    assert oqe.state_order_param_sparse(re, im, n) == np.sqrt(my * my + mx * mx)
    for q in sorted({0, 1, 2, n // 2, n - 1} & set(range(n))):
        got = [oqe.expectation_pauli_fast(re, im, n, q, code) for code in (0, 1, 2)]
        assert got == [reference_x(re, im, n, q), reference_y(re, im, n, q),
                       reference_z(re, im, n, q)]


def test_non_finite_amplitude_is_reported_before_the_qubit_and_pauli_checks():
    im = NAN_AT_5.copy()
    for qubit, pauli in [(3, 0), (0, 7), (1, 1)]:
        with pytest.raises(ValueError, match=r"^psi_im\[5\] is not finite \(NaN\)$"):
            oqe.expectation_pauli_fast(np.ones(8), im, 3, qubit, pauli)


@pytest.mark.parametrize("n", [3, 11])
def test_sums_that_overflow_from_finite_amplitudes_are_returned(n):
    # Finite amplitudes whose products overflow: no error, the sums as made.
    re = np.full(2**n, 1e200)
    im = np.zeros(2**n)
    ex, ey = oqe.all_xy_expectations(re, im, n)
    assert np.all(ex == np.inf) and np.all(ey == 0.0)
    assert oqe.expectation_pauli_fast(re, im, n, 0, 0) == np.inf
    assert np.isnan(oqe.expectation_pauli_fast(re, im, n, 0, 2))
    assert oqe.state_order_param_sparse(re, im, n) == np.inf


@pytest.mark.parametrize("func", [f for f, _ in FUNCS] + [
    lambda re, im, n: oqe.expectation_pauli_fast(re, im, n, 5, 1),
    lambda re, im, n: oqe.expectation_pauli_fast(re, im, n, 10, 2),
])
@pytest.mark.parametrize("index", [0, 7, 1000, 2047])
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_a_non_finite_amplitude_anywhere_is_reported(func, index, bad):
    # The scan runs only when a result is not finite: every amplitude must
    # reach every result, in every path of the kernels.
    rng = np.random.default_rng(index)
    re, im = rng.normal(size=2048), rng.normal(size=2048)
    for part, name in ((im, "psi_im"), (re, "psi_re")):
        part[index] = bad
        with pytest.raises(ValueError) as info:
            func(re, im, 11)
        assert str(info.value) == f"{name}[{index}] is not finite ({oqe_repr(bad)})"


def oqe_repr(value):
    return "NaN" if np.isnan(value) else ("inf" if value > 0 else "-inf")

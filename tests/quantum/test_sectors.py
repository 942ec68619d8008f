import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.quantum_reference import expectation, operator, random_state, strided

A = 1 / np.sqrt(2)
U64 = np.uint64


def np_parity(values):
    bytes_ = np.asarray(values, dtype=U64).view(np.uint8).reshape(-1, 8)
    return np.unpackbits(bytes_, axis=1).sum(axis=1) % 2


# ------------------------------------------------------------ parity filter

def test_parity_filter_small_case():
    bits = np.array([0, 1, 3, 2**63, 2**64 - 1], dtype=U64)
    assert oqe.parity_filter_mask(bits, 0).tolist() == [True, False, True, False, True]
    assert oqe.parity_filter_mask(bits, 1).tolist() == [False, True, False, True, False]


@pytest.mark.parametrize("size", [0, 1, 17, 16384, 16385, 300_001])
@pytest.mark.parametrize("parity", [0, 1])
def test_parity_filter_matches_numpy(rng, size, parity):
    bits = rng.integers(0, 2**64, size=size, dtype=U64, endpoint=False)
    got = oqe.parity_filter_mask(bits, parity)
    assert got.dtype == np.bool_ and got.shape == (size,)
    np.testing.assert_array_equal(got, np_parity(bits) == parity)


def test_parity_filter_accepts_an_equivalent_dtype_and_fortran_order():
    bits = np.array([5, 6, 7], dtype=np.ulonglong)
    assert oqe.parity_filter_mask(bits, 0).tolist() == [True, True, False]


@pytest.mark.parametrize("bits, parity, exc, msg", [
    (np.arange(4, dtype=U64), 2, ValueError, "expected_parity must be 0 or 1, got 2"),
    # The parity check comes before contiguity.
    (np.arange(8, dtype=U64)[::2], 2, ValueError, "expected_parity must be 0 or 1, got 2"),
    (np.arange(8, dtype=U64)[::2], 0, ValueError, "bitstrings must be a C-contiguous NumPy array"),
    (np.arange(4, dtype=U64), 256, OverflowError, None),
    (np.arange(4, dtype=U64), -1, OverflowError, None),
    (np.arange(4, dtype=np.int64), 0, TypeError, None),
    (np.arange(4, dtype=U64).reshape(2, 2), 0, TypeError, None),
])
def test_parity_filter_errors(bits, parity, exc, msg):
    with pytest.raises(exc) as info:
        oqe.parity_filter_mask(bits, parity)
    if msg is not None:
        assert str(info.value) == msg


def test_parity_filter_empty_strided_array_passes():
    assert oqe.parity_filter_mask(np.arange(8, dtype=U64)[::2][:0], 1).tolist() == []


# ------------------------------------------------------ magnetisation labels

@pytest.mark.parametrize("n, expected", [(1, [1, -1]), (2, [2, 0, 0, -2])])
def test_magnetisation_small_cases(n, expected):
    got = oqe.magnetisation_labels(n)
    assert got.dtype == np.int32 and got.tolist() == expected


@pytest.mark.parametrize("n", [3, 10, 16])
def test_magnetisation_matches_numpy(n):
    k = np.arange(2**n, dtype=U64)
    popcount = np.unpackbits(k.view(np.uint8).reshape(-1, 8), axis=1).sum(axis=1, dtype=np.int64)
    np.testing.assert_array_equal(oqe.magnetisation_labels(n), n - 2 * popcount)


@pytest.mark.parametrize("n, exc, msg", [
    (0, ValueError, "n must be > 0"),
    (31, ValueError, "n=31 too large (max 30, would allocate 2^31 entries)"),
    (2**64 - 1, ValueError, "n=18446744073709551615 too large (max 30, would allocate "
                            "2^18446744073709551615 entries)"),
    (-1, OverflowError, None),
])
def test_magnetisation_errors(n, exc, msg):
    with pytest.raises(exc) as info:
        oqe.magnetisation_labels(n)
    if msg is not None:
        assert str(info.value) == msg


# -------------------------------------------------- correlations and order

def np_correlation(psi, n):
    c = np.zeros((n, n))
    for i in range(n):
        for j in range(n):
            if i != j:
                op = operator(n, {i: "X", j: "X"}) + operator(n, {i: "Y", j: "Y"})
                c[i, j] = expectation(psi, op)
    return c


def np_order(psi, n):
    total = sum(expectation(psi, operator(n, {q: "X"})) + 1j * expectation(psi, operator(n, {q: "Y"}))
                for q in range(n))
    return abs(total) / n


@pytest.mark.parametrize("n", [1, 2, 3, 5])
def test_correlation_matrix_matches_numpy(rng, n):
    re, im, psi = random_state(rng, n)
    got = oqe.correlation_matrix_xy(re, im, n)
    assert got.shape == (n, n) and got.flags.c_contiguous
    np.testing.assert_allclose(got, np_correlation(psi, n), rtol=1e-12, atol=1e-14)
    np.testing.assert_array_equal(got, got.T)
    assert all(np.signbit(got[q, q]) == False and got[q, q] == 0 for q in range(n))


def test_correlation_matrix_closed_forms():
    np.testing.assert_array_equal(oqe.correlation_matrix_xy(np.array([1.0, 0]), np.zeros(2), 1),
                                  [[0.0]])
    bell = oqe.correlation_matrix_xy(np.array([0, A, A, 0]), np.zeros(4), 2)
    assert bell[0, 1] == bell[1, 0] == 4 * A * A and bell[0, 0] == bell[1, 1] == 0
    assert not oqe.correlation_matrix_xy(np.array([1.0, 0, 0, 0]), np.zeros(4), 2).any()


def test_correlation_entry_is_one_ascending_sum(rng):
    # Bit-exact against the sum written out in Python in the same order.
    re, im, _ = random_state(rng, 4, norm=3.0)
    got = oqe.correlation_matrix_xy(re, im, 4)
    for i in range(4):
        for j in range(i + 1, 4):
            c = 0.0
            for k in range(16):
                if ((k >> i) ^ (k >> j)) & 1:
                    p = k ^ ((1 << i) | (1 << j))
                    t = im[k] * im[p] + re[k] * re[p]
                    c = c + (t + t)
            assert got[i, j] == c and got[j, i] == c


@pytest.mark.parametrize("n", [1, 2, 4, 6])
def test_order_param_matches_numpy(rng, n):
    re, im, psi = random_state(rng, n)
    assert oqe.order_param_from_statevector(re, im, n) == pytest.approx(np_order(psi, n),
                                                                       rel=1e-12, abs=1e-14)


@pytest.mark.parametrize("re, im, expected", [
    ([A, 0], [0, A], 2 * A * A),  # (|0> + i|1>)/sqrt(2)
    ([A, A], [0, 0], 2 * A * A),  # |+>
    ([1, 0], [0, 0], 0.0),
])
def test_order_param_single_qubit_cases(re, im, expected):
    got = oqe.order_param_from_statevector(np.array(re, float), np.array(im, float), 1)
    assert got == expected


def test_order_param_agrees_with_the_pauli_module(rng):
    re, im, _ = random_state(rng, 7)
    assert oqe.order_param_from_statevector(re, im, 7) == pytest.approx(
        oqe.state_order_param_sparse(re, im, 7), rel=1e-13)


def test_unnormalised_state_scales_quadratically(rng):
    re, im, _ = random_state(rng, 3)
    base = oqe.correlation_matrix_xy(re, im, 3)
    np.testing.assert_allclose(oqe.correlation_matrix_xy(2 * re, 2 * im, 3), 4 * base, rtol=1e-14)
    assert oqe.order_param_from_statevector(2 * re, 2 * im, 3) == pytest.approx(
        4 * oqe.order_param_from_statevector(re, im, 3), rel=1e-14)


FUNCS = [(oqe.correlation_matrix_xy, "n_osc"), (oqe.order_param_from_statevector, "n")]
NAN_AT_5 = np.zeros(8)
NAN_AT_5[5] = np.nan


@pytest.mark.parametrize("func, count", FUNCS)
@pytest.mark.parametrize("re, im, n, msg", [
    (strided(np.ones(4)), np.zeros(4), 0, "{count} must be > 0"),
    (strided(np.ones(4)), np.zeros(4), 2, "psi_re must be a C-contiguous NumPy array"),
    (np.ones(4), strided(np.zeros(4)), 2, "psi_im must be a C-contiguous NumPy array"),
    (np.ones(3), np.ones(5), 64, "psi_re: 2^64 overflows usize on this platform"),
    (np.ones(3), np.ones(5), 2**64 - 1,
     "psi_re: 2^18446744073709551615 overflows usize on this platform"),
    (np.ones(3), np.ones(5), 2, "psi_re length 3 != 2^2 = 4"),
    (np.ones(4), np.ones(2), 2, "psi_im length 2 != psi_re length 4"),
    (np.array([1, np.inf, 0, np.nan]), NAN_AT_5[:4], 2, "psi_re[1] is not finite (inf)"),
    (np.ones(8), NAN_AT_5, 3, "psi_im[5] is not finite (NaN)"),
])
def test_statevector_errors(func, count, re, im, n, msg):
    with pytest.raises(ValueError) as info:
        func(re, im, n)
    assert str(info.value) == msg.format(count=count)


@pytest.mark.parametrize("func, count", FUNCS)
def test_binding_errors(func, count):
    with pytest.raises(TypeError):
        func(np.ones(4, dtype=np.float32), np.zeros(4), 2)
    with pytest.raises(OverflowError) as info:
        func(np.ones(4), np.zeros(4), -1)
    assert info.value.__notes__ == [f"while processing '{count}'"]


def sequential_sum(terms):
    # np.add.accumulate adds strictly left to right from the first entry.
    return np.add.accumulate(np.concatenate(([0.0], terms)))[-1]


def reference_order_param(re, im, n):
    # One sum at a time, each from +0.0 in ascending k.
    k = np.arange(2**n)
    sx = sy = 0.0
    for q in range(n):
        p = k ^ (1 << q)
        px = sequential_sum(im * im[p] + re * re[p])
        clear = k[(k >> q) & 1 == 0]
        ty = re[clear] * im[clear | (1 << q)] - re[clear | (1 << q)] * im[clear]
        py = sequential_sum(ty + ty)
        sy, sx = sy + py, sx + px
    mx, my = sx / n, sy / n
    return np.sqrt(my * my + mx * mx)


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 7, 9, 12, 16, 20])
def test_order_param_equals_one_sum_at_a_time(n):
    # Amplitudes over many magnitudes, so that any change of a sum's order
    # shows in its last bits.
    rng = np.random.default_rng(n)
    scale = 10.0 ** rng.integers(-6, 7, size=(2, 2**n))
    re, im = rng.normal(size=2**n) * scale[0], rng.normal(size=2**n) * scale[1]
    assert oqe.order_param_from_statevector(re, im, n) == reference_order_param(re, im, n)


@pytest.mark.parametrize("n", [1, 11, 12, 13, 14, 20])
def test_magnetisation_labels_across_blocks(n):
    # Later blocks are shifted copies of the first: compare with popcounts.
    k = np.arange(2**n, dtype=np.uint64)
    popcount = np.unpackbits(k.view(np.uint8).reshape(-1, 8), axis=1).sum(axis=1)
    labels = oqe.magnetisation_labels(n)
    assert labels.dtype == np.int32
    np.testing.assert_array_equal(labels, n - 2 * popcount.astype(np.int64))

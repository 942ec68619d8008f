import subprocess
import sys
import textwrap
from functools import reduce

import numpy as np
import pytest
import scipy.sparse

import orvane_quantum_engine as oqe
from support.quantum_reference import strided

FUNCS = [oqe.lindblad_jump_ops_coo, oqe.lindblad_anti_hermitian_diag]

def np_jump_operator(n, i, j):
    """Dense jump operator of channel (i, j) from Kronecker products, qubit 0
    as the rightmost factor: take the excitation off i and put it on j."""
    lower = np.array([[0, 1], [0, 0]], dtype=float)  # |0><1|: clears the bit
    factors = {i: lower, j: lower.T}
    return reduce(np.kron, [factors.get(q, np.eye(2)) for q in reversed(range(n))])


def np_channels(k, threshold):
    n = k.shape[0]
    return [(i, j) for i in range(n) for j in range(n) if i != j and abs(k[i, j]) > threshold]


def coupling(rng, n, zero_fraction=0.4):
    k = rng.normal(size=(n, n))
    k[rng.random((n, n)) < zero_fraction] = 0.0
    return k


@pytest.mark.parametrize("n", [2, 3, 4, 5])
def test_jump_operators_match_dense_construction(rng, n):
    k = coupling(rng, n)
    threshold = 0.3
    rows, cols, op_starts, n_ops = oqe.lindblad_jump_ops_coo(k.ravel(), n, threshold)
    channels = np_channels(k, threshold)
    assert type(n_ops) is int and n_ops == len(channels)
    assert rows.dtype == cols.dtype == op_starts.dtype == np.int64
    assert op_starts.tolist() == [c * 2 ** (n - 2) for c in range(n_ops + 1)]
    dim = 2**n
    total = np.zeros((dim, dim))
    for c, (i, j) in enumerate(channels):
        s = slice(op_starts[c], op_starts[c + 1])
        got = scipy.sparse.coo_matrix((np.ones(s.stop - s.start), (rows[s], cols[s])),
                                      shape=(dim, dim)).toarray()
        expected = np_jump_operator(n, i, j)
        np.testing.assert_array_equal(got, expected)
        # Sources ascending within a channel.
        assert (np.diff(cols[s]) > 0).all()
        total += expected.T @ expected
    # The anti-Hermitian diagonal is that of Σ_k L_k† L_k.
    diag = oqe.lindblad_anti_hermitian_diag(k.ravel(), n, threshold)
    np.testing.assert_array_equal(diag, np.diag(total))


@pytest.mark.parametrize("n", [2, 6, 9, 12])
def test_entry_order_matches_numpy_enumeration(rng, n):
    k = coupling(rng, n)
    rows, cols, op_starts, n_ops = oqe.lindblad_jump_ops_coo(k.ravel(), n, 0.5)
    m = np.arange(2**n, dtype=np.int64)
    exp_rows, exp_cols = [], []
    for i, j in np_channels(k, 0.5):
        src = m[(((m >> i) & 1) == 1) & (((m >> j) & 1) == 0)]
        exp_rows.append(src ^ ((1 << i) | (1 << j)))
        exp_cols.append(src)
    empty = np.zeros(0, dtype=np.int64)
    np.testing.assert_array_equal(rows, np.concatenate(exp_rows) if exp_rows else empty)
    np.testing.assert_array_equal(cols, np.concatenate(exp_cols) if exp_cols else empty)


def np_diag(k, threshold):
    n = k.shape[0]
    m = np.arange(2**n)
    diag = np.zeros(2**n)
    for i, j in np_channels(k, threshold):
        diag += (((m >> i) & 1) == 1) & (((m >> j) & 1) == 0)
    return diag


@pytest.mark.parametrize("n", [1, 2, 3, 7, 13, 18])
def test_diagonal_counts_firing_channels(rng, n):
    k = coupling(rng, n, 0.3)
    diag = oqe.lindblad_anti_hermitian_diag(k.ravel(), n, 0.2)
    assert diag.dtype == np.float64 and diag.shape == (2**n,)
    np.testing.assert_array_equal(diag, np_diag(k, 0.2))
    assert not np.signbit(diag).any()


@pytest.mark.parametrize("n", [3, 8, 11])
def test_diagonal_is_the_source_count_of_the_structure(rng, n):
    k = coupling(rng, n)
    _, cols, _, _ = oqe.lindblad_jump_ops_coo(k.ravel(), n, 0.1)
    diag = oqe.lindblad_anti_hermitian_diag(k.ravel(), n, 0.1)
    np.testing.assert_array_equal(diag, np.bincount(cols, minlength=2**n).astype(float))


def test_all_channels_at_twenty_qubits():
    n = 20
    k = np.ones((n, n))
    rows, cols, op_starts, n_ops = oqe.lindblad_jump_ops_coo(k.ravel(), n, 0.0)
    assert n_ops == 380 and len(rows) == len(cols) == op_starts[-1] == 380 * 2**18
    # Channel (19, 18) is the last one.
    tail = cols[op_starts[-2]:]
    assert tail[0] == 2**19 and tail[-1] == 2**20 - 1 - 2**18
    np.testing.assert_array_equal(rows[op_starts[-2]:], tail ^ (2**19 | 2**18))
    diag = oqe.lindblad_anti_hermitian_diag(k.ravel(), n, 0.0)
    popcount = np.bitwise_count(np.arange(2**n)) if hasattr(np, "bitwise_count") else \
        np.array([bin(m).count("1") for m in range(2**n)])
    np.testing.assert_array_equal(diag, popcount * (n - popcount))


def test_small_cases():
    assert [a.tolist() if isinstance(a, np.ndarray) else a
            for a in oqe.lindblad_jump_ops_coo(np.array([3.0]), 1, 0.0)] == [[], [], [0], 0]
    assert oqe.lindblad_anti_hermitian_diag(np.array([3.0]), 1, 0.0).tolist() == [0.0, 0.0]
    one = np.array([0, 0.5, 0, 0])
    rows, cols, op_starts, n_ops = oqe.lindblad_jump_ops_coo(one, 2, 0.1)
    assert (rows.tolist(), cols.tolist(), op_starts.tolist(), n_ops) == ([2], [1], [0, 1], 1)
    assert oqe.lindblad_anti_hermitian_diag(one, 2, 0.1).tolist() == [0, 1, 0, 0]
    both = np.array([0, 0.5, 0.5, 0])
    rows, cols, op_starts, n_ops = oqe.lindblad_jump_ops_coo(both, 2, 0.1)
    assert (rows.tolist(), cols.tolist(), op_starts.tolist(), n_ops) == ([2, 1], [1, 2],
                                                                        [0, 1, 2], 2)
    assert oqe.lindblad_anti_hermitian_diag(both, 2, 0.1).tolist() == [0, 1, 1, 0]


@pytest.mark.parametrize("value, threshold, channel", [
    (0.5, 0.5, False), (np.nextafter(0.5, 1), 0.5, True), (-0.5, 0.5, False),
    (-0.7, 0.5, True), (-1e-300, 0.0, True), (0.0, 0.0, False), (-0.0, -0.0, False),
])
def test_threshold_is_strict_on_the_magnitude(value, threshold, channel):
    k = np.array([0, value, 0, 0])
    assert oqe.lindblad_jump_ops_coo(k, 2, threshold)[3] == int(channel)
    assert oqe.lindblad_anti_hermitian_diag(k, 2, threshold)[1] == float(channel)


def test_diagonal_of_k_is_never_read():
    k = np.diag([5.0, -3.0, 9.0]).ravel()
    assert oqe.lindblad_jump_ops_coo(k, 3, 0.0)[3] == 0
    assert not oqe.lindblad_anti_hermitian_diag(k, 3, 0.0).any()


@pytest.mark.parametrize("func", FUNCS)
@pytest.mark.parametrize("k, n, threshold, msg", [
    (strided(np.zeros(4)), 0, -1.0, "n must be > 0"),
    (strided(np.zeros(4)), 2, np.nan, "threshold must be finite and non-negative, got NaN"),
    (strided(np.zeros(4)), 2, np.inf, "threshold must be finite and non-negative, got inf"),
    (strided(np.zeros(4)), 2, -1.0, "threshold must be finite and non-negative, got -1"),
    (strided(np.zeros(4)), 25, -1.0, "threshold must be finite and non-negative, got -1"),
    (strided(np.zeros(4)), 2, 0.0, "k_flat must be a C-contiguous NumPy array"),
    (np.array([np.nan, 0, 0]), 2, 0.0, "k_flat length 3 != 2² = 4"),
    (np.zeros(1), 2**32, 0.0, "k_flat: n = 4294967296 overflows n² on this platform"),
    (np.array([0, 0, -np.inf, 0]), 2, 0.0, "k_flat[2] is not finite (-inf)"),
])
def test_check_order_and_messages(func, k, n, threshold, msg):
    if func is oqe.lindblad_jump_ops_coo and n == 2**32:
        msg = "n=4294967296 too large for jump operators (max 20)"
    with pytest.raises(ValueError) as info:
        func(k, n, threshold)
    assert str(info.value) == msg


def test_jump_operators_stop_at_twenty_qubits():
    with pytest.raises(ValueError) as info:
        oqe.lindblad_jump_ops_coo(strided(np.zeros(4)), 21, -0.0)
    assert str(info.value) == "n=21 too large for jump operators (max 20)"
    diag = oqe.lindblad_anti_hermitian_diag(np.zeros(21 * 21), 21, -0.0)
    assert diag.shape == (2**21,) and not diag.any()


OVERSIZE = textwrap.dedent("""
    import numpy as np
    import orvane_quantum_engine as oqe
    for n in (60, 63, 64, 1000):
        try:
            oqe.lindblad_anti_hermitian_diag(np.zeros(n * n), n, 0.0)
        except ValueError as e:
            print(e)
    try:
        oqe.lindblad_anti_hermitian_diag(np.ones(59 * 59), 59, 0.0)
    except MemoryError:
        print("MemoryError")
""")


def test_unaddressable_diagonal_is_refused():
    out = subprocess.run([sys.executable, "-c", OVERSIZE], capture_output=True, text=True,
                         timeout=120, check=True).stdout.splitlines()
    assert out == [f"n={n} too large (the anti-Hermitian diagonal cannot be addressed on this "
                   "platform)" for n in (60, 63, 64, 1000)] + ["MemoryError"]


def test_results_own_their_memory(rng):
    k = coupling(rng, 4)
    rows, cols, op_starts, _ = oqe.lindblad_jump_ops_coo(k.ravel(), 4, 0.1)
    diag = oqe.lindblad_anti_hermitian_diag(k.ravel(), 4, 0.1)
    for a in (rows, cols, op_starts, diag):
        assert a.flags.writeable and a.flags.c_contiguous and a.base is not None

import subprocess
import sys
import textwrap

import numpy as np
import pytest
import scipy.sparse

import orvane_quantum_engine as oqe
from support import native_probe
from support.quantum_reference import operator, strided

BUILDERS = [oqe.build_xy_hamiltonian_dense, oqe.build_sparse_xy_hamiltonian]


def np_hamiltonian(k, omega):
    """H = −Σ ω_q Z_q − Σ_{i<j} K_ij (X_iX_j + Y_iY_j) from Kronecker products."""
    n = len(omega)
    h = np.zeros((2**n, 2**n), dtype=complex)
    for q in range(n):
        h -= omega[q] * operator(n, {q: "Z"})
    for i in range(n):
        for j in range(i + 1, n):
            if abs(k[i, j]) >= 1e-15:
                h -= k[i, j] * (operator(n, {i: "X", j: "X"}) + operator(n, {i: "Y", j: "Y"}))
    assert not h.imag.any()
    return h.real


def sparse_to_dense(rows, cols, vals, n):
    return scipy.sparse.coo_matrix((vals, (rows, cols)), shape=(2**n, 2**n)).toarray()


@pytest.mark.parametrize("n", [1, 2, 3, 5])
def test_dense_matches_kronecker_construction(rng, n):
    k = rng.normal(size=(n, n))
    omega = rng.normal(size=n)
    got = oqe.build_xy_hamiltonian_dense(k.ravel(), omega, n)
    assert got.shape == (4**n,) and got.dtype == np.float64
    np.testing.assert_allclose(got.reshape(2**n, 2**n), np_hamiltonian(k, omega), rtol=1e-14,
                               atol=1e-14)


@pytest.mark.parametrize("n", [1, 2, 4, 6])
def test_sparse_equals_dense_bit_for_bit(rng, n):
    k = rng.normal(size=(n, n)) * (rng.random((n, n)) < 0.6)
    omega = rng.normal(size=n)
    dense = oqe.build_xy_hamiltonian_dense(k.ravel(), omega, n).reshape(2**n, 2**n)
    rows, cols, vals = oqe.build_sparse_xy_hamiltonian(k.ravel(), omega, n)
    assert rows.dtype == cols.dtype == np.int64 and vals.dtype == np.float64
    kept = sum(abs(k[i, j]) >= 1e-15 for i in range(n) for j in range(i + 1, n))
    assert len(rows) == len(cols) == len(vals) == 2**n + kept * 2 ** (n - 1)
    assert len(set(zip(rows.tolist(), cols.tolist()))) == len(rows)  # no duplicates
    np.testing.assert_array_equal(sparse_to_dense(rows, cols, vals, n), dense)
    # Diagonal first in basis order, then by pair, then by row.
    np.testing.assert_array_equal(rows[:2**n], np.arange(2**n))
    np.testing.assert_array_equal(cols[:2**n], np.arange(2**n))
    flips = rows[2**n:].reshape(kept, -1) if kept else np.zeros((0, 0))
    assert all((np.diff(r) > 0).all() for r in flips)


def test_diagonal_is_summed_in_qubit_order():
    omega = np.array([1.0, 2.0, 3.0])
    dense = oqe.build_xy_hamiltonian_dense(np.zeros(9), omega, 3).reshape(8, 8)
    assert dense[5, 5] == 2.0
    for m in range(8):
        d = 0.0
        for q in range(3):
            d = d - (1.0 - 2.0 * ((m >> q) & 1)) * omega[q]
        assert dense[m, m] == d


def test_small_cases():
    w = 0.7
    assert oqe.build_xy_hamiltonian_dense(np.array([5.0]), np.array([w]), 1).tolist() == [-w, 0, 0, w]
    rows, cols, vals = oqe.build_sparse_xy_hamiltonian(np.array([5.0]), np.array([w]), 1)
    assert (rows.tolist(), cols.tolist(), vals.tolist()) == ([0, 1], [0, 1], [-w, w])

    k = np.array([0, 0.5, 0, 0.0])
    dense = oqe.build_xy_hamiltonian_dense(k, np.zeros(2), 2).reshape(4, 4)
    expected = np.zeros((4, 4))
    expected[1, 2] = expected[2, 1] = -1.0
    np.testing.assert_array_equal(dense, expected)
    assert not np.signbit(dense[expected == 0]).any()  # +0.0 everywhere else
    rows, cols, vals = oqe.build_sparse_xy_hamiltonian(k, np.zeros(2), 2)
    assert rows.tolist() == [0, 1, 2, 3, 1, 2] and cols.tolist() == [0, 1, 2, 3, 2, 1]
    assert vals.tolist() == [0, 0, 0, 0, -1, -1]


def test_lower_triangle_and_diagonal_are_never_read():
    lower = np.array([7.0, 0, 0.5, 9.0])
    rows, _, vals = oqe.build_sparse_xy_hamiltonian(lower, np.zeros(2), 2)
    assert len(rows) == 4 and not vals.any()
    assert not oqe.build_xy_hamiltonian_dense(lower, np.zeros(2), 2).any()


@pytest.mark.parametrize("coupling, kept", [(1e-15, True), (-1e-15, True),
                                            (np.nextafter(1e-15, 0), False), (0.0, False)])
def test_coupling_threshold(coupling, kept):
    k = np.array([0, coupling, 0, 0])
    rows, _, vals = oqe.build_sparse_xy_hamiltonian(k, np.zeros(2), 2)
    assert len(rows) == (6 if kept else 4)
    dense = oqe.build_xy_hamiltonian_dense(k, np.zeros(2), 2).reshape(4, 4)
    assert dense[1, 2] == (-2 * coupling if kept else 0.0)


@pytest.mark.parametrize("build", BUILDERS)
@pytest.mark.parametrize("k, omega, n, msg", [
    (strided(np.zeros(4)), np.zeros(2), 0, "n must be > 0"),
    (strided(np.zeros(4)), np.zeros(2), 2, "k_flat must be a C-contiguous NumPy array"),
    (np.zeros(4), strided(np.zeros(2)), 2, "omega must be a C-contiguous NumPy array"),
    (np.array([np.nan, 0, 0]), np.zeros(2), 2, "k_flat length 3 != 2² = 4"),
    (np.zeros(1), np.zeros(1), 2**32, "k_flat: n = 4294967296 overflows n² on this platform"),
    (np.array([0, 0, np.inf, 0]), np.zeros(3), 2, "k_flat[2] is not finite (inf)"),
    (np.zeros(4), np.array([np.nan]), 2, "omega length 1 != n 2"),
    (np.zeros(4), np.array([0, np.nan]), 2, "omega[1] is not finite (NaN)"),
])
def test_check_order_and_messages(build, k, omega, n, msg):
    with pytest.raises(ValueError) as info:
        build(k, omega, n)
    assert str(info.value) == msg


@pytest.mark.parametrize("build, form, n", [
    (oqe.build_xy_hamiltonian_dense, "dense", 30),
    (oqe.build_xy_hamiltonian_dense, "dense", 64),
    (oqe.build_xy_hamiltonian_dense, "dense", 100),
    (oqe.build_sparse_xy_hamiltonian, "sparse", 63),
    (oqe.build_sparse_xy_hamiltonian, "sparse", 64),
    (oqe.build_sparse_xy_hamiltonian, "sparse", 1000),
])
def test_unaddressable_sizes_are_refused(build, form, n):
    with pytest.raises(ValueError) as info:
        build(np.zeros(n * n), np.zeros(n), n)
    assert str(info.value) == (f"n={n} too large (the {form} Hamiltonian cannot be addressed "
                               "on this platform)")


def test_sparse_size_counts_the_kept_pairs():
    # 2^60 + 1770·2^59 entries overflow; with no couplings 2^60 entries still
    # exceed what a buffer can address.
    n = 60
    with pytest.raises(ValueError, match="sparse Hamiltonian cannot be addressed"):
        oqe.build_sparse_xy_hamiltonian(np.ones(n * n), np.zeros(n), n)
    with pytest.raises(ValueError, match="sparse Hamiltonian cannot be addressed"):
        oqe.build_sparse_xy_hamiltonian(np.zeros(n * n), np.zeros(n), n)


@pytest.mark.parametrize("build, n", [(oqe.build_xy_hamiltonian_dense, 29),
                                      (oqe.build_sparse_xy_hamiltonian, 50)])
def test_addressable_but_impossible_allocation_is_memory_error(build, n):
    with pytest.raises(MemoryError):
        build(np.zeros(n * n), np.zeros(n), n)


@pytest.mark.parametrize("n", [3, 11])
def test_results_own_their_memory(rng, n):
    k, omega = rng.random(n * n), rng.random(n)
    dense = oqe.build_xy_hamiltonian_dense(k, omega, n)
    rows, cols, vals = oqe.build_sparse_xy_hamiltonian(k, omega, n)
    for a in (dense, rows, cols, vals):
        assert a.flags.writeable and a.flags.c_contiguous and a.base is not None
    dense[:] = 1.0  # writing the result touches nothing else
    np.testing.assert_array_equal(sparse_to_dense(rows, cols, vals, n),
                                  oqe.build_xy_hamiltonian_dense(k, omega, n).reshape(2**n, 2**n))


@pytest.mark.parametrize("n", [2, 3, 5, 7])
def test_sparse_equals_dense_for_many_coupling_patterns(rng, n):
    # Each pattern mixes kept couplings, zeros and magnitudes at the floor.
    values = np.array([0.0, 1e-15, -1e-15, np.nextafter(1e-15, 0), 0.5, -2.0])
    omega = rng.normal(size=n)
    for _ in range(40):
        k = rng.choice(values, size=(n, n)) * rng.choice([1.0, rng.normal()], size=(n, n))
        dense = oqe.build_xy_hamiltonian_dense(k.ravel(), omega, n).reshape(2**n, 2**n)
        rows, cols, vals = oqe.build_sparse_xy_hamiltonian(k.ravel(), omega, n)
        kept = sum(abs(k[i, j]) >= 1e-15 for i in range(n) for j in range(i + 1, n))
        assert len(rows) == len(cols) == len(vals) == 2**n + kept * 2 ** (n - 1)
        np.testing.assert_array_equal(sparse_to_dense(rows, cols, vals, n), dense)


def test_sparse_reads_the_couplings_once(tmp_path_factory):
    # Natively: couplings read, K rewritten, then built: the result is that
    # of the K that was read, and buffers sized for fewer couplings are
    # refused before anything is written.
    exe = native_probe.kernels_driver(tmp_path_factory.mktemp("kernels"))
    assert native_probe.run(exe, "sparse_snapshot").stdout.split("\n")[:2] == [
        "snapshot equal", "short refused"]


RACE = textwrap.dedent("""
    import os, time
    from multiprocessing import shared_memory
    import numpy as np
    import orvane_quantum_engine as oqe

    N = 10
    shm = shared_memory.SharedMemory(create=True, size=(N * N + 1) * 8)
    buf = np.ndarray((N * N + 1,), dtype=np.float64, buffer=shm.buf)
    k, stop = buf[:-1], buf[-1:]
    buf[:] = 0.0
    parent = os.getpid()
    writer = os.fork()
    if writer == 0:
        # Until told to stop, or orphaned by a parent that crashed.
        while stop[0] == 0.0 and os.getppid() == parent:
            for _ in range(1000):
                k[:] = 1.0
                k[:] = 0.0
        os._exit(0)
    try:
        d, seen = 2**N, set()
        end = time.monotonic() + 1.0
        while time.monotonic() < end:
            rows, cols, vals = oqe.build_sparse_xy_hamiltonian(k, np.zeros(N), N)
            pairs, rest = divmod(len(rows) - d, d // 2)
            assert rest == 0 and len(cols) == len(vals) == len(rows), len(rows)
            assert (vals[d:] == -2.0).all() and (vals[:d] == 0.0).all()
            assert ((rows >= 0) & (rows < d) & (cols >= 0) & (cols < d)).all()
            seen.add(pairs)
        print(min(seen), max(seen))
    finally:
        stop[0] = 1.0
        os.waitpid(writer, 0)
        del k, stop, buf
        shm.close()
        shm.unlink()
""")


def test_sparse_survives_couplings_rewritten_by_another_process():
    # K in shared memory, flipped between all zeros and all ones by another
    # process while the Hamiltonian is built over and over: every result
    # must be a well-formed Hamiltonian of some coupling set read once.
    res = subprocess.run([sys.executable, "-c", RACE], capture_output=True, text=True,
                         timeout=60)
    assert res.returncode == 0, res.stderr
    low, high = map(int, res.stdout.split())
    assert 0 <= low <= high <= 45

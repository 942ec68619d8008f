"""XY Hamiltonian builders against NumPy: the Kronecker-product sum a user
would write first (n = 4, 8; n = 12 too with --kron12, about a minute and
1.5 GB), and the vectorised index-arithmetic NumPy construction (all
sizes), dense and as COO triplets."""

import sys
import time
from functools import reduce

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import best, compare

X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1.0, -1.0]).astype(complex)
I2 = np.eye(2, dtype=complex)


def op(n, factors):
    return reduce(np.kron, [factors.get(q, I2) for q in reversed(range(n))])


def np_kron(k, omega, n):
    h = np.zeros((2**n, 2**n), dtype=complex)
    for q in range(n):
        h -= omega[q] * op(n, {q: Z})
    for i in range(n):
        for j in range(i + 1, n):
            h -= k[i, j] * (op(n, {i: X, j: X}) + op(n, {i: Y, j: Y}))
    return h.real.ravel()


def np_coo(k, omega, n):
    idx = np.arange(2**n)
    bits = (idx[:, None] >> np.arange(n)) & 1
    diag = -((1.0 - 2.0 * bits) * omega).sum(axis=1)
    rows, cols, vals = [idx], [idx], [diag]
    for i in range(n):
        for j in range(i + 1, n):
            if abs(k[i, j]) >= 1e-15:
                sel = idx[bits[:, i] != bits[:, j]]
                rows.append(sel)
                cols.append(sel ^ ((1 << i) | (1 << j)))
                vals.append(np.full(sel.size, -2.0 * k[i, j]))
    return np.concatenate(rows), np.concatenate(cols), np.concatenate(vals)


def np_dense(k, omega, n):
    rows, cols, vals = np_coo(k, omega, n)
    h = np.zeros((2**n, 2**n))
    h[rows, cols] = vals
    return h.ravel()


def main():
    rng = np.random.default_rng(3)
    for n in (4, 8, 12):
        k = rng.random((n, n))
        omega = rng.random(n)
        kf = k.ravel()
        dense = oqe.build_xy_hamiltonian_dense(kf, omega, n)
        np.testing.assert_allclose(dense, np_dense(k, omega, n), atol=1e-12)
        if n <= 8:
            np.testing.assert_allclose(dense, np_kron(k, omega, n), atol=1e-12)
            compare(f"build_xy_hamiltonian_dense n={n:<2} vs kron", lambda: oqe.build_xy_hamiltonian_dense(kf, omega, n),
                    lambda: np_kron(k, omega, n), repeat=3)
        compare(f"build_xy_hamiltonian_dense n={n:<2} vs index", lambda: oqe.build_xy_hamiltonian_dense(kf, omega, n),
                lambda: np_dense(k, omega, n), repeat=5)
        if n == 12 and "--kron12" in sys.argv:
            start = time.perf_counter()
            np_kron(k, omega, n)
            t_ref = time.perf_counter() - start
            t_ours = best(lambda: oqe.build_xy_hamiltonian_dense(kf, omega, n), 3)
            print(f"build_xy_hamiltonian_dense n=12 vs kron      ours {t_ours * 1e6:12.1f} us"
                  f"   numpy {t_ref * 1e6:12.1f} us   ratio {t_ref / t_ours:8.1f}x  (one run)")
        compare(f"build_sparse_xy_hamiltonian n={n:<2} vs index", lambda: oqe.build_sparse_xy_hamiltonian(kf, omega, n),
                lambda: np_coo(k, omega, n), repeat=5)


if __name__ == "__main__":
    main()

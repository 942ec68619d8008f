"""Lindblad jump-operator structure against the NumPy a user would write:
per channel, the sources selected by bit tests over arange(2^n), their
targets by XOR, concatenated; the anti-Hermitian diagonal as the sum of the
per-channel bit-test masks. Couplings on a bidirectional ring (2n channels)
and all-to-all (n(n−1) channels)."""

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import compare


def np_channels(k, threshold):
    n = k.shape[0]
    return [(i, j) for i in range(n) for j in range(n) if i != j and abs(k[i, j]) > threshold]


def np_jump_ops(k, n, threshold):
    m = np.arange(2**n, dtype=np.int64)
    rows, cols, starts = [], [], [0]
    for i, j in np_channels(k, threshold):
        src = m[((m >> i) & 1 == 1) & ((m >> j) & 1 == 0)]
        rows.append(src ^ ((1 << i) | (1 << j)))
        cols.append(src)
        starts.append(starts[-1] + len(src))
    return np.concatenate(rows), np.concatenate(cols), np.array(starts), len(starts) - 1


def np_diag(k, n, threshold):
    m = np.arange(2**n, dtype=np.int64)
    diag = np.zeros(2**n)
    for i, j in np_channels(k, threshold):
        diag += ((m >> i) & 1 == 1) & ((m >> j) & 1 == 0)
    return diag


def ring(n):
    k = np.zeros((n, n))
    for i in range(n):
        k[i, (i + 1) % n] = k[(i + 1) % n, i] = 1.0
    return k


def main():
    for name, build in (("ring", ring), ("all-to-all", lambda n: np.ones((n, n)))):
        for n in (10, 16, 20):
            k = build(n)
            flat = k.ravel()
            ours = oqe.lindblad_jump_ops_coo(flat, n, 0.5)
            ref = np_jump_ops(k, n, 0.5)
            for a, b in zip(ours[:3], ref[:3]):
                assert np.array_equal(a, b)
            assert ours[3] == ref[3]
            assert np.array_equal(oqe.lindblad_anti_hermitian_diag(flat, n, 0.5),
                                  np_diag(k, n, 0.5))
            slow = 3 if n == 20 else 7
            compare(f"lindblad_jump_ops_coo {name:>10} n={n}",
                    lambda: oqe.lindblad_jump_ops_coo(flat, n, 0.5),
                    lambda: np_jump_ops(k, n, 0.5), repeat=slow)
            compare(f"lindblad_anti_hermitian_diag {name:>10} n={n}",
                    lambda: oqe.lindblad_anti_hermitian_diag(flat, n, 0.5),
                    lambda: np_diag(k, n, 0.5), repeat=slow)


if __name__ == "__main__":
    main()

"""Sector kernels against the NumPy a user would write: the XY correlation
matrix by fancy-indexed partner sums, the order parameter, magnetisation
labels and the parity filter by bit unpacking."""

import ctypes
import os

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import best, compare, native_library, random_state


def np_correlation(psi, n):
    idx = np.arange(2**n)
    c = np.zeros((n, n))
    for i in range(n):
        for j in range(i + 1, n):
            sel = idx[(((idx >> i) ^ (idx >> j)) & 1) == 1]
            c[i, j] = c[j, i] = 2 * np.real(np.vdot(psi[sel], psi[sel ^ ((1 << i) | (1 << j))]))
    return c


def np_order(psi, n):
    total = 0j
    for q in range(n):
        s = psi.reshape(2 ** (n - q - 1), 2, 2**q)
        total += np.vdot(s, s[:, ::-1, :]).real
        total += 1j * (2 * np.vdot(s[:, 0, :], -1j * s[:, 1, :]).real)
    return abs(total) / n


def np_labels(n):
    k = np.arange(2**n, dtype=np.uint64)
    return n - 2 * np.unpackbits(k.view(np.uint8).reshape(-1, 8), axis=1).sum(axis=1, dtype=np.int32)


def np_parity(bits, parity):
    return (np.unpackbits(bits.view(np.uint8).reshape(-1, 8), axis=1).sum(axis=1) & 1) == parity


def baseline():
    """The one-sum-at-a-time order parameter loop the kernel replaced, and
    the one-popcount-per-entry labels loop."""
    lib = native_library(os.path.join(os.path.dirname(__file__), "native",
                                      "statevector_baseline.cpp"))
    p = ctypes.POINTER(ctypes.c_double)
    f = lib.baseline_order_param_from_statevector
    f.argtypes = [p, p, ctypes.c_uint]
    f.restype = ctypes.c_double
    labels = lib.baseline_magnetisation_labels
    labels.argtypes = [ctypes.c_uint, ctypes.POINTER(ctypes.c_int32)]

    def labels_into(n):
        out = np.empty(2**n, dtype=np.int32)
        labels(n, out.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)))
        return out

    return lambda re, im, n: f(re.ctypes.data_as(p), im.ctypes.data_as(p), n), labels_into


def main():
    before, labels_before = baseline()
    rng = np.random.default_rng(2)
    for n in (10, 16, 20):
        re, im, psi = random_state(rng, n)
        np.testing.assert_allclose(oqe.correlation_matrix_xy(re, im, n), np_correlation(psi, n),
                                   atol=1e-12)
        assert abs(oqe.order_param_from_statevector(re, im, n) - np_order(psi, n)) < 1e-12
        slow = 3 if n == 20 else 7
        compare(f"correlation_matrix_xy        2^{n}", lambda: oqe.correlation_matrix_xy(re, im, n),
                lambda: np_correlation(psi, n), repeat=slow)
        compare(f"order_param_from_statevector 2^{n}",
                lambda: oqe.order_param_from_statevector(re, im, n), lambda: np_order(psi, n),
                repeat=slow)
        assert oqe.order_param_from_statevector(re, im, n) == before(re, im, n)
        t_ours = best(lambda: oqe.order_param_from_statevector(re, im, n), slow)
        t_before = best(lambda: before(re, im, n), slow)
        print(f"{'  ... against the one-sum-at-a-time loop':<44} ours {t_ours * 1e6:12.1f} us"
              f"   before {t_before * 1e6:10.1f} us   before/ours {t_before / t_ours:5.2f}x")
        bits = rng.integers(0, 2**64, size=2**n, dtype=np.uint64)
        assert (oqe.parity_filter_mask(bits, 1) == np_parity(bits, 1)).all()
        compare(f"parity_filter_mask           2^{n}", lambda: oqe.parity_filter_mask(bits, 1),
                lambda: np_parity(bits, 1), repeat=slow)
        assert (oqe.magnetisation_labels(n) == np_labels(n)).all()
        compare(f"magnetisation_labels         2^{n}", lambda: oqe.magnetisation_labels(n),
                lambda: np_labels(n), repeat=slow)
        assert (oqe.magnetisation_labels(n) == labels_before(n)).all()
        t_ours = best(lambda: oqe.magnetisation_labels(n), slow)
        t_before = best(lambda: labels_before(n), slow)
        print(f"{'  ... against one popcount per label':<44} ours {t_ours * 1e6:12.1f} us"
              f"   before {t_before * 1e6:10.1f} us   before/ours {t_before / t_ours:5.2f}x")


if __name__ == "__main__":
    main()

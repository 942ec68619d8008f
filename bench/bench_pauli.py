"""Pauli expectations and the quantum order parameter, in one run: ours, the
one-sum-at-a-time loops they replaced (built here with the same flags), the
NumPy a user would write (reshape the state so qubit q is one axis, flip it),
and for the single sum of expectation_pauli_fast its floor, a bare loop
adding as many doubles in one chain, next to the cost of reading the state
once (eight lanes over both parts), which bounds it once the state leaves
the cache."""

import ctypes
import os

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import best, native_library, random_state


def np_x(psi, n, q):
    s = psi.reshape(2 ** (n - q - 1), 2, 2**q)
    return float(np.real(np.vdot(s, s[:, ::-1, :])))


def np_y(psi, n, q):
    s = psi.reshape(2 ** (n - q - 1), 2, 2**q)
    ys = np.empty_like(s)
    ys[:, 0, :] = -1j * s[:, 1, :]
    ys[:, 1, :] = 1j * s[:, 0, :]
    return float(np.real(np.vdot(s, ys)))


def np_z(psi, n, q):
    s = psi.reshape(2 ** (n - q - 1), 2, 2**q)
    p = np.abs(s) ** 2
    return float(p[:, 0, :].sum() - p[:, 1, :].sum())


def np_all_xy(psi, n):
    return (np.array([np_x(psi, n, q) for q in range(n)]),
            np.array([np_y(psi, n, q) for q in range(n)]))


def np_order(psi, n):
    ex, ey = np_all_xy(psi, n)
    return abs(ex.sum() + 1j * ey.sum()) / n


def baselines():
    lib = native_library(os.path.join(os.path.dirname(__file__), "native", "statevector_baseline.cpp"))
    p = ctypes.POINTER(ctypes.c_double)
    u = ctypes.c_uint
    lib.baseline_all_xy.argtypes = [p, p, u, p, p]
    lib.baseline_order_param.argtypes = [p, p, u]
    lib.baseline_order_param.restype = ctypes.c_double
    lib.baseline_expectation.argtypes = [p, p, u, u, u]
    lib.baseline_expectation.restype = ctypes.c_double
    lib.single_chain_floor.argtypes = [p, ctypes.c_size_t]
    lib.single_chain_floor.restype = ctypes.c_double
    lib.read_floor.argtypes = [p, p, ctypes.c_size_t]
    lib.read_floor.restype = ctypes.c_double
    return lib, lambda a: a.ctypes.data_as(p)


def row(label, ours, before, numpy, floor=None, read=None, repeat=7):
    t = {"ours": best(ours, repeat), "before": best(before, repeat)}
    if numpy is not None:
        t["numpy"] = best(numpy, min(repeat, 3))
    if floor is not None:
        t["floor"] = best(floor, repeat)
        t["read"] = best(read, repeat)
    text = f"{label:<34}" + "".join(f" {k} {v * 1e6:10.1f} us" for k, v in t.items())
    text += f"   before/ours {t['before'] / t['ours']:5.2f}x"
    if numpy is not None:
        text += f"   numpy/ours {t['numpy'] / t['ours']:7.1f}x"
    if floor is not None:
        text += f"   ours/floor {t['ours'] / t['floor']:5.2f}"
    print(text)


def main():
    lib, ptr = baselines()
    rng = np.random.default_rng(1)
    for n in (10, 16, 20):
        re, im, psi = random_state(rng, n)
        r, i = ptr(re), ptr(im)
        ex, ey = np.empty(n), np.empty(n)
        lib.baseline_all_xy(r, i, n, ptr(ex), ptr(ey))
        got = oqe.all_xy_expectations(re, im, n)
        assert np.array_equal(got[0], ex) and np.array_equal(got[1], ey)
        np.testing.assert_allclose(got, np_all_xy(psi, n), atol=1e-12)
        q = n // 2
        for code, name, ref in ((0, "X", np_x), (2, "Z", np_z)):
            count = 2 ** (n - 1) if code < 2 else 2**n
            assert oqe.expectation_pauli_fast(re, im, n, q, code) == \
                lib.baseline_expectation(r, i, n, q, code)
            row(f"expectation_pauli_fast {name} 2^{n}",
                lambda: oqe.expectation_pauli_fast(re, im, n, q, code),
                lambda: lib.baseline_expectation(r, i, n, q, code),
                lambda: ref(psi, n, q),
                lambda: lib.single_chain_floor(r, count),
                lambda: lib.read_floor(r, i, 2**n), repeat=15)
        slow = 3 if n == 20 else 7
        row(f"all_xy_expectations 2^{n}", lambda: oqe.all_xy_expectations(re, im, n),
            lambda: lib.baseline_all_xy(r, i, n, ptr(ex), ptr(ey)), lambda: np_all_xy(psi, n),
            repeat=slow)
        assert oqe.state_order_param_sparse(re, im, n) == lib.baseline_order_param(r, i, n)
        row(f"state_order_param_sparse 2^{n}", lambda: oqe.state_order_param_sparse(re, im, n),
            lambda: lib.baseline_order_param(r, i, n), lambda: np_order(psi, n), repeat=slow)


if __name__ == "__main__":
    main()

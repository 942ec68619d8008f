"""Pauli expectations and the quantum order parameter against the NumPy a
user would write (reshape the state so qubit q is one axis, flip it)."""

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import compare, random_state


def np_x(psi, n, q):
    s = psi.reshape(2 ** (n - q - 1), 2, 2**q)
    return float(np.real(np.vdot(s, s[:, ::-1, :])))


def np_y(psi, n, q):
    s = psi.reshape(2 ** (n - q - 1), 2, 2**q)
    ys = np.empty_like(s)
    ys[:, 0, :] = -1j * s[:, 1, :]
    ys[:, 1, :] = 1j * s[:, 0, :]
    return float(np.real(np.vdot(s, ys)))


def np_all_xy(psi, n):
    return (np.array([np_x(psi, n, q) for q in range(n)]),
            np.array([np_y(psi, n, q) for q in range(n)]))


def np_order(psi, n):
    ex, ey = np_all_xy(psi, n)
    return abs(ex.sum() + 1j * ey.sum()) / n


def main():
    rng = np.random.default_rng(1)
    for n in (10, 16, 20):
        re, im, psi = random_state(rng, n)
        np.testing.assert_allclose(oqe.all_xy_expectations(re, im, n), np_all_xy(psi, n),
                                   atol=1e-12)
        compare(f"expectation_pauli_fast X  2^{n}", lambda: oqe.expectation_pauli_fast(re, im, n, n // 2, 0),
                lambda: np_x(psi, n, n // 2))
        compare(f"all_xy_expectations       2^{n}", lambda: oqe.all_xy_expectations(re, im, n),
                lambda: np_all_xy(psi, n), repeat=3 if n == 20 else 7)
        compare(f"state_order_param_sparse  2^{n}", lambda: oqe.state_order_param_sparse(re, im, n),
                lambda: np_order(psi, n), repeat=3 if n == 20 else 7)


if __name__ == "__main__":
    main()

"""NumPy references for statevector tests: Pauli operators built as
Kronecker products with qubit 0 as the rightmost factor, and random
normalised states split into real and imaginary parts."""

from functools import reduce

import numpy as np

PAULI = {
    "I": np.eye(2, dtype=complex),
    "X": np.array([[0, 1], [1, 0]], dtype=complex),
    "Y": np.array([[0, -1j], [1j, 0]]),
    "Z": np.array([[1, 0], [0, -1]], dtype=complex),
}


def operator(n, factors):
    """The n-qubit operator with PAULI[factors[q]] on qubit q, identity elsewhere."""
    mats = [PAULI[factors.get(q, "I")] for q in reversed(range(n))]
    return reduce(np.kron, mats)


def expectation(psi, op):
    return float(np.real(np.vdot(psi, op @ psi)))


def random_state(rng, n, norm=1.0):
    psi = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    psi *= norm / np.linalg.norm(psi)
    return np.ascontiguousarray(psi.real), np.ascontiguousarray(psi.imag), psi


def strided(values):
    """A non-contiguous float64 view holding the given values."""
    values = np.asarray(values, dtype=np.float64)
    buf = np.zeros(2 * max(values.size, 1))
    view = buf[::2][:values.size]
    view[:] = values
    assert values.size < 2 or not view.flags.c_contiguous
    return view

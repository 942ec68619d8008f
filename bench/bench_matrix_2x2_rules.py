"""The fixed-size 2x2 differentiation rules against the numpy.linalg code a
user would write for the same value, JVP or VJP of one 2x2 matrix.

Run: .venv/bin/python bench/bench_matrix_2x2_rules.py
Prints, per function, both times and the ratio numpy / ours (> 1 means we
are faster). At this size both sides are dominated by call overhead."""

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import compare

A = np.array([4.0, 1.5, 0.5, 3.0])  # real distinct eigenvalues, b != 0, nonsingular
M = A.reshape(2, 2)
R = np.array([1.0, -2.0])
SOLVE = np.concatenate([A, R])
S = np.array([4.0, 1.0, 3.0])  # symmetric positive definite, distinct eigenvalues
SM = np.array([[4.0, 1.0], [1.0, 3.0]])
T4 = np.array([0.3, -0.2, 0.1, 0.4])
T3 = np.array([0.3, -0.2, 0.4])
G2 = np.array([0.7, -1.1])
G4 = np.array([0.7, -1.1, 0.2, 0.5])
G6 = np.array([0.7, -1.1, 0.2, 0.5, -0.3, 0.9])


def np_inverse_jvp():
    x = np.linalg.inv(M)
    return (-(x @ T4.reshape(2, 2)) @ x).ravel()


def np_inverse_vjp():
    x = np.linalg.inv(M)
    return (-(x.T @ G4.reshape(2, 2)) @ x.T).ravel()


def np_solve_vjp():
    x = np.linalg.solve(M, R)
    lam = np.linalg.solve(M.T, G2)
    return np.concatenate([-np.outer(lam, x).ravel(), lam])


def np_eigensystem():
    w, v = np.linalg.eig(M)
    order = np.argsort(w)
    v = v[:, order]
    return np.concatenate([w[order], (v * np.sign(v[0]) * np.sign(M[0, 1])).ravel()])


def np_eigenvalues_vjp():
    # Left and right eigenvectors: dλ/dA = u vᵀ / (u·v).
    w, right = np.linalg.eig(M)
    _, left = np.linalg.eig(M.T)
    order = np.argsort(w)
    right, left = right[:, order], left[:, np.argsort(np.linalg.eigvals(M.T))]
    grads = [np.outer(left[:, i], right[:, i]) / (left[:, i] @ right[:, i]) for i in range(2)]
    return (G2[0] * grads[0] + G2[1] * grads[1]).ravel()


def np_cholesky_jvp():
    low = np.linalg.cholesky(SM)
    dS = np.array([[T3[0], T3[1]], [T3[1], T3[2]]])
    inv = np.linalg.inv(low)
    phi = inv @ dS @ inv.T
    phi = np.tril(phi) - 0.5 * np.diag(np.diag(phi))
    d = low @ phi
    return np.array([d[0, 0], d[1, 0], d[1, 1]])


def np_symmetric_eigenvalues_vjp():
    _, v = np.linalg.eigh(SM)
    grad = G2[0] * np.outer(v[:, 0], v[:, 0]) + G2[1] * np.outer(v[:, 1], v[:, 1])
    return np.array([grad[0, 0], 2.0 * grad[0, 1], grad[1, 1]])


CASES = [
    ("matrix_2x2_determinant_value", lambda: oqe.matrix_2x2_determinant_value(A),
     lambda: np.linalg.det(M)),
    ("matrix_2x2_inverse_value", lambda: oqe.matrix_2x2_inverse_value(A),
     lambda: np.linalg.inv(M).ravel()),
    ("matrix_2x2_inverse_jvp", lambda: oqe.matrix_2x2_inverse_jvp(A, T4), np_inverse_jvp),
    ("matrix_2x2_inverse_vjp", lambda: oqe.matrix_2x2_inverse_vjp(A, G4), np_inverse_vjp),
    ("matrix_2x2_solve_value", lambda: oqe.matrix_2x2_solve_value(SOLVE),
     lambda: np.linalg.solve(M, R)),
    ("matrix_2x2_solve_vjp", lambda: oqe.matrix_2x2_solve_vjp(SOLVE, G2), np_solve_vjp),
    ("matrix_2x2_eigenvalues_value", lambda: oqe.matrix_2x2_eigenvalues_value(A),
     lambda: np.sort(np.linalg.eigvals(M))),
    ("matrix_2x2_eigenvalues_vjp", lambda: oqe.matrix_2x2_eigenvalues_vjp(A, G2),
     np_eigenvalues_vjp),
    ("matrix_2x2_eigensystem_value", lambda: oqe.matrix_2x2_eigensystem_value(A), np_eigensystem),
    ("symmetric_2x2_cholesky_value", lambda: oqe.symmetric_2x2_cholesky_value(S),
     lambda: np.linalg.cholesky(SM)[[0, 1, 1], [0, 0, 1]]),
    ("symmetric_2x2_cholesky_jvp", lambda: oqe.symmetric_2x2_cholesky_jvp(S, T3), np_cholesky_jvp),
    ("symmetric_2x2_eigenvalues_value", lambda: oqe.symmetric_2x2_eigenvalues_value(S),
     lambda: np.linalg.eigvalsh(SM)),
    ("symmetric_2x2_eigenvalues_vjp", lambda: oqe.symmetric_2x2_eigenvalues_vjp(S, G2),
     np_symmetric_eigenvalues_vjp),
]


def main():
    for name, ours, reference in CASES:
        # Same answers before timing: the comparison is only fair if both agree.
        np.testing.assert_allclose(ours(), np.ravel(reference()), rtol=1e-12, atol=1e-12)
        compare(name, ours, reference)


if __name__ == "__main__":
    main()

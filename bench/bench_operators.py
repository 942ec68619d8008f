"""Operator kernels against the NumPy a user would write: the OTOC with the
basis changes done once and all times as matrix products (and, for
reference, one time at a time), the Liouvillian Lanczos recursion with
matmul, and a Lie-algebra closure projecting each new commutator on an
orthonormal basis."""

import math

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import compare


def parts(m):
    return np.ascontiguousarray(m.real).ravel(), np.ascontiguousarray(m.imag).ravel()


def np_otoc(e, u, w, v, psi, times):
    ud = u.conj().T
    we, ve = ud @ w @ u, ud @ v @ u
    pe = ud @ psi
    p = np.exp(1j * np.outer(e, times))
    y = (we @ ((ve @ pe)[:, None] * p.conj())) * p
    z = (we.conj().T @ ((ve.conj().T @ y) * p.conj())) * p
    return np.real(pe.conj() @ z)


def np_otoc_per_time(e, u, w, v, psi, times):
    ud = u.conj().T
    we, ve = ud @ w @ u, ud @ v @ u
    wd, vd = we.conj().T, ve.conj().T
    pe = ud @ psi
    x0 = ve @ pe
    out = np.empty(len(times))
    for i, t in enumerate(times):
        p = np.exp(1j * e * t)
        z = (wd @ ((vd @ ((we @ (x0 * p.conj())) * p)) * p.conj())) * p
        out[i] = np.real(np.vdot(pe, z))
    return out


def np_lanczos(h, o, steps):
    d = len(h)
    cur = o / math.sqrt(np.vdot(o, o).real / d)
    prev, bs = np.zeros_like(o), []
    while len(bs) < steps:
        a = h @ cur - cur @ h
        if bs:
            a -= bs[-1] * prev
        a -= (np.vdot(cur, a).real / d) * cur
        b = math.sqrt(max(np.vdot(a, a).real / d, 0.0))
        if b < 1e-300:
            break
        bs.append(b)
        prev, cur = cur, a / b
    return bs


def np_dla(gens, tol=1e-10):
    d2 = gens[0].size
    q = np.zeros((0, d2))
    basis = []

    def add(c):
        nonlocal q
        f = c.ravel()
        if np.linalg.norm(f) < tol:
            return False
        r = f - q.T @ (q @ f)
        r -= q.T @ (q @ r)
        nr = np.linalg.norm(r)
        if nr <= tol:
            return False
        q = np.vstack([q, r / nr])
        basis.append(c)
        return True

    for g in gens:
        add(g)
    fresh = 0
    while True:
        n, added = len(basis), False
        for i in range(n):
            for j in range(max(i + 1, fresh), n):
                added |= add(basis[i] @ basis[j] - basis[j] @ basis[i])
        if not added:
            return len(basis)
        fresh = n


def pauli(n, ops):
    out = np.eye(1)
    for k in range(n):
        out = np.kron(out, ops.get(k, np.eye(2)))
    return out


def pauli_sets(n):
    x = np.array([[0.0, 1.0], [1.0, 0.0]])
    z = np.diag([1.0, -1.0])
    iy = np.array([[0.0, 1.0], [-1.0, 0.0]])
    chain = lambda a, b: [pauli(n, {i: a, i + 1: b}) for i in range(n - 1)]
    singles = lambda a: [pauli(n, {i: a}) for i in range(n)]
    return {"ising": singles(x) + chain(z, z),
            "real": singles(iy) + chain(x, iy) + chain(iy, z) + singles(x)}


def main():
    rng = np.random.default_rng(7)
    ratios = {}
    for dim in (64, 256, 1024):
        a = rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))
        e, u = np.linalg.eigh(a + a.conj().T)
        w = rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))
        v = rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))
        psi = rng.normal(size=dim) + 1j * rng.normal(size=dim)
        times = np.linspace(0.0, 5.0, 100)
        args = (e, *parts(u), *parts(w), *parts(v), *parts(psi), times, dim)
        ours = oqe.otoc_from_eigendecomp(*args)
        np.testing.assert_allclose(ours, np_otoc(e, u, w, v, psi, times),
                                   atol=1e-9 * np.abs(ours).max())
        rep = 3 if dim == 1024 else 7
        ratios[f"otoc {dim}"] = compare(
            f"otoc_from_eigendecomp dim {dim}, 100 times", lambda: oqe.otoc_from_eigendecomp(*args),
            lambda: np_otoc(e, u, w, v, psi, times), repeat=rep)
        compare(f"  (numpy one time at a time)", lambda: oqe.otoc_from_eigendecomp(*args),
                lambda: np_otoc_per_time(e, u, w, v, psi, times), repeat=rep)
    for dim in (64, 256):
        h = rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))
        h = h + h.conj().T
        o = rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))
        hp, op = parts(h), parts(o)
        ours = oqe.lanczos_b_coefficients(*hp, *op, dim, 20, 1e-12)
        np.testing.assert_allclose(ours, np_lanczos(h, o, 20), rtol=1e-9)
        ratios[f"lanczos {dim}"] = compare(
            f"lanczos_b_coefficients dim {dim}, 20 steps",
            lambda: oqe.lanczos_b_coefficients(*hp, *op, dim, 20, 1e-12),
            lambda: np_lanczos(h, o, 20))
    for n in (3, 4):
        for name, gens in pauli_sets(n).items():
            flat = np.concatenate([g.ravel() for g in gens])
            d = 2**n
            call = lambda: oqe.dla_dimension(flat, d, len(gens), 100, 10**6, 1e-10)
            count = call()
            assert count == np_dla(gens), (count, np_dla(gens))
            ratios[f"dla {n} {name}"] = compare(
                f"dla_dimension {n} qubits, {name} ({count})", call, lambda: np_dla(gens),
                repeat=3)
    return ratios


if __name__ == "__main__":
    main()

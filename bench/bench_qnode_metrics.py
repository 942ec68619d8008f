"""Phase-QNode derivative products against the NumPy code a user would
otherwise write, in one run, at 4, 8 and 12 qubits.

The QNode has q qubits, two rotation layers (n = 2q parameters) and reports
the m = 2^q computational-basis probabilities, so the Jacobian is m x n, the
Hessian of one output n x n and the Hessian stack m x n x n. Inputs are
random and finite (the stack symmetric), the same for both sides.

Each NumPy version is timed bare (J @ t, c @ J, H @ v, (T + T^T) / 2) and
with the checks our functions make (finite entries, matching lengths,
symmetry within the tolerance), which is what a careful caller writes.
Prints numpy_time / our_time for both.

    PYTHONPATH=build/dev python bench/bench_qnode_metrics.py [--quick]
"""

import sys
import timeit

import numpy as np

import orvane_quantum_engine as oqe

QUBITS = (4, 8, 12)
TOL = 1e-12


def best(fn, repeat, number):
    fn()  # warm up
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def np_jvp(J, t, checked):
    if checked:
        if not (np.isfinite(J).all() and np.isfinite(t).all()) or J.shape[1] != t.size:
            raise ValueError
    return J @ t


def np_vjp(J, c, checked):
    if checked:
        if not (np.isfinite(J).all() and np.isfinite(c).all()) or J.shape[0] != c.size:
            raise ValueError
    return c @ J


def np_hvp(H, v, checked):
    if checked:
        if not (np.isfinite(H).all() and np.isfinite(v).all()) or H.shape != (v.size, v.size):
            raise ValueError
    return H @ v


def np_tensor(T, checked):
    Tt = T.transpose(0, 2, 1)
    if checked:
        if not np.isfinite(T).all() or np.abs(T - Tt).max() > TOL:
            raise ValueError
    return (T + Tt) * 0.5


def main(quick):
    repeat = 5 if quick else 15
    rng = np.random.default_rng(7)
    print(f"{'qubits':>6} {'function':>28} {'m x n':>10} {'ours (us)':>10} {'np (us)':>9} "
          f"{'np chk (us)':>11} {'np/ours':>8} {'np chk/ours':>11}")
    for q in QUBITS:
        m, n = 2**q, 2 * q
        J = rng.normal(size=(m, n))
        t = rng.normal(size=n)
        c = rng.normal(size=m)
        H = rng.normal(size=(n, n))
        H = H + H.T
        T = rng.normal(size=(m, n, n))
        T = T + T.transpose(0, 2, 1)
        cases = [
            ("phase_qnode_vector_jvp_native", lambda: oqe.phase_qnode_vector_jvp_native(J, t),
             lambda k: np_jvp(J, t, k)),
            ("phase_qnode_vector_vjp_native", lambda: oqe.phase_qnode_vector_vjp_native(J, c),
             lambda k: np_vjp(J, c, k)),
            ("phase_qnode_hessian_vector_product_native",
             lambda: oqe.phase_qnode_hessian_vector_product_native(H, t), lambda k: np_hvp(H, t, k)),
            ("phase_qnode_vector_hessian_tensor_native",
             lambda: oqe.phase_qnode_vector_hessian_tensor_native(T, TOL), lambda k: np_tensor(T, k)),
        ]
        for name, ours, ref in cases:
            np.testing.assert_allclose(ours(), ref(True), rtol=1e-12, atol=1e-12)
            number = max(1, 20000 // (m * n)) if "tensor" not in name else max(1, 2000 // (m * n))
            t_ours = best(ours, repeat, number)
            t_np = best(lambda: ref(False), repeat, number)
            t_chk = best(lambda: ref(True), repeat, number)
            short = name.replace("phase_qnode_", "").replace("_native", "")
            print(f"{q:>6} {short:>28} {f'{m}x{n}':>10} {t_ours * 1e6:>10.2f} {t_np * 1e6:>9.2f} "
                  f"{t_chk * 1e6:>11.2f} {t_np / t_ours:>8.2f} {t_chk / t_ours:>11.2f}")


if __name__ == "__main__":
    main("--quick" in sys.argv)

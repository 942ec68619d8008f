"""Fubini-Study metric and computational-basis Fisher information at 8, 12
and 16 qubits with 8 parameters, and GUESS extrapolation of 10^6 values,
against the NumPy code a user would otherwise write, in one run. GUESS is
also timed on one worker and on all workers (child processes with
ORVANE_QUANTUM_ENGINE_NUM_THREADS set) for its parallel efficiency.

Prints numpy_time / our_time.

    PYTHONPATH=build/dev python bench/bench_information_geometry.py
"""

import json
import os
import subprocess
import sys

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import best, compare


def metric_numpy(psi, dpsi):
    o = dpsi @ psi.conj()
    g = (dpsi.conj() @ dpsi.T).real - np.outer(o.conj(), o).real
    return g, 4 * g, np.linalg.norm(dpsi, axis=1)


def fisher_numpy(psi, dpsi):
    p = psi.real**2 + psi.imag**2
    d = 2 * (psi.real * dpsi.real + psi.imag * dpsi.imag)
    return (d / p) @ d.T, p, d


GUESS_CHILD = """
import json, sys, numpy as np, orvane_quantum_engine as oqe
sys.path.insert(0, sys.argv[1])
from benchutil import best
rng = np.random.default_rng(3)
t, s = rng.normal(size=1_000_000), rng.uniform(-1, 1, 1_000_000)
print(json.dumps(best(lambda: oqe.guess_extrapolate_batch(t, s, 0.9, 0.7))))
"""


def guess_time(workers):
    env = dict(os.environ, ORVANE_QUANTUM_ENGINE_NUM_THREADS=str(workers))
    out = subprocess.run([sys.executable, "-c", GUESS_CHILD, os.path.dirname(__file__)], env=env,
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def main():
    rng = np.random.default_rng(1)
    for n in (8, 12, 16):
        dim, p = 2**n, 8
        psi = rng.normal(size=dim) + 1j * rng.normal(size=dim)
        psi /= np.linalg.norm(psi)
        dpsi = rng.normal(size=(p, dim)) + 1j * rng.normal(size=(p, dim))
        args = (psi.real.copy(), psi.imag.copy(), dpsi.real.copy(), dpsi.imag.copy())
        compare(f"fubini_study_metric n={n} p={p}",
                lambda: oqe.phase_qnode_fubini_study_metric_native(*args),
                lambda: metric_numpy(psi, dpsi))
        compare(f"computational_basis_fisher n={n} p={p}",
                lambda: oqe.phase_qnode_computational_basis_fisher_native(*args, 0.0),
                lambda: fisher_numpy(psi, dpsi))

    t, s = rng.normal(size=1_000_000), rng.uniform(-1, 1, 1_000_000)

    def guess_numpy():
        small = np.abs(s) < 1e-15
        return np.where(small, t, t * np.abs(0.9 / np.where(small, 1.0, s)) ** 0.7)
    compare("guess_extrapolate_batch 10^6 (all workers)",
            lambda: oqe.guess_extrapolate_batch(t, s, 0.9, 0.7), guess_numpy)
    workers = len(os.sched_getaffinity(0))
    t1, tn = guess_time(1), guess_time(workers)
    numpy_t = best(guess_numpy)
    print(f"guess 1 worker: {numpy_t / t1:.1f}x numpy; {workers} workers: speed-up {t1 / tn:.2f}, "
          f"efficiency {t1 / tn / workers:.2f}")


if __name__ == "__main__":
    main()

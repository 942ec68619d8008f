"""The thread pool: the cost of an empty parallel map, and the speed-up of
the parallel kernels (correlation_matrix_xy, parity_filter_mask) at 2^20
from one thread to every CPU, each worker count in its own process."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import best, compare

HERE = Path(__file__).resolve().parent
NUM = "ORVANE_QUANTUM_ENGINE_NUM_THREADS"

CHILD = """
import numpy as np
import orvane_quantum_engine as oqe
from benchutil import best, random_state
rng = np.random.default_rng(5)
re, im, _ = random_state(rng, 20)
bits = rng.integers(0, 2**64, size=2**20, dtype=np.uint64)
oqe.parity_filter_mask(bits, 0)
print(best(lambda: oqe.correlation_matrix_xy(re, im, 20), repeat=5),
      best(lambda: oqe.parity_filter_mask(bits, 0), repeat=15))
"""


def timed_in_process(threads):
    env = dict(os.environ)
    env[NUM] = str(threads)
    env["PYTHONPATH"] = os.pathsep.join([str(HERE), *(p for p in sys.path if p)])
    out = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True,
                         check=True).stdout.split()
    return float(out[0]), float(out[1])


def main():
    empty = np.empty(0, dtype=np.uint64)
    compare("parity_filter_mask, empty input", lambda: oqe.parity_filter_mask(empty, 0),
            lambda: (np.unpackbits(empty.view(np.uint8).reshape(-1, 8), axis=1).sum(axis=1) & 1) == 0)
    a = 1 / np.sqrt(2)
    tiny_re, tiny_im = np.array([0, a, a, 0]), np.zeros(4)
    print(f"correlation_matrix_xy, one pair (2^2)      {best(lambda: oqe.correlation_matrix_xy(tiny_re, tiny_im, 2)) * 1e6:8.2f} us")

    cpus = len(os.sched_getaffinity(0))
    counts = sorted({1, 2, 4, cpus})
    base = None
    print(f"\nscaling at 2^20 (CPUs available: {cpus})")
    for t in counts:
        corr, parity = timed_in_process(t)
        base = base or (corr, parity)
        print(f"  {t:2d} threads: correlation {corr * 1e3:8.2f} ms  speed-up {base[0] / corr:5.2f}"
              f"  ({base[0] / corr / t:4.2f} per thread)   parity {parity * 1e6:8.1f} us"
              f"  speed-up {base[1] / parity:5.2f}")


if __name__ == "__main__":
    main()

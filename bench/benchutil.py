"""Timing helpers shared by the benchmark scripts: min-of-N repeats, with
the loop count chosen so that one repeat takes about 20 ms."""

import json
import os
import subprocess
import sys
import timeit


def best(fn, repeat=7, budget=0.02):
    timer = timeit.Timer(fn)
    number = 1
    while True:
        t = timer.timeit(number)
        if t >= budget or number >= 1 << 20:
            break
        number *= 4
    return min(timer.repeat(repeat=repeat, number=number)) / number


def compare(label, ours, reference, repeat=7):
    t_ours = best(ours, repeat)
    t_ref = best(reference, repeat)
    print(f"{label:<44} ours {t_ours * 1e6:12.1f} us   numpy {t_ref * 1e6:12.1f} us"
          f"   ratio {t_ref / t_ours:8.1f}x")
    return t_ref / t_ours


def random_state(rng, n):
    import numpy as np
    psi = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    psi /= np.linalg.norm(psi)
    return np.ascontiguousarray(psi.real), np.ascontiguousarray(psi.imag), psi


def run_child(script, args, workers):
    """`script` run with `args` in a child interpreter whose pool has
    `workers` threads (None: the default), its standard output read as JSON."""
    env = dict(os.environ)
    if workers is None:
        env.pop("ORVANE_QUANTUM_ENGINE_NUM_THREADS", None)
    else:
        env["ORVANE_QUANTUM_ENGINE_NUM_THREADS"] = str(workers)
    res = subprocess.run([sys.executable, script, *args], env=env, capture_output=True, text=True,
                         check=True)
    return json.loads(res.stdout)


def worker_count():
    """The CPUs a child interpreter may use."""
    code = "import os; print(len(os.sched_getaffinity(0)))"
    return int(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True).stdout)


def native_library(source):
    """Builds a C++ source next to the benchmarks into a temporary shared
    library with the module's floating-point flags, and loads it."""
    import ctypes
    import tempfile
    out = os.path.join(tempfile.mkdtemp(prefix="oqe-bench-"), "baseline.so")
    subprocess.run([os.environ.get("CXX", "c++"), "-std=c++20", "-O3", "-ffp-contract=off", "-fno-math-errno",
                    "-shared", "-fPIC", "-o", out, source], check=True)
    return ctypes.CDLL(out)

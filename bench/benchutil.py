"""Timing helpers shared by the benchmark scripts: min-of-N repeats, with
the loop count chosen so that one repeat takes about 20 ms."""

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


def native_library(source):
    """Builds a C++ source next to the benchmarks into a temporary shared
    library with the module's floating-point flags, and loads it."""
    import ctypes
    import os
    import subprocess
    import tempfile
    out = os.path.join(tempfile.mkdtemp(prefix="oqe-bench-"), "baseline.so")
    subprocess.run([os.environ.get("CXX", "c++"), "-std=c++20", "-O3", "-ffp-contract=off", "-fno-math-errno",
                    "-shared", "-fPIC", "-o", out, source], check=True)
    return ctypes.CDLL(out)

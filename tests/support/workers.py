"""Runs a script in fresh interpreters with different pool sizes, for tests
that results do not depend on the worker count."""

import os
import subprocess
import sys


def outputs_by_worker_count(script, counts=("1", "2", "3", "8"), timeout=120):
    """The set of distinct standard outputs of `script` over the pool sizes."""
    outputs = set()
    for workers in counts:
        env = dict(os.environ, ORVANE_QUANTUM_ENGINE_NUM_THREADS=workers)
        res = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                             text=True, timeout=timeout)
        assert res.returncode == 0, res.stderr
        outputs.add(res.stdout)
    return outputs

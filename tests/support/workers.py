"""Runs a script in child processes with different pool sizes."""

import os
import subprocess
import sys


def outputs_by_worker_count(script, counts=("1", "2", "3", "8"), timeout=60):
    """The set of distinct standard outputs of `script` run with each
    ORVANE_QUANTUM_ENGINE_NUM_THREADS in `counts`."""
    outputs = set()
    for workers in counts:
        env = dict(os.environ, ORVANE_QUANTUM_ENGINE_NUM_THREADS=workers)
        res = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                             text=True, timeout=timeout)
        assert res.returncode == 0, res.stderr
        outputs.add(res.stdout)
    return outputs

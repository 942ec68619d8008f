"""Every registered function, called with hostile arguments and called many
times: it returns or raises a documented exception, never crashes, hangs or
leaks. Each run is a separate process so that a crash shows as a failure."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import orvane_quantum_engine as oqe

DRIVER = Path(__file__).resolve().parent.parent / "support" / "reliability_driver.py"
SANITIZED = os.environ.get("OQE_SANITIZED") == "1"


def run_driver(mode, names):
    result = subprocess.run([sys.executable, str(DRIVER), mode, *names], capture_output=True,
                            text=True, timeout=1800)
    assert result.returncode == 0, (
        f"exit {result.returncode}\n{result.stdout[-6000:]}\n{result.stderr[-6000:]}")


def batches(size=12):
    names = list(oqe.__all__)
    return [names[i:i + size] for i in range(0, len(names), size)]


@pytest.mark.parametrize("names", batches(), ids=lambda b: b[0])
def test_hostile_arguments_never_crash(names):
    run_driver("fuzz", names)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator makes resident size meaningless")
@pytest.mark.parametrize("names", batches(), ids=lambda b: b[0])
def test_repeated_calls_do_not_leak(names):
    run_driver("leaks", names)

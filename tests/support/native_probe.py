"""Builds the small C++ drivers in tests/support/native/ that exercise the engine's
internal services (the seeded generator and the thread pool) directly, with
the engine's own compile flags."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SRC = ROOT / "src"
NATIVE = Path(__file__).resolve().parent / "native"
FLAGS = ["-std=c++20", "-O2", "-ffp-contract=off", "-fno-math-errno", "-pthread"]


def build(tmp_dir, driver, sources):
    """Compiles tests/support/native/<driver> with the given src/ files; skips the
    test when no C++ compiler is at hand."""
    cxx = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if cxx is None:
        pytest.skip("no C++ compiler to build the native driver")
    exe = Path(tmp_dir) / Path(driver).stem
    cmd = [cxx, *FLAGS, f"-I{SRC}", str(NATIVE / driver), *(str(SRC / s) for s in sources),
           "-o", str(exe)]
    # A sanitizer runtime preloaded into the test interpreter must not leak
    # into the compiler or the driver.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    res = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if res.returncode != 0:
        raise AssertionError(f"building {driver} failed:\n{res.stderr}")
    return exe


def run(exe, *args, env=None, timeout=60, **kwargs):
    base = {k: v for k, v in os.environ.items()
            if k != "LD_PRELOAD" and not k.startswith("ORVANE_QUANTUM_ENGINE_")}
    base.update(env or {})
    res = subprocess.run([str(exe), *map(str, args)], capture_output=True, text=True,
                         env=base, timeout=timeout, **kwargs)
    assert res.returncode == 0, f"{exe.name} {args} exited {res.returncode}:\n{res.stderr}"
    return res

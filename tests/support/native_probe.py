"""Builds the small C++ drivers in tests/support/native/ that exercise the engine's
internal services (the seeded generator, the thread pool) and its Python-free
kernels directly, with the engine's own compile flags."""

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
    """Compiles tests/support/native/<driver> with the given src/ files, each
    file in its own compiler process, all at once; skips the test when no C++
    compiler is at hand."""
    cxx = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if cxx is None:
        pytest.skip("no C++ compiler to build the native driver")
    tmp_dir = Path(tmp_dir)
    exe = tmp_dir / Path(driver).stem
    # A sanitizer runtime preloaded into the test interpreter must not leak
    # into the compiler or the driver.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    inputs = [NATIVE / driver, *(SRC / s for s in sources)]
    objects = [tmp_dir / f"{i}_{path.stem}.o" for i, path in enumerate(inputs)]
    jobs = [subprocess.Popen([cxx, *FLAGS, f"-I{SRC}", "-c", str(src), "-o", str(obj)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
            for src, obj in zip(inputs, objects)]
    errors = [job.communicate()[1] for job in jobs]
    failed = [err for job, err in zip(jobs, errors) if job.returncode != 0]
    if not failed:
        res = subprocess.run([cxx, *FLAGS, *map(str, objects), "-o", str(exe)],
                             capture_output=True, text=True, env=env)
        failed = [res.stderr] if res.returncode != 0 else []
    if failed:
        raise AssertionError(f"building {driver} failed:\n" + "\n".join(failed))
    return exe


_program_ad_driver = []


def program_ad_driver(tmp_dir):
    """tests/support/native/program_ad_reduction_driver.cpp linked with the
    Program AD kernels, built once per test run: several test modules drive
    it."""
    if not _program_ad_driver:
        _program_ad_driver.append(build(tmp_dir, "program_ad_reduction_driver.cpp",
                                        kernel_sources("program_ad/ir", "program_ad/ops", "program_ad/interp")))
    return _program_ad_driver[0]


def run(exe, *args, env=None, timeout=60, **kwargs):
    base = {k: v for k, v in os.environ.items()
            if k != "LD_PRELOAD" and not k.startswith("ORVANE_QUANTUM_ENGINE_")}
    base.update(env or {})
    res = subprocess.run([str(exe), *map(str, args)], capture_output=True, text=True,
                         env=base, timeout=timeout, **kwargs)
    assert res.returncode == 0, f"{exe.name} {args} exited {res.returncode}:\n{res.stderr}"
    return res


def kernel_sources(*folders):
    """The Python-free kernel files of the given src/ folders (every .cpp but
    the *_py.cpp wrappers), with the core services they use. Linking a driver
    from them alone proves that the kernels need no Python."""
    files = [p.relative_to(SRC).as_posix() for folder in folders
             for p in sorted((SRC / folder).glob("*.cpp")) if not p.name.endswith("_py.cpp")]
    return files + ["core/thread_pool.cpp", "core/seeded_generator.cpp", "core/validation.cpp"]


KERNEL_FOLDERS = ("quantum", "gradients", "mitigation", "domain")


_kernels_driver = []


def kernels_driver(tmp_dir):
    """tests/support/native/kernels_driver.cpp linked with the quantum,
    gradient, mitigation and domain kernels, built once per test run."""
    if not _kernels_driver:
        _kernels_driver.append(build(tmp_dir, "kernels_driver.cpp",
                                     kernel_sources(*KERNEL_FOLDERS)))
    return _kernels_driver[0]

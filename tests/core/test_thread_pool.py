"""The process-wide thread pool: sizing from the CPUs available and the
environment, ordered results, the filtering form, failures carried back,
nested and concurrent maps (driven directly from C++), and, through the
engine's parallel functions, fork safety, concurrent Python threads and
results that do not depend on the worker count."""

import os
import subprocess
import sys
import threading
import time
import warnings
from pathlib import Path

import numpy as np
import pytest

from support import native_probe
import orvane_quantum_engine as oqe

M64 = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15
NUM = "ORVANE_QUANTUM_ENGINE_NUM_THREADS"
STACK = "ORVANE_QUANTUM_ENGINE_STACK_SIZE"


def positional(values):
    return sum((i + 1) * v for i, v in enumerate(values)) & M64


def f(i):
    return (i * GOLDEN) & M64


def _quota(read):
    """CPUs granted by one cgroup directory's quota, or None."""
    try:
        quota, period = read()
        quota, period = int(quota), int(period)
    except (OSError, ValueError):
        return None
    return max(1, quota // period) if quota > 0 and period > 0 else None


def expected_cpus():
    """The affinity mask reduced by every CPU quota on the way from this
    process's cgroup up to the hierarchy root (mounted at /sys/fs/cgroup)."""
    count = len(os.sched_getaffinity(0))
    limits = []
    for line in Path("/proc/self/cgroup").read_text().splitlines():
        hid, controllers, path = line.split(":", 2)
        if hid == "0" and controllers == "":
            base, reader = Path("/sys/fs/cgroup"), lambda d: (d / "cpu.max").read_text().split()
        elif "cpu" in controllers.split(","):
            base = Path("/sys/fs/cgroup/cpu")
            reader = lambda d: ((d / "cpu.cfs_quota_us").read_text(),
                                (d / "cpu.cfs_period_us").read_text())
        else:
            continue
        parts = [p for p in path.split("/") if p]
        for depth in range(len(parts), -1, -1):
            q = _quota(lambda: reader(base.joinpath(*parts[:depth])))
            if q is not None:
                limits.append(q)
    return max(1, min([count, *limits]))


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    return native_probe.build(tmp_path_factory.mktemp("pool"), "pool_driver.cpp",
                              ["core/thread_pool.cpp"])


def out(driver, *args, threads=None, env=None):
    env = dict(env or {})
    if threads is not None:
        env[NUM] = str(threads)
    return native_probe.run(driver, *args, env=env).stdout.split()


# ------------------------------------------------------------------ sizing

def test_default_thread_count_is_the_cpus_available(driver):
    assert int(out(driver, "count")[0]) == expected_cpus()


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs two CPUs")
def test_thread_count_follows_the_affinity_mask(driver):
    two = set(sorted(os.sched_getaffinity(0))[:2])
    res = native_probe.run(driver, "count", preexec_fn=lambda: os.sched_setaffinity(0, two))
    assert int(res.stdout) == min(2, expected_cpus())


@pytest.mark.parametrize("value, count", [("1", 1), ("3", 3), ("8", 8), (" 5\n", 5),
                                          ("1024", 1024)])
def test_thread_count_override(driver, value, count):
    res = native_probe.run(driver, "count", env={NUM: value})
    assert int(res.stdout) == count
    assert res.stderr == ""


@pytest.mark.parametrize("value", ["abc", "0", "-2", "2.5", "1025", "0x4", "4 threads",
                                   "99999999999999999999999"])
def test_malformed_thread_count_is_ignored_with_one_warning(driver, value):
    res = native_probe.run(driver, "map", 1000, env={NUM: value})
    assert int(res.stdout.split()[1]) == positional(f(i) for i in range(1000))
    lines = res.stderr.splitlines()
    assert len(lines) == 1 and NUM in lines[0] and "ignoring" in lines[0]
    assert int(native_probe.run(driver, "count", env={NUM: value}).stdout) == expected_cpus()


def test_empty_thread_count_means_unset(driver):
    res = native_probe.run(driver, "count", env={NUM: ""})
    assert int(res.stdout) == expected_cpus() and res.stderr == ""


MIB = 1 << 20


@pytest.mark.parametrize("value, low, warns", [(None, 2 * MIB, False),
                                               (str(8 * MIB), 8 * MIB, False),
                                               (str(3 * MIB + 1), 3 * MIB + 1, False),
                                               ("lots", 2 * MIB, True),
                                               ("-1", 2 * MIB, True)])
def test_worker_stack_size(driver, value, low, warns):
    env = {NUM: "4"} | ({STACK: value} if value is not None else {})
    res = native_probe.run(driver, "stack", env=env)
    size = int(res.stdout)
    assert low <= size < low + 64 * 1024
    assert (STACK in res.stderr) == warns
    assert len(res.stderr.splitlines()) == (1 if warns else 0)


def test_small_stack_request_is_raised_to_the_platform_minimum(driver):
    assert int(out(driver, "stack", threads=2, env={STACK: "1"})[0]) >= 16 * 1024


# ------------------------------------------------------------------ mapping

@pytest.mark.parametrize("threads", [1, 3, 8])
@pytest.mark.parametrize("grain", [1, 64, 1 << 40])
@pytest.mark.parametrize("n", [0, 1, 2, 7, 1000, 100_003])
def test_map_results_in_index_order(driver, n, grain, threads):
    length, checksum = map(int, out(driver, "map", n, grain, threads=threads))
    assert length == n
    assert checksum == positional(f(i) for i in range(n))


@pytest.mark.parametrize("threads", [1, 8])
@pytest.mark.parametrize("n, k", [(0, 1), (10, 1), (10, 3), (10, 11), (50_001, 7)])
def test_filter_map_keeps_yielding_items_in_order(driver, n, k, threads):
    kept = [i * i for i in range(n) if i % k == 0]
    assert list(map(int, out(driver, "filter", n, k, threads=threads))) == [
        len(kept), positional(kept)]


@pytest.mark.parametrize("threads", [1, 2, 8])
@pytest.mark.parametrize("n, bad", [(1, [0]), (100, [99]), (100, [3, 97]),
                                    (200_000, [199_999, 150_000, 7_000]),
                                    (200_000, list(range(0, 200_000, 1_001)))])
def test_lowest_failing_item_is_rethrown_on_the_caller(driver, n, bad, threads):
    assert out(driver, "fail", n, *bad, threads=threads) == [str(min(bad))]


def test_no_failure_reports_none(driver):
    assert out(driver, "fail", 10, 10) == ["none"]


@pytest.mark.parametrize("threads", [1, 8])
def test_nested_map_from_a_worker(driver, threads):
    n = 64
    inner = [sum(f(i * 50 + j) for j in range(50)) & M64 for i in range(n)]
    assert int(out(driver, "nested", n, threads=threads)[0]) == positional(inner)


@pytest.mark.parametrize("threads", [2, 8])
def test_concurrent_callers(driver, threads):
    assert out(driver, "concurrent", 8, 40, 5000, threads=threads) == ["0"]


@pytest.mark.parametrize("threads", [1, 4])
def test_work_spreads_over_the_threads(driver, threads):
    seen = int(out(driver, "distinct", 64, threads=threads)[0])
    assert (seen == 1) if threads == 1 else (2 <= seen <= threads)


# ------------------------------------------- through the parallel functions

# Computes the engine's two parallel results for fixed inputs and prints
# their bytes; run in subprocesses with different worker counts.
PARALLEL_SCRIPT = """
import hashlib, sys
import numpy as np
import orvane_quantum_engine as oqe
rng = np.random.default_rng(99)
psi = rng.normal(size=2**11) + 1j * rng.normal(size=2**11)
psi /= np.linalg.norm(psi)
bits = rng.integers(0, 2**64, size=200_001, dtype=np.uint64)
c = oqe.correlation_matrix_xy(np.ascontiguousarray(psi.real), np.ascontiguousarray(psi.imag), 11)
m = oqe.parity_filter_mask(bits, 1)
print(hashlib.sha256(c.tobytes()).hexdigest(), hashlib.sha256(m.tobytes()).hexdigest())
"""


def run_script(script, env=None):
    base = {k: v for k, v in os.environ.items() if not k.startswith("ORVANE_QUANTUM_ENGINE_")}
    base["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    base.update(env or {})
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=base, timeout=120)


@pytest.fixture(scope="module")
def parallel_digests():
    return {threads: run_script(PARALLEL_SCRIPT, {NUM: str(threads)})
            for threads in (1, 2, 8)}


def test_results_do_not_depend_on_the_worker_count(parallel_digests):
    outs = {t: r.stdout for t, r in parallel_digests.items()}
    assert all(r.returncode == 0 and r.stderr == "" for r in parallel_digests.values())
    assert outs[1] == outs[2] == outs[8] != ""


def test_malformed_override_warns_once_per_process():
    script = PARALLEL_SCRIPT + "\n" + PARALLEL_SCRIPT.split("\n", 5)[-1]
    res = run_script(script, {NUM: "eight"})
    assert res.returncode == 0
    assert res.stderr.count(NUM) == 1 and len(res.stderr.splitlines()) == 1


def state(rng, n):
    psi = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    psi /= np.linalg.norm(psi)
    return np.ascontiguousarray(psi.real), np.ascontiguousarray(psi.imag)


def test_fork_child_runs_parallel_work(rng):
    re, im = state(rng, 9)
    bits = rng.integers(0, 2**64, size=100_000, dtype=np.uint64)
    expected_c = oqe.correlation_matrix_xy(re, im, 9)  # the parent's pool exists now
    expected_m = oqe.parity_filter_mask(bits, 0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads running
        pid = os.fork()
    if pid == 0:  # child: must not hang on the parent's pool
        ok = False
        try:
            ok = (np.array_equal(oqe.correlation_matrix_xy(re, im, 9), expected_c)
                  and np.array_equal(oqe.parity_filter_mask(bits, 0), expected_m))
        finally:
            os._exit(0 if ok else 1)
    deadline = time.monotonic() + 60
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            pytest.fail("the fork child hung in parallel work")
        time.sleep(0.01)
    assert os.waitstatus_to_exitcode(status) == 0
    # The parent's pool still works after the fork.
    np.testing.assert_array_equal(oqe.correlation_matrix_xy(re, im, 9), expected_c)


def test_concurrent_python_threads(rng):
    inputs = []
    for n in (6, 8, 10):
        re, im = state(rng, n)
        inputs.append((re, im, n, oqe.correlation_matrix_xy(re, im, n)))
    bits = rng.integers(0, 2**64, size=50_000, dtype=np.uint64)
    mask = oqe.parity_filter_mask(bits, 1)
    failures = []

    def worker(t):
        try:
            for r in range(15):
                re, im, n, expected = inputs[(t + r) % len(inputs)]
                if not np.array_equal(oqe.correlation_matrix_xy(re, im, n), expected):
                    failures.append((t, r, "correlation"))
                if not np.array_equal(oqe.parity_filter_mask(bits, 1), mask):
                    failures.append((t, r, "parity"))
        except BaseException as e:  # noqa: BLE001 - reported below
            failures.append((t, repr(e)))

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(timeout=120)
    assert not any(th.is_alive() for th in threads)
    assert failures == []


# ------------------------------------------------------------ cgroup quotas

V2_MOUNT = "mount 30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw"
V1_MOUNT = "mount 33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct"


@pytest.mark.parametrize("scenario, limit", [
    # cgroup v2: the leaf's cpu.max, rounded down, at least one CPU
    ([V2_MOUNT, "cgroup 0::/app", "file /sys/fs/cgroup/app/cpu.max 250000 100000"], "2"),
    ([V2_MOUNT, "cgroup 0::/app", "file /sys/fs/cgroup/app/cpu.max 50000 100000"], "1"),
    ([V2_MOUNT, "cgroup 0::/app", "file /sys/fs/cgroup/app/cpu.max max 100000"], "none"),
    ([V2_MOUNT, "cgroup 0::/"], "none"),
    # the tightest quota on the way up wins
    ([V2_MOUNT, "cgroup 0::/a/b/c", "file /sys/fs/cgroup/a/b/c/cpu.max max 100000",
      "file /sys/fs/cgroup/a/b/cpu.max 800000 100000", "file /sys/fs/cgroup/a/cpu.max 300000 100000"],
     "3"),
    # a namespaced mount whose root is the process's own cgroup
    (["mount 30 23 0:26 /kube/pod1 /sys/fs/cgroup rw - cgroup2 cgroup2 rw", "cgroup 0::/kube/pod1",
      "file /sys/fs/cgroup/cpu.max 400000 100000"], "4"),
    # cgroup v1 with cpu and cpuacct joined
    ([V1_MOUNT, "cgroup 4:cpu,cpuacct:/job", "file /sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us 600000",
      "file /sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us 100000"], "6"),
    ([V1_MOUNT, "cgroup 4:cpu,cpuacct:/job", "file /sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us -1",
      "file /sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us 100000"], "none"),
    # a v1 cpu line without the cpu hierarchy mounted, and unrelated controllers
    (["cgroup 4:cpu:/job", "cgroup 5:memory:/job"], "none"),
    # both hierarchies: the smaller limit
    ([V1_MOUNT, V2_MOUNT, "cgroup 4:cpu,cpuacct:/", "cgroup 0::/",
      "file /sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us 500000",
      "file /sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us 100000",
      "file /sys/fs/cgroup/cpu.max 200000 100000"], "2"),
    # unreadable or malformed files impose nothing
    ([V2_MOUNT, "cgroup 0::/app", "file /sys/fs/cgroup/app/cpu.max 2x 100000"], "none"),
    ([V2_MOUNT, "cgroup 0::/app", "file /sys/fs/cgroup/app/cpu.max 100000 0"], "none"),
])
def test_cgroup_cpu_quota(driver, scenario, limit):
    res = native_probe.run(driver, "quota", input="\n".join(scenario) + "\n")
    assert res.stdout.split() == [limit]

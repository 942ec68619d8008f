"""Calls every registered function with generated arguments, out of process.

    python reliability_driver.py fuzz [NAME ...]   random and hostile arguments (hypothesis)
    python reliability_driver.py leaks [NAME ...]  repeated calls, memory must not grow

The functions are read from __all__ and their text signatures. A call may
return or raise one of the documented exceptions; anything else (a crash,
a hang, SystemError, PanicException) makes the process exit non-zero.
"""

import faulthandler
import inspect
import operator
import os
import resource
import sys
import zlib

import numpy as np

import orvane_quantum_engine as oqe

ALLOWED = (TypeError, ValueError, OverflowError, MemoryError)
SANITIZED = os.environ.get("OQE_SANITIZED") == "1"
CALL_TIMEOUT = 120 if SANITIZED else 30

HUGE_INTS = [2**63 - 1, 2**63, 2**64 - 1, 2**64, -(2**63) - 1, 2**31, 2**32 + 1]
ODD_FLOATS = [np.nan, np.inf, -np.inf, 0.0, -0.0, 1e-310, 1e308, -1e308, 5e-324]
DTYPES = [np.float64, np.int64, np.int8, np.bool_, np.uint64, np.float32, np.int32]


def documented_panic(name, args):
    """build_knm reports an n whose n × n float64 result overflows the signed
    64-bit range as an internal failure."""
    if name != "build_knm":
        return False
    try:
        n = operator.index(args[0])
    except TypeError:
        return False
    return n * n * 8 > 2**63 - 1


def limit_memory():
    # Huge requests must fail as MemoryError instead of paging the machine out.
    if not SANITIZED:
        cap = 8 << 30
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))


def functions(names):
    chosen = names or list(oqe.__all__)
    return [(n, getattr(oqe, n), list(inspect.signature(getattr(oqe, n)).parameters)) for n in chosen]


# ------------------------------------------------------------------ values


def hostile_views(a):
    """The same values as a strided, reversed, Fortran-ordered or misaligned array."""
    out = [a]
    if a.ndim == 1 and a.size:
        wide = np.zeros(a.size * 2, dtype=a.dtype)
        wide[::2] = a
        out += [wide[::2], a[::-1]]
        if a.dtype.itemsize > 1:
            raw = np.zeros(a.nbytes + 1, dtype=np.uint8)
            m = raw[1:].view(a.dtype)
            m[:] = a
            out.append(m)
    if a.ndim == 2:
        out += [np.asfortranarray(a), a.T, a[::-1, ::-1]]
    return out


def coherent_args(rng, params):
    """Arguments of mutually consistent sizes: many calls get past validation."""
    n = int(rng.integers(0, 5))
    args = []
    for p in params:
        kind = rng.integers(0, 7)
        if kind == 0:
            args.append(rng.normal(size=n))
        elif kind == 1:
            args.append(rng.normal(size=(n, n)))
        elif kind == 2:
            args.append(int(rng.integers(0, 4)))
        elif kind == 3:
            args.append(float(rng.uniform(0.0, 1.0)))
        elif kind == 4:
            args.append(rng.normal(size=n * n))
        elif kind == 5:
            args.append(rng.integers(0, 3, size=n).astype(np.int64))
        else:
            args.append([float(x) for x in rng.normal(size=n)])
    return args


# -------------------------------------------------------------------- fuzz


def fuzz(names):
    from hypothesis import HealthCheck, given, settings
    from hypothesis import strategies as st
    from hypothesis.extra import numpy as hnp

    limit_memory()

    def arrays():
        elements = st.floats(allow_nan=True, allow_infinity=True, width=64)
        base = st.one_of(
            hnp.arrays(np.float64, st.integers(0, 6), elements=elements),
            hnp.arrays(np.float64, st.tuples(st.integers(0, 4), st.integers(0, 4)), elements=elements),
            hnp.arrays(st.sampled_from(DTYPES), st.integers(0, 6)),
            hnp.arrays(np.int64, st.integers(0, 6), elements=st.integers(-3, 8)),
            hnp.arrays(np.int64, st.tuples(st.integers(0, 3), st.integers(0, 3)),
                       elements=st.integers(-2**63, 2**63 - 1)),
            hnp.arrays(np.float64, st.tuples(st.integers(0, 2), st.integers(0, 2), st.integers(0, 2))),
        )
        return base.flatmap(lambda a: st.sampled_from(hostile_views(a)))

    scalar = st.one_of(
        st.integers(-3, 9),
        st.sampled_from(HUGE_INTS),
        st.floats(allow_nan=True, allow_infinity=True),
        st.sampled_from(ODD_FLOATS),
        st.booleans(),
        st.none(),
    )
    text = st.one_of(
        st.text(max_size=40),
        st.sampled_from(["", "{}", "[]", "null", '{"format":1}', "\ud800", "1e999", '{"a":' * 200]),
    )
    sequences = st.one_of(
        st.lists(st.floats(allow_nan=True, allow_infinity=True), max_size=8),
        st.lists(st.integers(-2**70, 2**70), max_size=6).map(tuple),
        st.lists(st.one_of(st.integers(-3, 3), st.text(max_size=2), st.none()), max_size=4),
        st.just(range(4)),
        st.just(iter([1.0, 2.0])),
        st.just({"a": 1}),
    )
    anything = st.one_of(arrays(), scalar, text, sequences)

    failures = []
    for name, fn, params in functions(names):
        def call(args):
            faulthandler.dump_traceback_later(CALL_TIMEOUT, exit=True)
            try:
                fn(*args)
            except ALLOWED:
                pass
            except BaseException as exc:  # noqa: BLE001 - the point of the harness
                if type(exc).__name__ == "PanicException" and documented_panic(name, args):
                    return
                failures.append(f"{name}{tuple(map(summary, args))}: {type(exc).__name__}: {exc}")
            finally:
                faulthandler.cancel_dump_traceback_later()

        @settings(max_examples=40 if SANITIZED else 150, deadline=None, database=None,
                  suppress_health_check=list(HealthCheck))
        @given(st.lists(anything, min_size=len(params), max_size=len(params)),
               st.integers(0, 2**32 - 1))
        def run(args, seed):
            call(args)
            call(coherent_args(np.random.default_rng(seed), params))

        print(f"fuzz {name}", flush=True)
        run()
    for f in failures[:50]:
        print("FAILED", f)
    return 1 if failures else 0


def summary(a):
    if isinstance(a, np.ndarray):
        return f"ndarray({a.dtype}, {a.shape}, strides={a.strides})"
    r = repr(a)
    return r if len(r) < 60 else r[:57] + "..."


# ------------------------------------------------------------------- leaks


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def leaks(names):
    limit_memory()
    status = 0
    for name, fn, params in functions(names):
        rng = np.random.default_rng(zlib.crc32(name.encode()))
        calls = [coherent_args(rng, params) for _ in range(24)]
        calls.append([None] * len(params))  # conversion failure path
        calls.append([np.zeros(3, np.float32)] * len(params))

        def sweep(times):
            for args in calls:
                for _ in range(times):
                    try:
                        fn(*args)
                    except ALLOWED:
                        pass

        sweep(20)  # warm caches and allocator pools
        before = rss_bytes()
        refs = [sys.getrefcount(a) for args in calls for a in args]
        sweep(1000)
        grown = rss_bytes() - before
        after = [sys.getrefcount(a) for args in calls for a in args]
        verdict = "ok"
        if grown > 1 << 20 or refs != after:
            verdict = "LEAK"
            status = 1
        print(f"{verdict} {name}: rss {grown / 1024:+.0f} KiB", flush=True)
    return status


if __name__ == "__main__":
    mode, names = sys.argv[1], sys.argv[2:]
    sys.exit({"fuzz": fuzz, "leaks": leaks}[mode](names))

"""A forked writer rewrites one entry of a shared-memory input while a
function runs over it in a loop: every call must end normally, with a result
or a ValueError, never a crash.

A case names the function call as Python source over variables that its
`setup` source defines; the variable `shared` names is moved into shared
memory (same dtype, shape and values), and the writer flips its element at
`entry` between the valid value it holds and `bad`.
"""

import subprocess
import sys
import textwrap
from dataclasses import dataclass

RUNNER = textwrap.dedent("""
    import os, sys, time
    from multiprocessing import shared_memory
    import numpy as np
    import orvane_quantum_engine as oqe

    setup, shared, entry, bad, call, seconds = sys.argv[1:7]
    scope = {"np": np, "oqe": oqe}
    exec(setup, scope)
    template = np.asarray(scope[shared])
    shm = shared_memory.SharedMemory(create=True, size=max(template.nbytes, 1) + 8)
    view = np.ndarray(template.shape, dtype=template.dtype, buffer=shm.buf)
    view[...] = template
    stop = np.ndarray((1,), dtype=np.int64, buffer=shm.buf, offset=max(template.nbytes, 1))
    stop[0] = 0
    scope[shared] = view
    flat = view.reshape(-1)
    index = int(entry)
    good, wrong = flat[index].copy(), np.array(eval(bad), dtype=template.dtype)
    parent = os.getpid()
    writer = os.fork()
    if writer == 0:
        # Until told to stop, or orphaned by a parent that crashed.
        while stop[0] == 0 and os.getppid() == parent:
            for _ in range(1000):
                flat[index] = wrong
                flat[index] = good
        os._exit(0)
    calls = refused = 0
    try:
        code = compile(call, "<call>", "eval")
        end = time.monotonic() + float(seconds)
        while time.monotonic() < end:
            try:
                eval(code, scope)
            except ValueError:
                refused += 1
            calls += 1
    finally:
        stop[0] = 1
        os.waitpid(writer, 0)
        del scope[shared], view, flat, stop
        shm.close()
        shm.unlink()
    print(calls, refused)
""")


@dataclass(frozen=True)
class RaceCase:
    name: str
    setup: str      # Python source defining the call's variables
    shared: str     # the variable moved into shared memory
    entry: int      # flat index of the element the writer flips
    bad: str        # Python expression of the value written there
    call: str       # Python expression calling the function

    def __str__(self):
        return self.name


def run_race(case, seconds=2.0):
    """Runs the case in a child interpreter; returns (calls, refusals)."""
    res = subprocess.run(
        [sys.executable, "-c", RUNNER, textwrap.dedent(case.setup), case.shared,
         str(case.entry), case.bad, case.call, str(seconds)],
        capture_output=True, text=True, timeout=120 + 20 * seconds)
    assert res.returncode == 0, f"{case.name}: exit {res.returncode}\n{res.stderr[-4000:]}"
    calls, refused = map(int, res.stdout.split())
    assert calls > 0
    return calls, refused

"""The frame under failure: allocation failures inside binding and notes,
a failing one-time initialiser, an exception raised by a signal handler
while NumPy first loads, and a fork while another thread is loading it.
Each case runs in its own interpreter, since a fault here ends or blocks
the process."""

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

NATIVE = Path(__file__).resolve().parent / "native"
SANITIZED = os.environ.get("OQE_SANITIZED") == "1"


def run_python(code, env=None, timeout=60):
    """Runs `code` in a fresh interpreter; a hang counts as a failure."""
    if isinstance(code, tuple):
        code = "".join(textwrap.dedent(part) for part in code)
    else:
        code = textwrap.dedent(code)
    full_env = dict(os.environ)
    full_env.update(env or {})
    try:
        return subprocess.run([sys.executable, "-c", code], capture_output=True,
                              text=True, timeout=timeout, env=full_env)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the interpreter hung:\n{e.stdout}\n{e.stderr}")


@pytest.fixture(scope="module")
def throwing_new(tmp_path_factory):
    """A preload whose operator new fails on demand (oqe_test_fail_new(1))."""
    if SANITIZED:
        pytest.skip("the sanitizer runtime owns operator new")
    cxx = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if cxx is None:
        pytest.skip("no C++ compiler to build the allocation-failure preload")
    lib = tmp_path_factory.mktemp("throwing_new") / "libthrowing_new.so"
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    res = subprocess.run([cxx, "-std=c++20", "-O1", "-shared", "-fPIC",
                          str(NATIVE / "throwing_new.cpp"), "-o", str(lib)],
                         capture_output=True, text=True, env=env)
    assert res.returncode == 0, res.stderr
    return {"LD_PRELOAD": str(lib)}


FAIL_NEW = """
    import ctypes
    fail_new = ctypes.CDLL(None).oqe_test_fail_new

    def out_of_memory(fn, *args, **kwargs):
        fail_new(1)
        try:
            fn(*args, **kwargs)
        except BaseException as e:
            return type(e).__name__
        finally:
            fail_new(0)
        return "returned"
"""


def test_binding_message_without_memory_is_memory_error(throwing_new):
    # The missing-argument message is the one binding message built in C++.
    result = run_python((FAIL_NEW, """
        import numpy as np
        import orvane_quantum_engine as m
        print(out_of_memory(m.order_parameter))
        print(out_of_memory(m.score_function_gradient_native, rewards=1))
        try:
            m.order_parameter()
        except TypeError as e:
            print(e)
        print(m.order_parameter(theta=np.zeros(2)))
        """), env=throwing_new)
    assert result.stdout.splitlines() == [
        "MemoryError",
        "MemoryError",
        "order_parameter() missing 1 required positional argument: 'theta'",
        "1.0",
    ], result.stderr


def test_note_without_memory_releases_the_conversion_error(throwing_new):
    result = run_python((FAIL_NEW, """
        import gc, weakref
        import numpy as np
        import orvane_quantum_engine as m

        class Boom(Exception):
            pass

        raised = []

        class Bad:
            def __float__(self):
                e = Boom()
                raised.append(weakref.ref(e))
                raise e

        args = dict(theta0=np.zeros(2), omega=np.zeros(2), coupling=np.zeros((2, 2)),
                    n_steps=1)
        m.kuramoto_euler_trajectory(dt=0.1, **args)  # NumPy is loaded before the failure
        print(out_of_memory(m.kuramoto_euler_trajectory, dt=Bad(), **args))
        gc.collect()
        print(raised[0]() is None)
        try:
            m.kuramoto_euler_trajectory(dt=Bad(), **args)
        except Boom as e:
            print(e.__notes__)
        """), env=throwing_new)
    assert result.stdout.splitlines() == [
        "MemoryError", "True", "[\"while processing 'dt'\"]"], result.stderr


def test_a_throwing_initialiser_leaves_the_guard_free_for_the_next_call(throwing_new):
    # NumPy's absence makes the load word its failure, and that allocation
    # fails: the initialiser throws out of the one-time guard.
    result = run_python((FAIL_NEW, """
        import sys
        import orvane_quantum_engine as m
        sys.modules["numpy"] = None
        print(out_of_memory(m.order_parameter, [1.0]))
        try:
            m.order_parameter([1.0])
        except BaseException as e:
            print(type(e).__name__, str(e).startswith("Failed to access NumPy array API capsule"))
        del sys.modules["numpy"]
        import numpy as np
        print(m.order_parameter(np.zeros(3)))
        """), env=throwing_new)
    assert result.stdout.splitlines() == ["MemoryError", "PanicException True", "1.0"], result.stderr


# ------------------------------------------- exceptions during the first load

HOOK = """
    import os, signal, sys
    import orvane_quantum_engine as m

    class Timeout(Exception):
        pass

    def on_alarm(signum, frame):
        raise Timeout("alarm")

    signal.signal(signal.SIGALRM, on_alarm)
    signal.signal(signal.SIGINT, signal.default_int_handler)

    class Interrupting:
        # Interrupts the first import of NumPy, once, from inside the import.
        def find_spec(self, name, path=None, target=None):
            if name != "numpy":
                return None
            sys.meta_path.remove(self)
            {interrupt}
            return None

    sys.meta_path.insert(0, Interrupting())
    try:
        m.order_parameter([1.0])  # the first array argument loads NumPy
    except BaseException as e:
        print(type(e).__name__, e, getattr(e, "__notes__", None))
    print("numpy" in sys.modules)
    import numpy as np
    print(m.order_parameter(np.zeros(3)))
"""


@pytest.mark.parametrize(
    "interrupt, first_line",
    [
        ("raise KeyboardInterrupt('stop')", "KeyboardInterrupt stop None"),
        ("os.kill(os.getpid(), signal.SIGINT)", "KeyboardInterrupt  None"),
        ("os.kill(os.getpid(), signal.SIGALRM)", "Timeout alarm None"),
    ],
    ids=["raised", "ctrl-c", "alarm"],
)
def test_a_signal_during_the_first_load_keeps_its_exception_and_the_next_call_loads(
        interrupt, first_line):
    result = run_python(HOOK.replace("{interrupt}", interrupt))
    assert result.stdout.splitlines() == [first_line, "False", "1.0"], result.stderr
    assert "internal failure" not in result.stderr


def test_a_fork_during_another_threads_load_leaves_the_child_a_fresh_guard():
    result = run_python("""
        import os, threading, time, warnings
        import numpy as np
        import numpy.lib
        import orvane_quantum_engine as m

        warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads
        entered, release = threading.Event(), threading.Event()
        real = numpy.lib.NumpyVersion

        def version(text):
            # Holds the blocker thread inside the one-time load.
            if threading.current_thread() is blocker:
                entered.set()
                release.wait()
            return real(text)

        numpy.lib.NumpyVersion = version
        blocker = threading.Thread(target=m.order_parameter, args=(np.zeros(2),))
        blocker.start()
        entered.wait()
        pid = os.fork()
        if pid == 0:
            try:
                os._exit(0 if m.order_parameter(np.zeros(2)) == 1.0 else 3)
            except BaseException:
                os._exit(4)
        release.set()
        blocker.join()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                print("child", os.waitstatus_to_exitcode(status))
                break
            time.sleep(0.05)
        else:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            print("child hung")
        print(m.order_parameter(np.zeros(2)))
        """)
    assert result.stdout.splitlines() == ["child 0", "1.0"], result.stderr

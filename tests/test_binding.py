"""The calling convention every function follows: module start-up, binding,
conversion errors with their notes, result arrays and internal failures."""

import inspect
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from conftest import misaligned

THETA = np.array([0.1, 0.5, 1.0])


def call_error(fn, *args, **kwargs):
    with pytest.raises(BaseException) as info:
        fn(*args, **kwargs)
    return info.value


# ---------------------------------------------------------------- module


def test_module_attributes_are_functions_and_all():
    assert oqe.__doc__ == ""
    standard = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__",
                "__all__", "__dict__", "__builtins__", "__cached__"}
    extra = {k for k in vars(oqe)} - standard - set(oqe.__all__)
    assert extra == set()
    assert len(oqe.__all__) == len(set(oqe.__all__))
    for name in oqe.__all__:
        fn = getattr(oqe, name)
        assert type(fn).__name__ == "builtin_function_or_method"
        assert fn.__self__ is oqe
        assert fn.__module__ == "orvane_quantum_engine"
        assert fn.__name__ == name


def test_every_function_has_a_signature_from_its_docstring():
    for name in oqe.__all__:
        fn = getattr(oqe, name)
        sig = inspect.signature(fn)
        assert fn.__text_signature__ == str(sig)
        for p in sig.parameters.values():
            assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD


def test_order_parameter_text_signature():
    assert oqe.order_parameter.__text_signature__ == "(theta)"
    assert oqe.order_parameter.__doc__.startswith("Compute Kuramoto order parameter R")


def test_module_imports_again_in_a_fresh_interpreter():
    code = "import orvane_quantum_engine as m; print(len(m.__all__))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert int(out.stdout) == len(oqe.__all__)


# ---------------------------------------------------------------- binding


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "order_parameter() missing 1 required positional argument: 'theta'"),
        ((THETA, THETA), {}, "order_parameter() takes 1 positional arguments but 2 were given"),
        ((), {"phi": THETA}, "order_parameter() got an unexpected keyword argument 'phi'"),
        ((THETA,), {"theta": THETA}, "order_parameter() got multiple values for argument 'theta'"),
    ],
)
def test_binding_errors(args, kwargs, message):
    err = call_error(oqe.order_parameter, *args, **kwargs)
    assert type(err) is TypeError
    assert str(err) == message
    assert not getattr(err, "__notes__", None)


def test_binding_checks_positional_count_before_keywords():
    err = call_error(oqe.order_parameter, THETA, THETA, bogus=1)
    assert "takes 1 positional arguments but 2 were given" in str(err)


def test_keyword_argument_binds_by_name():
    assert oqe.order_parameter(theta=THETA) == oqe.order_parameter(THETA)
    # A keyword that is equal but not the interned object still binds.
    key = "".join(["th", "eta"])
    assert oqe.order_parameter(**{key: THETA}) == oqe.order_parameter(THETA)


def test_binding_error_precedes_conversion():
    err = call_error(oqe.order_parameter, [1.0], phi=2)
    assert str(err) == "order_parameter() got an unexpected keyword argument 'phi'"


# ------------------------------------------------------------- conversion


@pytest.mark.parametrize(
    "value, message",
    [
        ([1.0, 2.0], "'list' object is not an instance of 'ndarray'"),
        (None, "'None' is not an instance of 'ndarray'"),
        (np.zeros(3, np.float32), "'ndarray' object is not an instance of 'ndarray'"),
        (np.zeros(3, np.int64), "'ndarray' object is not an instance of 'ndarray'"),
        (np.zeros((3, 1)), "'ndarray' object is not an instance of 'ndarray'"),
        (np.float64(1.0), "'float64' object is not an instance of 'ndarray'"),
        (np.zeros(3, ">f8"), "'ndarray' object is not an instance of 'ndarray'"),
        ("abc", "'str' object is not an instance of 'ndarray'"),
    ],
)
def test_array_conversion_errors_carry_the_note(value, message):
    err = call_error(oqe.order_parameter, value)
    assert type(err) is TypeError
    assert str(err) == message
    assert err.__notes__ == ["while processing 'theta'"]


def test_array_subclass_and_equivalent_dtype_are_accepted():
    class Sub(np.ndarray):
        pass

    sub = THETA.copy().view(Sub)
    assert oqe.order_parameter(sub) == oqe.order_parameter(THETA)
    assert oqe.order_parameter(THETA.astype("=f8")) == oqe.order_parameter(THETA)


def test_nothing_is_cast_or_copied():
    a = THETA.copy()
    a.flags.writeable = False
    before = a.copy()
    oqe.order_parameter_hessian(a)
    assert np.array_equal(a, before)


@pytest.mark.parametrize(
    "view",
    [np.arange(6.0)[::2], np.arange(4.0)[::-1], misaligned([0.1, 0.2, 0.3])],
    ids=["strided", "reversed", "misaligned"],
)
def test_non_contiguous_arrays_are_refused_by_the_validator(view):
    err = call_error(oqe.order_parameter, view)
    assert type(err) is ValueError
    assert str(err) == "theta must be a C-contiguous NumPy array"


@pytest.mark.parametrize(
    "view",
    [np.arange(6.0)[::4][:1], np.zeros(0)[::2], misaligned([])],
    ids=["one-element strided", "empty strided", "empty misaligned"],
)
def test_one_element_or_empty_views_pass_contiguity(view):
    oqe.order_parameter_gradient(view)


# ---------------------------------------------------------------- results


def test_result_arrays_own_nothing_and_have_a_buffer_owner():
    out = oqe.order_parameter_hessian(THETA)
    assert out.dtype == np.float64 and out.shape == (3, 3)
    assert out.flags.writeable and out.flags.c_contiguous and not out.flags.owndata
    assert type(out.base).__name__ == "BufferOwner"
    assert not np.shares_memory(out, THETA)
    out[0, 0] = 42.0  # writeable and ours


def test_the_array_is_the_only_holder_of_its_owner():
    out = oqe.order_parameter_gradient(THETA)
    owner = out.base
    alone = object()
    # Besides this local name only the array holds the owner, so the owner
    # (and its buffer) goes when the array goes.
    assert sys.getrefcount(owner) == sys.getrefcount(alone) + 1


def test_input_reference_counts_are_unchanged():
    a = THETA.copy()
    before = sys.getrefcount(a)
    for fn in (oqe.order_parameter, oqe.order_parameter_hessian, oqe.mean_phase_gradient):
        for _ in range(100):
            fn(a)
        with pytest.raises(TypeError):
            fn(a, a)
    assert sys.getrefcount(a) == before


# ------------------------------------------------------- internal failures


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=120)


def test_missing_numpy_is_an_internal_failure_raised_as_panic_exception():
    result = run_python(
        """
        import sys
        import orvane_quantum_engine as m
        sys.modules["numpy"] = None
        try:
            m.order_parameter([1.0])
        except Exception:
            print("caught as Exception")
        except BaseException as e:
            t = type(e)
            print(t.__name__, t.__module__, t.__mro__[1].__name__)
            print(e.args[0])
        """
    )
    lines = result.stdout.splitlines()
    assert lines[0] == "PanicException orvane_quantum_engine BaseException"
    assert lines[1].startswith("Failed to access NumPy array API capsule")
    assert "internal failure in thread 'main'" in result.stderr
    assert "Failed to access NumPy array API capsule" in result.stderr
    assert "ORVANE_QUANTUM_ENGINE_BACKTRACE" in result.stderr


def test_numpy_loads_lazily_on_first_array_use():
    result = run_python(
        """
        import sys
        import orvane_quantum_engine as m
        print("numpy" in sys.modules)
        import numpy as np
        print(m.order_parameter(np.zeros(2)))
        """
    )
    assert result.stdout.split() == ["False", "1.0"], result.stderr


def test_threads_initialising_numpy_concurrently_do_not_deadlock():
    result = run_python(
        """
        import threading
        import numpy as np
        import orvane_quantum_engine as m
        a = np.linspace(0, 1, 5)
        out = []
        def work():
            for _ in range(200):
                out.append(m.order_parameter(a))
        ts = [threading.Thread(target=work) for _ in range(8)]
        [t.start() for t in ts]
        [t.join() for t in ts]
        print(len(set(out)), len(out))
        """
    )
    assert result.stdout.split() == ["1", "1600"], result.stderr

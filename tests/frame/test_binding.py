"""The calling convention every function follows: module start-up, binding,
conversion errors with their notes, result arrays and internal failures."""

import decimal
import os
import shutil
import subprocess
import sys
import sysconfig
import textwrap
import warnings
from pathlib import Path

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.arrays import misaligned

THETA = np.array([0.1, 0.5, 1.0])
SRC = Path(__file__).resolve().parents[2] / "src"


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
    out = oqe.order_parameter_gradient(view)
    assert out.dtype == np.float64 and np.array_equal(out, np.zeros(view.size))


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


def test_a_name_without_declaration_fails_the_import(tmp_path):
    # The frame built without any module file: the registration order names
    # functions that nothing declares, which no shipped build can do.
    cxx = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if cxx is None:
        pytest.skip("no C++ compiler to build the bare frame")
    if np.lib.NumpyVersion(np.__version__) < "2.0.0":
        pytest.skip("the frame compiles against NumPy >= 2 headers")
    frame = sorted((SRC / "frame").glob("*.cpp"))
    target = tmp_path / ("orvane_quantum_engine" + sysconfig.get_config_var("EXT_SUFFIX"))
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    built = subprocess.run([cxx, "-std=c++20", "-O0", "-shared", "-fPIC", f"-I{SRC}",
                            f"-I{sysconfig.get_paths()['include']}", f"-I{np.get_include()}",
                            *map(str, frame), "-o", str(target)], capture_output=True, text=True, env=env)
    assert built.returncode == 0, built.stderr
    result = run_python(
        f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import orvane_quantum_engine
        except BaseException as e:
            print(type(e).__name__, e.args[0])
        """
    )
    assert result.stdout.splitlines() == [f"PanicException function {oqe.__all__[0]} is not declared"], result.stderr
    assert "internal failure in thread 'main'" in result.stderr


# ----------------------------------------- every parameter kind, end to end

K = np.zeros((2, 2))
PHASES = np.array([0.1, 0.2])
DOC = '{"format": "program_ad_effect_ir.v1"}'


class Floaty:
    def __float__(self):
        return 0.25


class Indexy:
    def __index__(self):
        return 3


def euler(**overrides):
    args = dict(theta0=PHASES, omega=PHASES, coupling=K, dt=0.01, n_steps=2)
    args.update(overrides)
    return oqe.kuramoto_euler_trajectory(**args)


@pytest.mark.parametrize(
    "overrides, error, message, param",
    [
        ({"dt": "0.1"}, TypeError, "must be real number, not str", "dt"),
        ({"dt": None}, TypeError, "must be real number, not NoneType", "dt"),
        ({"n_steps": 2**63}, OverflowError, None, "n_steps"),
        ({"n_steps": 2.0}, TypeError, "'float' object cannot be interpreted as an integer", "n_steps"),
        ({"n_steps": "2"}, TypeError, None, "n_steps"),
    ],
)
def test_scalar_conversion_errors_keep_the_host_error_and_gain_the_note(overrides, error, message, param):
    err = call_error(euler, **overrides)
    assert type(err) is error
    if message is not None:
        assert str(err) == message
    assert err.__notes__ == [f"while processing '{param}'"]


def test_signed_parameter_takes_negative_values_to_validation():
    err = call_error(euler, n_steps=-1)
    assert type(err) is ValueError and not getattr(err, "__notes__", None)


@pytest.mark.parametrize(
    "value, error, message",
    [
        (-1, OverflowError, "can't convert negative int to unsigned"),
        (2**64, OverflowError, None),
        (2.0, TypeError, "'float' object cannot be interpreted as an integer"),
        (None, TypeError, None),
    ],
)
def test_unsigned_conversion_errors(value, error, message):
    err = call_error(oqe.magnetisation_labels, value)
    assert type(err) is error
    if message is not None:
        assert str(err) == message
    assert err.__notes__ == ["while processing 'n'"]


def test_unsigned_conversion_accepts_index_objects():
    assert np.array_equal(oqe.magnetisation_labels(Indexy()), oqe.magnetisation_labels(3))


def test_scalar_conversions_accept_the_host_protocols():
    reference = euler(dt=0.25, n_steps=3)
    assert np.array_equal(euler(dt=Floaty(), n_steps=Indexy()), reference)
    assert np.array_equal(euler(dt=np.float64(0.25), n_steps=np.int64(3)), reference)
    assert euler(n_steps=True).shape == (2, 2)  # bool is an int
    assert euler(dt=1).shape == (3, 2)  # an int is accepted as a float


def test_arguments_convert_in_signature_order():
    err = call_error(euler, theta0=None, dt="x")
    assert err.__notes__ == ["while processing 'theta0'"]


def test_the_same_array_may_be_passed_to_two_parameters():
    assert np.array_equal(euler(theta0=PHASES, omega=PHASES), euler(theta0=PHASES.copy()))


@pytest.mark.parametrize(
    "value, error, message",
    [
        (-1, OverflowError, "out of range integral type conversion attempted"),
        (256, OverflowError, "out of range integral type conversion attempted"),
        (2**70, OverflowError, None),
        (1.0, TypeError, None),
    ],
)
def test_small_unsigned_conversion(value, error, message):
    err = call_error(oqe.parity_filter_mask, np.zeros(2, np.uint64), value)
    assert type(err) is error
    if message is not None:
        assert str(err) == message
    assert err.__notes__ == ["while processing 'expected_parity'"]


def test_small_unsigned_accepts_its_full_range():
    # 255 converts (and is then refused by validation, not by conversion).
    bits = np.array([0, 1, 3], np.uint64)
    err = call_error(oqe.parity_filter_mask, bits, 255)
    assert type(err) is ValueError and not getattr(err, "__notes__", None)
    assert oqe.parity_filter_mask(bits, 0).tolist() == [True, False, True]


@pytest.mark.parametrize(
    "value, error, message",
    [
        (1, TypeError, "'int' object is not an instance of 'str'"),
        (None, TypeError, "'None' is not an instance of 'str'"),
        (b"{}", TypeError, "'bytes' object is not an instance of 'str'"),
        ("\ud800", UnicodeEncodeError, None),
    ],
)
def test_text_conversion_errors(value, error, message):
    err = call_error(oqe.program_ad_effect_ir_metadata_summary, value)
    assert type(err) is error
    if message is not None:
        assert str(err) == message
    assert err.__notes__ == ["while processing 'serialization'"]


def test_text_subclass_is_accepted():
    class Text(str):
        pass

    with pytest.raises(ValueError) as plain:
        oqe.program_ad_effect_ir_metadata_summary(DOC)
    with pytest.raises(ValueError) as sub:
        oqe.program_ad_effect_ir_metadata_summary(Text(DOC))
    assert str(plain.value) == str(sub.value)


def generator():
    yield 1.0


@pytest.mark.parametrize(
    "value, error, message",
    [
        ("1.0", TypeError, "Can't extract `str` to `Vec`"),
        (generator(), TypeError, "'generator' object is not an instance of 'Sequence'"),
        ({1.0: 2.0}, TypeError, "'dict' object is not an instance of 'Sequence'"),
        (None, TypeError, "'None' is not an instance of 'Sequence'"),
        ([1.0, "x"], TypeError, "must be real number, not str"),
    ],
)
def test_float_sequence_conversion_errors(value, error, message):
    err = call_error(oqe.program_ad_effect_ir_interpret_forward, DOC, value)
    assert type(err) is error
    assert str(err) == message
    assert err.__notes__ == ["while processing 'inputs'"]


@pytest.mark.parametrize("inputs", [[], (), range(0), np.zeros(0)])
def test_float_sequence_accepts_any_sequence(inputs):
    # The document is refused after conversion: conversion itself passed.
    with pytest.raises(ValueError):
        oqe.program_ad_effect_ir_interpret_forward(DOC, inputs)


class Numeric:
    """A number whose conversion empties the list being converted."""

    def __init__(self, value, target):
        self.value, self.target = value, target

    def __float__(self):
        self.target.clear()
        return self.value


class IntList(list):
    pass


@pytest.mark.parametrize("make", [list, tuple, IntList, lambda v: np.array(v, dtype=object)])
def test_sequences_convert_in_order_whatever_their_type(make):
    values = [3.25, -1.5, 1e300, float("nan"), 7, True]
    assert oqe.quantise_q_format(make(values), 2, 63) == oqe.quantise_q_format(iter_list(values), 2, 63)
    assert oqe.quantise_q_format(make(values), 2, 63)[:3] == [13, -6, 2**62 - 1]


def iter_list(values):
    return [v for v in values]


def test_a_list_changed_during_conversion_is_read_like_its_iterator():
    target = []
    target.extend([Numeric(0.5, target), 2.0, 3.0])
    # The first conversion empties the list; iteration then stops, as a
    # list iterator would, without reading freed items.
    assert oqe.quantise_q_format(target, 0, 8) == [1]
    assert target == []


class Rewriting:
    """An index whose conversion first rewrites an array already converted."""

    def __init__(self, value, rewrite):
        self.value, self.rewrite = value, rewrite

    def __index__(self):
        self.rewrite()
        return self.value


def retype(a, dtype):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        a.dtype = dtype


def reshape(a, shape):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        a.shape = shape


@pytest.mark.parametrize(
    "make, rewrite, call, k",
    [
        # uint64 read as uint8: eight times as many elements over the same bytes
        (lambda: np.arange(4096, dtype=np.uint64), lambda a: retype(a, np.uint8),
         lambda a, k: (oqe.parity_filter_mask(a, k),), 1),
        # (T, 8) flattened: a second dimension that no longer exists
        (lambda: np.linspace(0.0, 1.0, 512).reshape(64, 8), lambda a: reshape(a, (-1,)),
         lambda a, k: oqe.dla_protected_trajectory_metrics(a, k, 1, 0), 3),
    ],
    ids=["dtype", "ndim"],
)
def test_an_array_changed_by_a_later_conversion_is_read_as_converted(make, rewrite, call, k):
    # The layout that conversion checked is the one the call reads, whatever
    # a later argument's conversion does to the array object.
    array = make()
    expected = call(make(), k)
    layout = (array.dtype, array.shape)
    got = call(array, Rewriting(k, lambda: rewrite(array)))
    assert (array.dtype, array.shape) != layout
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert np.array_equal(g, e)


def test_text_is_converted_before_the_sequence():
    err = call_error(oqe.program_ad_effect_ir_interpret_forward, 1, "x")
    assert err.__notes__ == ["while processing 'serialization'"]


def test_binding_with_optional_parameters():
    fn = oqe.score_function_gradient_native
    err = call_error(fn, *range(6))
    assert str(err) == ("score_function_gradient_native() takes from 3 to 5 positional "
                        "arguments but 6 were given")
    err = call_error(fn)
    assert str(err) == ("score_function_gradient_native() missing 3 required positional "
                        "arguments: 'rewards', 'score_vectors', and 'trainable'")
    err = call_error(fn, rewards=1)
    assert str(err) == ("score_function_gradient_native() missing 2 required positional "
                        "arguments: 'score_vectors' and 'trainable'")
    err = call_error(fn, 1, 2, 3, baseline=0.0, confidence_z=1.0, bogus=2)
    assert str(err) == "score_function_gradient_native() got an unexpected keyword argument 'bogus'"


def test_defaults_are_the_values_written_in_the_signature():
    rewards = np.array([1.0, 2.0, 4.0])
    scores = np.array([[1.0, 0.5], [0.2, -1.0], [0.3, 0.7]])
    mask = np.array([True, True])
    fn = oqe.score_function_gradient_native
    omitted = fn(rewards, scores, mask)
    written = fn(rewards, scores, mask, baseline=0.0, confidence_z=1.959963984540054)
    for a, b in zip(omitted, written, strict=True):
        assert np.array_equal(a, b)
    assert not np.array_equal(fn(rewards, scores, mask, baseline=0.5)[0], omitted[0])
    assert not np.array_equal(fn(rewards, scores, mask, confidence_z=1.0)[3], omitted[3])

    # symmetry_tolerance=1e-12: an asymmetry of exactly 1e-12 passes, the
    # next double above it does not.
    tensor = np.zeros((1, 2, 2))
    tensor[0, 0, 1] = 1e-12
    assert oqe.phase_qnode_vector_hessian_tensor_native(tensor)[0, 0, 1] == 5e-13
    tensor[0, 0, 1] = np.nextafter(1e-12, 1.0)
    with pytest.raises(ValueError, match="is not symmetric"):
        oqe.phase_qnode_vector_hessian_tensor_native(tensor)


def test_the_no_argument_function_refuses_any_argument():
    fn = oqe.phase_qnode_complex_derivative_contract_native
    first, second = fn(), fn()
    assert first == second and first is not second  # a new object per call
    name = "orvane_quantum_engine.phase_qnode_complex_derivative_contract_native"
    assert str(call_error(fn, 1)) == f"{name}() takes no arguments (1 given)"
    assert str(call_error(fn, x=1)) == f"{name}() takes no keyword arguments"


# ------------------------------------------------------ numbers in messages


def positional(x):
    """Python's own shortest round-trip digits (repr), written out without an
    exponent."""
    return format(decimal.Decimal(repr(x)).normalize(), "f")


@pytest.mark.parametrize("x", [1e16, 1e22, 1e23, 2.0**53, 2.0**53 + 2, 2.0**70, 1.2345678901234568e20,
                               1e300, sys.float_info.max, 5e-324, 2.2250738585072014e-308, 1e-12,
                               0.1, 1 / 3, 2.5])
def test_numbers_in_messages_are_the_shortest_round_trip_digits(x):
    with pytest.raises(ValueError) as info:
        oqe.build_knm(3, -x, 1.0)
    assert str(info.value) == f"k_base must be positive and finite, got -{positional(x)}"
    if x > 1:
        with pytest.raises(ValueError) as info:
            oqe.feedback_policy_batch(np.array([0.5]), x, 0.1, 1.0, 2.0)
        assert str(info.value) == f"target_r must be in [0, 1], got {positional(x)}"


def test_shortest_digits_of_the_largest_doubles():
    with pytest.raises(ValueError) as info:
        oqe.build_knm(3, -sys.float_info.max, 1.0)
    assert str(info.value).endswith("got -17976931348623157" + "0" * 292)
    with pytest.raises(ValueError) as info:
        oqe.build_knm(3, -1e23, 1.0)
    assert str(info.value).endswith("got -100000000000000000000000")


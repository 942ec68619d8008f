"""The text-signature reader: at run time through a native driver, at
compile time through OQE_FUNCTION declarations that must or must not
compile, and through a registered function's keyword table."""

import inspect
import os
import shutil
import subprocess
import sysconfig
from pathlib import Path

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support import native_probe

NATIVE = Path(__file__).resolve().parent / "native"
SRC = Path(__file__).resolve().parents[2] / "src"


@pytest.fixture(scope="module")
def reader(tmp_path_factory):
    exe = native_probe.build(tmp_path_factory.mktemp("signature"), NATIVE / "signature_driver.cpp", [])
    return lambda sig: native_probe.run(exe, sig).stdout.splitlines()


MANY = "(" + ", ".join(f"p{i}" for i in range(25)) + ")"


@pytest.mark.parametrize(
    "signature, lines",
    [
        ("()", ["required 0"]),
        ("(theta)", ["required 1", "theta"]),
        ("(a, sep=', ')", ["required 1", "a", "sep|', '"]),
        ('(a, sep=", ", b=1.5)', ["required 1", "a", 'sep|", "', "b|1.5"]),
        ("(a='x=y,z', b=None)", ["required 0", "a|'x=y,z'", "b|None"]),
        ('(a="it\'s, fine")', ["required 0", 'a|"it\'s, fine"']),
        (MANY[:-6] + ")", ["required 24", *(f"p{i}" for i in range(24))]),
        ("a, b", ["refused: text signature a, b is not parenthesised"]),
        ("(a, a)", ["refused: text signature (a, a) repeats a parameter name"]),
        ("(a, sep=', ', sep=1)", ["refused: text signature (a, sep=', ', sep=1) repeats a parameter name"]),
        ("(a, b=1, c)", ["refused: text signature (a, b=1, c) has a required parameter after a default"]),
        ("(a, b=')", ["refused: text signature (a, b=') has an unterminated quote"]),
        ("(a,)", ["refused: text signature (a,) has an empty parameter"]),
        ("(a, , b)", ["refused: text signature (a, , b) has an empty parameter"]),
        ("(a b)", ["refused: text signature (a b) has a parameter name that is not an identifier"]),
        ("(1a)", ["refused: text signature (1a) has a parameter name that is not an identifier"]),
        ("(a=)", ["refused: text signature (a=) has an empty default"]),
        (MANY, [f"refused: text signature {MANY} has more than 24 parameters"]),
    ],
)
def test_runtime_reader(reader, signature, lines):
    assert reader(signature) == lines


# ------------------------------------------------------------ compile time


DECLARATIONS = [
    # wrapper arity, text signature, what the compiler's error names (None: compiles)
    (2, "(a, b)", None),
    (2, "(a, sep=', ')", None),
    (24, MANY[:-6] + ")", None),
    (2, "(a, a)", "duplicate_parameter_name"),
    (25, MANY, "too_many_parameters"),
    (3, "(a, sep=', ')", "disagree on the parameter count"),
    (1, "(a, b)", "disagree on the parameter count"),
    (2, "(a=1, b)", "required_after_default"),
    (1, "(a=')", "unterminated_quote"),
]


@pytest.fixture(scope="module")
def compiled(tmp_path_factory):
    """Compiles one OQE_FUNCTION declaration per row, all at once; maps each
    row to the compiler's exit code and diagnostics."""
    cxx = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if cxx is None:
        pytest.skip("no C++ compiler for the declaration checks")
    if np.lib.NumpyVersion(np.__version__).major < 2:
        pytest.skip("the frame compiles against NumPy 2 headers only")
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    tmp = tmp_path_factory.mktemp("declarations")
    running = {}
    for i, (params, signature, _) in enumerate(DECLARATIONS):
        args = ", ".join(f"double p{k}" for k in range(params))
        body = " + ".join(f"p{k}" for k in range(params))
        source = tmp / f"declaration{i}.cpp"
        source.write_text(
            '#include "frame/binding.hpp"\n'
            f"static double wrapper({args}) {{ return {body}; }}\n"
            f'OQE_FUNCTION(probe, "{signature}", wrapper, "");\n')
        running[params, signature] = subprocess.Popen(
            [cxx, "-std=c++20", "-fsyntax-only", f"-I{SRC}", f"-I{sysconfig.get_path('include')}",
             f"-I{np.get_include()}", str(source)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    results = {}
    for key, p in running.items():
        _, diagnostics = p.communicate()
        results[key] = p.returncode, diagnostics
    return results


@pytest.mark.parametrize("params, signature, reason", DECLARATIONS)
def test_declarations_are_checked_at_compile_time(compiled, params, signature, reason):
    code, diagnostics = compiled[params, signature]
    if reason is None:
        assert code == 0, diagnostics
    else:
        assert code != 0 and reason in diagnostics, diagnostics


# ------------------------------------------------------ through a function


def test_every_parameter_binds_by_its_signature_name():
    # All parameters passed by keyword: binding accepts exactly the names of
    # the text signature, and conversion then fails on the first one.
    for name in oqe.__all__:
        fn = getattr(oqe, name)
        names = list(inspect.signature(fn).parameters)
        if not names:
            continue
        with pytest.raises(TypeError) as info:
            fn(**{n: object() for n in names})
        assert info.value.__notes__ == [f"while processing '{names[0]}'"], name
        with pytest.raises(TypeError) as info:
            fn(*[object()] * len(names))
        assert info.value.__notes__ == [f"while processing '{names[0]}'"], name

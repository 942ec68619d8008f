"""The complex-matrix helpers, which have no Python entry, and the operator
kernels under both parallel policies, run natively without Python."""

import math

import pytest

from support import native_probe

SOURCES = ["quantum/complex_utils.cpp", "quantum/otoc.cpp", "quantum/dla_closure.cpp",
           "core/thread_pool.cpp", "core/validation.cpp"]


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    return native_probe.build(tmp_path_factory.mktemp("operators"), "operator_driver.cpp", SOURCES)


@pytest.fixture(scope="module")
def helpers(driver):
    lines = native_probe.run(driver, "helpers").stdout.splitlines()
    return {name: rest for name, *rest in map(str.split, lines)}


def floats(words):
    return [float.fromhex(w) for w in words]


def test_cmat_from_flat_is_row_major(helpers):
    rows, cols, *vals = helpers["cmat_from_flat"]
    assert (rows, cols) == ("2", "2")
    assert floats(vals) == [1, 5, 2, 6, 3, 7, 4, 8]
    assert helpers["cmat_from_flat_empty"] == ["0", "0"]


@pytest.mark.parametrize("case", ["cmat_from_flat_short_im", "cmat_from_flat_overflow",
                                  "cvec_from_parts_short_im"])
def test_contract_violations_are_internal_failures(helpers, case):
    assert helpers[case] == ["panic"]


def test_cvec_from_parts_takes_the_length_of_re(helpers):
    n, *vals = helpers["cvec_from_parts"]
    assert n == "3"
    got = floats(vals)
    assert got == [1, -1, 2, -0.0, 3, 0.0]
    assert [math.copysign(1, v) for v in got[3::2]] == [-1, 1]


def test_conj_transpose_flips_only_the_sign_bits(helpers):
    rows, cols, *vals = helpers["conj_transpose"]
    assert (rows, cols) == ("3", "2")
    got = floats(vals)
    # A = [[1, 2-0i, 3+i], [4-2i, 5, 6+0.5i]]
    assert got == [1, 0, 4, 2, 2, 0, 5, 0, 3, -1, 6, -0.5]
    assert [math.copysign(1, v) for v in got[1::2]] == [-1, 1, 1, -1, -1, -1]


def test_hs_inner_real(helpers):
    identity, zeros, one_by_one, expected, empty = floats(helpers["hs_inner_real"])
    assert identity == 1.0
    assert zeros == 0.0 and math.copysign(1, zeros) == 1
    assert one_by_one == expected  # a.im·b.im + a.re·b.re, exactly
    assert math.isnan(empty)


def test_parallel_kernels_match_their_sequential_runs(driver):
    lines = native_probe.run(driver, "policies",
                             env={"ORVANE_QUANTUM_ENGINE_NUM_THREADS": "4"}).stdout.splitlines()
    assert lines[0] == "threads 4"
    results = {name: rest for name, *rest in map(str.split, lines[1:])}
    assert results["otoc_from_eigendecomp"] == ["identical", "4001"]
    verdict, count = results["dla_dimension"]
    assert verdict == "identical" and int(count) > 3

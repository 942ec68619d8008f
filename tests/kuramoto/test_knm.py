"""The K_nm coupling-matrix builder."""

import math
import os

import numpy as np
import pytest

import orvane_quantum_engine as oqe

ANCHORS = {(0, 1): 0.302, (1, 2): 0.201, (2, 3): 0.252, (3, 4): 0.154}
FLOORS = {(4, 6): 0.15, (0, 15): 0.05}


def reference(n, k_base, alpha):
    """The decayed couplings, then the anchors and floors where n covers
    their pair, on both orders."""
    k = [[math.exp(abs(float(i) - float(j)) * -alpha) * k_base for j in range(n)]
         for i in range(n)]
    for (i, j), v in ANCHORS.items():
        if j < n:
            k[i][j] = k[j][i] = v
    for (i, j), v in FLOORS.items():
        if j < n:
            k[i][j] = k[j][i] = max(k[i][j], v)
    return k


@pytest.mark.parametrize("n", [1, 2, 3, 5, 6, 7, 15, 16, 20])
@pytest.mark.parametrize("k_base, alpha", [(1.0, 1.0), (2.0, 0.01), (0.7, 10.0), (3.5, 0.3)])
def test_bit_exact_against_the_written_out_arithmetic(n, k_base, alpha):
    k = oqe.build_knm(n, k_base, alpha)
    assert k.shape == (n, n) and k.dtype == np.float64 and k.flags.c_contiguous
    assert k.tolist() == reference(n, k_base, alpha)
    assert np.array_equal(k, k.T)
    assert np.all(np.diag(k) == k_base)


def test_single_oscillator():
    assert oqe.build_knm(1, 2.5, 0.3).tolist() == [[2.5]]


def test_anchor_replaces_the_decayed_coupling():
    assert oqe.build_knm(2, 1.0, 1.0).tolist() == [[1.0, 0.302], [0.302, 1.0]]


@pytest.mark.parametrize("n", [5, 6])
def test_anchors_without_floors(n):
    k = oqe.build_knm(n, 1.0, 10.0)
    assert [k[i, i + 1] for i in range(4)] == [0.302, 0.201, 0.252, 0.154]
    assert k[4, n - 1] < 1e-4 or n == 5


def test_floors_raise_tiny_couplings():
    k = oqe.build_knm(16, 1.0, 10.0)
    assert k[0, 15] == k[15, 0] == 0.05
    assert k[4, 6] == k[6, 4] == 0.15
    assert oqe.build_knm(7, 1.0, 10.0)[4, 6] == 0.15
    assert oqe.build_knm(15, 1.0, 10.0)[0, 14] == math.exp(-140.0)


def test_floors_keep_larger_decayed_values():
    k = oqe.build_knm(16, 2.0, 0.01)
    assert k[4, 6] == math.exp(2.0 * -0.01) * 2.0
    assert k[0, 15] == math.exp(15.0 * -0.01) * 2.0
    assert [k[i, i + 1] for i in range(4)] == [0.302, 0.201, 0.252, 0.154]


def test_underflowing_decay_gives_zero():
    k = oqe.build_knm(40, 1.0, 100.0)
    assert k[0, 39] == 0.0 and k[39, 0] == 0.0


@pytest.mark.parametrize(
    "args, message",
    [
        ((0, 1.0, 1.0), "n must be > 0"),
        ((0, 0.0, float("nan")), "n must be > 0"),
        ((3, 0.0, 1.0), "k_base must be positive and finite, got 0"),
        ((3, -1.5, 1.0), "k_base must be positive and finite, got -1.5"),
        ((3, float("inf"), 1.0), "k_base must be positive and finite, got inf"),
        ((3, float("nan"), -1.0), "k_base must be positive and finite, got NaN"),
        ((3, 1.0, float("nan")), "alpha must be positive and finite, got NaN"),
        ((3, 1.0, 0.0), "alpha must be positive and finite, got 0"),
        ((3, 1.0, -float("inf")), "alpha must be positive and finite, got -inf"),
    ],
)
def test_argument_checks_in_order(args, message):
    with pytest.raises(ValueError) as info:
        oqe.build_knm(*args)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args, error, name",
    [((-1, 1.0, 1.0), OverflowError, "n"), ((2**64, 1.0, 1.0), OverflowError, "n"),
     ((2.0, 1.0, 1.0), TypeError, "n"), ((2, "1", 1.0), TypeError, "k_base"),
     ((2, 1.0, None), TypeError, "alpha")],
)
def test_conversion_errors(args, error, name):
    with pytest.raises(error) as info:
        oqe.build_knm(*args)
    assert info.value.__notes__ == [f"while processing '{name}'"]


@pytest.mark.parametrize("n", [2**32, 2**31, 2**30 + 1, 2**64 - 1])
def test_overflowing_size_is_an_internal_failure(n):
    # n² elements or their bytes past the signed 64-bit range.
    with pytest.raises(BaseException) as info:
        oqe.build_knm(n, 1.0, 1.0)
    assert type(info.value).__name__ == "PanicException"


# The sanitizer's operator new aborts instead of throwing when the system
# allocator refuses.
@pytest.mark.skipif(os.environ.get("OQE_SANITIZED") == "1",
                    reason="sanitizer allocator aborts on refusal")
def test_unallocatable_size_is_a_memory_error():
    # 2^58 elements: 2 EiB, representable but never allocatable.
    with pytest.raises(MemoryError):
        oqe.build_knm(2**29, 1.0, 1.0)

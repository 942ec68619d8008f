"""Bit statistics against Python implementations of the same counts."""

import numpy as np
import pytest

import orvane_quantum_engine as oqe

NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned."


def bits(values):
    return np.array(values, dtype=np.int8)


def berlekamp_massey_reference(s):
    n = len(s)
    c, b = [0] * n, [0] * n
    c[0] = b[0] = 1
    length, m = 0, -1
    for N in range(n):
        d = s[N]
        for i in range(1, length + 1):
            d ^= c[i] & s[N - i]
        if d:
            t = c[:]
            for j in range(n - (N - m)):
                c[N - m + j] ^= b[j]
            if 2 * length <= N:
                length, m, b = N + 1 - length, N, t
    return length


def longest_runs_reference(s, m):
    out = []
    for i in range(len(s) // m):
        best = run = 0
        for bit in s[i * m:(i + 1) * m]:
            run = run + 1 if bit else 0
            best = max(best, run)
        out.append(best)
    return out


@pytest.mark.parametrize("seq, expected", [
    ([], 0), ([0, 0, 0, 0], 0), ([1], 1), ([0] * 9 + [1], 10), ([1] * 20, 1),
    ([0, 1] * 7, 2), ([1, 0] * 3, 2), ([1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1], 4),
])
def test_linear_complexity_worked_cases(seq, expected):
    assert oqe.nist_berlekamp_massey(bits(seq)) == expected


@pytest.mark.parametrize("n", [1, 2, 63, 64, 65, 127, 128, 129, 300, 517])
def test_linear_complexity_matches_reference(rng, n):
    for p in (0.5, 0.1):
        s = (rng.random(n) < p).astype(np.int8)
        assert oqe.nist_berlekamp_massey(s) == berlekamp_massey_reference(s.tolist())


def test_linear_complexity_of_an_lfsr_sequence():
    # s[k] = s[k-3] xor s[k-5]: a degree-5 recurrence from a non-trivial seed.
    s = [1, 0, 0, 1, 1]
    while len(s) < 400:
        s.append(s[-3] ^ s[-5])
    assert oqe.nist_berlekamp_massey(bits(s)) == berlekamp_massey_reference(s) <= 5


@pytest.mark.parametrize("n", [0, 1, 2, 1000])
def test_counts_match_python(rng, n):
    s = rng.integers(0, 2, n).astype(np.int8)
    ones = int(s.sum())
    assert oqe.nist_monobit_sum(s) == 2 * ones - n
    runs = 1 + sum(int(a != b) for a, b in zip(s[:-1], s[1:])) if n else 0
    assert oqe.nist_runs_counts(s) == (ones, runs)
    for m in (1, 3, 8, 128, 1001):
        assert oqe.nist_block_longest_runs(s, m) == longest_runs_reference(s.tolist(), m)


@pytest.mark.parametrize("fn, seq, expected", [
    (oqe.nist_monobit_sum, [1, 1, 0, 1], 2),
    (oqe.nist_monobit_sum, [0, 0, 0], -3),
    (oqe.nist_monobit_sum, [], 0),
    (oqe.nist_runs_counts, [1], (1, 1)),
    (oqe.nist_runs_counts, [0], (0, 1)),
    (oqe.nist_runs_counts, [1, 0, 0, 1, 1], (3, 3)),
    (oqe.nist_runs_counts, [], (0, 0)),
])
def test_worked_counts(fn, seq, expected):
    assert fn(bits(seq)) == expected


def test_block_longest_runs_worked_cases():
    s = bits([1, 1, 1, 0, 1, 1, 0, 0, 1, 1])
    assert oqe.nist_block_longest_runs(s, 4) == [3, 2]
    assert oqe.nist_block_longest_runs(s, 11) == []
    assert oqe.nist_block_longest_runs(bits([]), 5) == []


FUNCTIONS = [
    (oqe.nist_monobit_sum, ()), (oqe.nist_runs_counts, ()),
    (oqe.nist_berlekamp_massey, ()), (oqe.nist_block_longest_runs, (4,)),
]


@pytest.mark.parametrize("fn, extra", FUNCTIONS)
@pytest.mark.parametrize("bad", [2, -1])
def test_only_zero_and_one(fn, extra, bad):
    with pytest.raises(ValueError) as e:
        fn(bits([0, 1, 1, bad, 0]), *extra)
    assert str(e.value) == "bits must contain only 0 and 1"


@pytest.mark.parametrize("fn, extra", FUNCTIONS)
def test_layout(fn, extra):
    with pytest.raises(TypeError) as e:
        fn(np.zeros(8, dtype=np.int8)[::2], *extra)
    assert str(e.value) == NOT_CONTIGUOUS
    fn(np.zeros(8, dtype=np.int8)[::2][:0], *extra)  # empty: flags not looked at


@pytest.mark.parametrize("fn, extra", FUNCTIONS)
def test_other_dtypes_refused_at_conversion(fn, extra):
    with pytest.raises(TypeError):
        fn(np.zeros(4, dtype=np.int64), *extra)


def test_block_size_checks_in_order():
    with pytest.raises(ValueError, match="^block_size must be positive$"):
        oqe.nist_block_longest_runs(bits([]), 0)
    with pytest.raises(ValueError, match="^bits must contain only 0 and 1$"):
        oqe.nist_block_longest_runs(bits([3]), 0)
    with pytest.raises(OverflowError) as e:
        oqe.nist_block_longest_runs(bits([1]), -1)
    assert "while processing 'block_size'" in e.value.__notes__

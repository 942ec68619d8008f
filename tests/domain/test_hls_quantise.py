"""Q-format quantiser against Python's exact integer arithmetic."""

import math

import pytest

import orvane_quantum_engine as oqe


def reference(values, frac_bits, total_bits):
    scale = float(1 << frac_bits)
    lo, hi = -(1 << (total_bits - 1)), (1 << (total_bits - 1)) - 1
    out = []
    for x in values:
        y = x * scale + 0.5
        if math.isnan(y):
            q = 0
        elif y >= 2.0**63:
            q = 2**63 - 1
        elif y < -(2.0**63):
            q = -(2**63)
        else:
            q = math.floor(y)
        out.append(min(max(q, lo), hi))
    return out


@pytest.mark.parametrize("values, frac_bits, total_bits, expected", [
    ([0.03125, -0.03125, 10.0, -10.0], 4, 8, [1, 0, 127, -128]),
    ([math.nan, math.inf, -math.inf], 4, 8, [0, 127, -128]),
    ([0.7, -1.6], 0, 2, [1, -2]),
    ([2.5, -2.5], 0, 8, [3, -2]),
    ([0.49999999999999994], 0, 8, [1]),
    ([], 3, 8, []),
    ([1e300, -1e300, math.nan], 0, 63, [2**62 - 1, -(2**62), 0]),
])
def test_worked_values(values, frac_bits, total_bits, expected):
    assert oqe.quantise_q_format(values, frac_bits, total_bits) == expected


@pytest.mark.parametrize("frac_bits, total_bits", [(0, 2), (7, 8), (16, 32), (31, 63), (62, 63)])
def test_agrees_with_exact_integer_arithmetic(rng, frac_bits, total_bits):
    values = list(rng.normal(scale=4.0, size=300)) + list(rng.normal(scale=2.0**40, size=50))
    values += [2.0**62, -(2.0**62), 2.0**63, -(2.0**63), 0.5, -0.5, -0.0]
    result = oqe.quantise_q_format(values, frac_bits, total_bits)
    assert result == reference(values, frac_bits, total_bits)
    assert all(type(q) is int for q in result)


def test_accepts_any_sequence_of_numbers():
    assert oqe.quantise_q_format((1, 2.5), 1, 8) == [2, 5]


@pytest.mark.parametrize("frac_bits, total_bits, message", [
    (99, 1, "total_bits must be in the range 2..=63"),
    (0, 64, "total_bits must be in the range 2..=63"),
    (8, 8, "frac_bits must be strictly less than total_bits (one sign bit)"),
])
def test_refusals_in_check_order(frac_bits, total_bits, message):
    with pytest.raises(ValueError) as e:
        oqe.quantise_q_format([1.0], frac_bits, total_bits)
    assert str(e.value) == message


@pytest.mark.parametrize("args, error, param", [
    (("abc", 1, 8), TypeError, "values"),
    (([1.0], -1, 8), OverflowError, "frac_bits"),
    (([1.0], 1, 2**32), OverflowError, "total_bits"),
])
def test_conversion_errors(args, error, param):
    with pytest.raises(error) as e:
        oqe.quantise_q_format(*args)
    assert f"while processing '{param}'" in e.value.__notes__

"""ML-DSA transforms against a Python modular reference."""

import pytest

import orvane_quantum_engine as oqe

Q = 8380417


def brv8(k):
    return int(f"{k:08b}"[::-1], 2)


ZETAS = [pow(1753, brv8(k), Q) for k in range(256)]


def ntt_reference(p):
    w = [c % Q for c in p]
    m, length = 0, 128
    while length >= 1:
        for start in range(0, 256, 2 * length):
            m += 1
            z = ZETAS[m]
            for j in range(start, start + length):
                t = z * w[j + length] % Q
                w[j + length] = (w[j] - t) % Q
                w[j] = (w[j] + t) % Q
        length //= 2
    return w


def intt_reference(p):
    w = [c % Q for c in p]
    m, length = 256, 1
    while length < 256:
        for start in range(0, 256, 2 * length):
            m -= 1
            z = -ZETAS[m] % Q
            for j in range(start, start + length):
                t = w[j]
                w[j] = (t + w[j + length]) % Q
                w[j + length] = z * ((t - w[j + length]) % Q) % Q
        length *= 2
    return [c * 8347681 % Q for c in w]


def test_reference_zetas():
    assert ZETAS[1:3] == [4808194, 3765607]


def test_worked_values():
    assert oqe.ml_dsa_ntt([1] + [0] * 255) == [1] * 256
    assert oqe.ml_dsa_ntt([0, 1] + [0] * 254)[:4] == [1753, 8378664, 6444997, 1935420]
    assert oqe.ml_dsa_ntt([0] * 256) == [0] * 256


def test_against_reference_and_round_trips(rng):
    for _ in range(5):
        p = [int(v) for v in rng.integers(-(2**63), 2**63 - 1, 256, dtype="int64", endpoint=True)]
        assert oqe.ml_dsa_ntt(p) == ntt_reference(p)
        assert oqe.ml_dsa_intt(p) == intt_reference(p)
        assert oqe.ml_dsa_intt(oqe.ml_dsa_ntt(p)) == [c % Q for c in p]
        assert oqe.ml_dsa_ntt(oqe.ml_dsa_intt(p)) == [c % Q for c in p]


def test_inputs_are_reduced_first():
    p = [-1, Q, 2**40, 2**63 - 1, -(2**63)] + [0] * 251
    reduced = [c % Q for c in p]
    assert oqe.ml_dsa_ntt(p) == oqe.ml_dsa_ntt(reduced)
    assert oqe.ml_dsa_intt(tuple(p)) == oqe.ml_dsa_intt(reduced)


@pytest.mark.parametrize("fn", [oqe.ml_dsa_ntt, oqe.ml_dsa_intt])
@pytest.mark.parametrize("length", [0, 255, 257])
def test_length_refusal(fn, length):
    with pytest.raises(ValueError) as e:
        fn([0] * length)
    assert str(e.value) == f"polynomial must have 256 coefficients, got {length}"


@pytest.mark.parametrize("poly, error", [("x" * 256, TypeError), ([2**63] + [0] * 255, OverflowError),
                                         ([0.5] * 256, TypeError)])
def test_conversion_refusals(poly, error):
    with pytest.raises(error) as e:
        oqe.ml_dsa_ntt(poly)
    assert "while processing 'poly'" in e.value.__notes__

import functools
import hashlib
import operator
import os
import re

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.workers import outputs_by_worker_count

coefficients = oqe.pec_coefficients

PAULIS = [
    np.eye(2, dtype=complex),
    np.array([[0, 1], [1, 0]], dtype=complex),
    np.array([[0, -1j], [1j, 0]]),
    np.diag([1.0, -1.0]).astype(complex),
]


def superoperator(weights):
    """Column-stacked superoperator of rho -> sum_k w_k P_k rho P_k."""
    return sum(w * np.kron(P.conj(), P) for w, P in zip(weights, PAULIS))


def depolarising(p):
    """rho -> (1 - p) rho + p I/2, every Pauli component shrunk by 1 - p."""
    return superoperator([1 - 3 * p / 4, p / 4, p / 4, p / 4])


RATES = [0.0, 1e-6, 0.01, 0.1, 0.3, 0.5, 0.7, 0.749]


@pytest.mark.parametrize("p", RATES)
def test_coefficients_invert_the_depolarising_channel(p):
    q = coefficients(p)
    assert type(q) is list and len(q) == 4 and all(type(x) is float for x in q)
    np.testing.assert_allclose(superoperator(q) @ depolarising(p), np.eye(4), atol=1e-12)


@pytest.mark.parametrize("p", RATES)
def test_quasi_probabilities_sum_to_one(p):
    q = coefficients(p)
    assert abs(sum(q) - 1.0) <= 4 * np.spacing(q[0])
    assert q[1] == q[2] == q[3] <= 0 < q[0]


def test_closed_form_values():
    q = coefficients(0.1)
    assert q[0] == 1.0833333333333333 and q[1] == -0.02777777777777778
    q = coefficients(0.0)
    assert q == [1.0, -0.0, -0.0, -0.0] and all(np.signbit(x) for x in q[1:])
    q = coefficients(-0.0)
    assert q == [1.0, 0.0, 0.0, 0.0] and not any(np.signbit(x) for x in q)
    assert coefficients(gate_error_rate=0.749) == coefficients(0.749)


@pytest.mark.parametrize("p, shown", [(0.75, "0.75"), (-1e-300, "-0." + "0" * 299 + "1"), (float("nan"), "NaN"),
                                      (float("inf"), "inf"), (1.0, "1")])
def test_coefficients_refuse_rates_outside_the_range(p, shown):
    with pytest.raises(ValueError, match="^" + re.escape(f"gate_error_rate must be in [0, 0.749], got {shown}") + "$"):
        coefficients(p)


def test_coefficients_conversion_error_names_the_parameter():
    with pytest.raises(TypeError) as info:
        coefficients("0.1")
    assert "while processing 'gate_error_rate'" in info.value.__notes__


# --- sign sampling -------------------------------------------------------

sample = oqe.pec_sample_parallel
U64 = 2**64
MASK64 = U64 - 1


def pcg32_keys(seeds):
    """The eight ChaCha key words of each seed (PCG32 expansion), shape (8, n)."""
    s = np.array(seeds, dtype=np.uint64)
    keys = []
    with np.errstate(over="ignore"):
        for _ in range(8):
            s = s * np.uint64(6364136223846793005) + np.uint64(11634580027462260723)
            x = (((s >> np.uint64(18)) ^ s) >> np.uint64(27)) & np.uint64(0xFFFFFFFF)
            r = s >> np.uint64(59)
            rot = (x >> r) | (x << ((np.uint64(32) - r) & np.uint64(31)))
            keys.append((rot & np.uint64(0xFFFFFFFF)).astype(np.uint32))
    return np.array(keys)


def chacha12_blocks(keys, counter):
    """One ChaCha block with 12 rounds per key column, Bernstein's layout with
    a 64-bit counter and a zero nonce; shape (16, n)."""
    n = keys.shape[1]
    const = np.frombuffer(b"expand 32-byte k", dtype="<u4")
    state = np.zeros((16, n), dtype=np.uint32)
    state[0:4] = const[:, None]
    state[4:12] = keys
    state[12] = counter & 0xFFFFFFFF
    state[13] = counter >> 32
    x = state.copy()

    def rotl(v, c):
        return (v << np.uint32(c)) | (v >> np.uint32(32 - c))

    def qr(a, b, c, d):
        x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16)
        x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12)
        x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8)
        x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7)

    for _ in range(6):
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15)
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14)
    return x + state


def draws(seeds, count):
    """The first `count` 64-bit draws of each seed's stream, shape (count, n)."""
    keys = pcg32_keys(seeds)
    words = np.concatenate([chacha12_blocks(keys, c) for c in range((2 * count + 15) // 16)])
    words = words.astype(np.uint64)
    return words[0:2 * count:2] | (words[1:2 * count:2] << np.uint64(32))


def reference_sampling(p, n_gates, n_samples, base, seed):
    """The sampler written out with NumPy: per-sample streams, the cumulative
    table, first index with u < c_k, product of the sign table."""
    q = coefficients(p)
    a = [abs(v) for v in q]
    gamma = ((a[0] + a[1]) + a[1]) + a[1]
    step = a[1] / gamma
    cum = [a[0] / gamma]
    for _ in range(3):
        cum.append(cum[-1] + step)
    signs_table = np.array([-1.0 if np.signbit(v) else 1.0 for v in q])
    seeds = [(seed + s) & MASK64 for s in range(n_samples)]
    u = (draws(seeds, n_gates) >> np.uint64(11)).astype(np.float64) * 2.0**-53
    k = np.full(u.shape, 3)
    for idx in (2, 1, 0):
        k = np.where(u < cum[idx], idx, k)
    signs = np.prod(signs_table[k], axis=0)
    return gamma, signs


@pytest.mark.parametrize("p, n_gates, n_samples, seed", [
    (0.1, 1, 50, 0),
    (0.3, 7, 64, 12345),
    (0.749, 33, 40, 2**64 - 20),   # the 33rd draw reads the second refill; seeds wrap
    (0.02, 70, 16, 987654321987654321),
])
def test_sampling_reproduces_the_seeded_streams(p, n_gates, n_samples, seed):
    base = -0.37
    gamma, signs = reference_sampling(p, n_gates, n_samples, base, seed)
    mitigated, overhead, dist = sample(p, n_gates, n_samples, base, seed)
    np.testing.assert_array_equal(dist, signs)
    assert overhead == pytest.approx(gamma**n_gates, rel=1e-13)
    total = 0.0
    for s in dist:
        total += (overhead * s) * base
    assert mitigated == total / n_samples
    assert dist.dtype == np.float64 and dist.shape == (n_samples,) and dist.flags.writeable


def test_sampling_is_unbiased():
    p, g, n, base = 0.15, 4, 400_000, 0.62
    mitigated, overhead, dist = sample(p, g, n, base, 2024)
    assert abs(mitigated - base) < 4 * overhead * abs(base) / np.sqrt(n)
    # each sample's sign is -1 with probability (1 - gamma^-g) / 2
    q_minus = (1 - overhead ** -1) / 2
    frac = np.mean(dist < 0)
    assert abs(frac - q_minus) < 4 * np.sqrt(q_minus * (1 - q_minus) / n)
    assert set(np.unique(dist)) <= {-1.0, 1.0}


def test_seed_shift_moves_the_streams_by_one_sample():
    _, _, a = sample(0.2, 5, 30, 1.0, 77)
    _, _, b = sample(0.2, 5, 30, 1.0, 78)
    np.testing.assert_array_equal(a[1:], b[:-1])
    _, _, top = sample(0.2, 5, 3, 1.0, 2**64 - 1)
    _, _, zero = sample(0.2, 5, 2, 1.0, 0)
    np.testing.assert_array_equal(top[1:], zero)


def test_equal_arguments_give_equal_results():
    a = sample(0.4, 9, 1000, 0.25, 5)
    b = sample(gate_error_rate=0.4, n_gates=9, n_samples=1000, base_exp_z=0.25, seed=5)
    assert a[0] == b[0] and a[1] == b[1] and a[2] is not b[2]
    np.testing.assert_array_equal(a[2], b[2])


@pytest.mark.parametrize("p", [0.0, -0.0])
def test_zero_rate_always_draws_the_identity(p):
    mitigated, overhead, dist = sample(p, 12, 7, 0.1, 3)
    assert overhead == 1.0 and np.all(dist == 1.0)
    # summed one addition at a time (Python's sum() compensates)
    assert mitigated == functools.reduce(operator.add, [0.1] * 7, 0.0) / 7
    # no draw can change the sign, so even the longest circuit is immediate
    assert sample(p, 2**64 - 1, 1, 0.5, 0) == (0.5, 1.0, pytest.approx(np.ones(1)))


def test_overhead_by_repeated_squaring():
    q = coefficients(0.3)
    gamma = ((abs(q[0]) + abs(q[1])) + abs(q[2])) + abs(q[3])
    assert sample(0.3, 1, 1, 1.0, 0)[1] == gamma
    assert sample(0.3, 3, 1, 1.0, 0)[1] == gamma * (gamma * gamma)
    assert sample(0.3, 6, 1, 1.0, 0)[1] == (gamma * gamma) * ((gamma * gamma) * (gamma * gamma))
    assert sample(0.3, 41, 1, 1.0, 0)[1] == pytest.approx(gamma**41, rel=1e-13)
    # gamma^n overflows for long circuits
    assert sample(0.749, 5000, 1, 1.0, 0)[1] == float("inf")


@pytest.mark.parametrize("p, base, expected", [
    (0.1, float("nan"), "nan"), (0.0, float("inf"), "inf"), (0.0, -float("inf"), "-inf"),
    (0.1, float("inf"), "nan"),  # +inf and -inf estimates cancel to NaN
])
def test_non_finite_base_propagates(p, base, expected):
    mitigated, _, dist = sample(p, 2, 10, base, 1)
    assert repr(mitigated) == expected
    if expected == "nan" and not np.isnan(base):
        assert set(dist) == {-1.0, 1.0}


WORKER_SCRIPT = """
import hashlib, sys
import orvane_quantum_engine as oqe
m, o, d = oqe.pec_sample_parallel(0.27, 13, 20011, -0.8, 99)
print(repr(m), repr(o), hashlib.sha256(d.tobytes()).hexdigest())
"""


def test_results_do_not_depend_on_the_worker_count():
    outputs = outputs_by_worker_count(WORKER_SCRIPT)
    assert len(outputs) == 1
    m, o, d = sample(0.27, 13, 20011, -0.8, 99)
    assert outputs.pop().split() == [repr(m), repr(o), hashlib.sha256(d.tobytes()).hexdigest()]


SAMPLE_ERRORS = [
    ((0.75, 0, 0, 0.0, 0), "gate_error_rate must be in [0, 0.749], got 0.75"),
    ((float("nan"), 1, 1, 0.0, 0), "gate_error_rate must be in [0, 0.749], got NaN"),
    ((0.1, 0, 0, 0.0, 0), "n_gates must be > 0"),
    ((0.1, 1, 0, 0.0, 0), "n_samples must be > 0"),
    ((0.1, 2**33, 2**31, 0.0, 0), "n_samples * n_gates overflows the draw count: 2147483648 * 8589934592"),
    ((0.1, 2**64 - 1, 2, 0.0, 0), "n_samples * n_gates overflows the draw count: 2 * 18446744073709551615"),
]


@pytest.mark.parametrize("args, message", SAMPLE_ERRORS)
def test_sampling_errors_in_order(args, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        sample(*args)


UNDER_ASAN = os.environ.get("OQE_SANITIZED") == "1" or "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.parametrize("n_samples", [
    2**62, 2**61,
    # a size the allocator itself refuses; the sanitizer's allocator aborts instead
    pytest.param(2**50, marks=pytest.mark.skipif(UNDER_ASAN, reason="sanitizer allocator")),
])
def test_huge_sample_counts_raise_memory_error(n_samples):
    with pytest.raises(MemoryError):
        sample(0.1, 1, n_samples, 1.0, 0)


@pytest.mark.parametrize("name, args", [
    ("n_gates", (0.1, -1, 1, 0.0, 0)),
    ("n_samples", (0.1, 1, 2**64, 0.0, 0)),
    ("seed", (0.1, 1, 1, 0.0, -1)),
])
def test_integer_conversion_refuses_out_of_range_values(name, args):
    with pytest.raises(OverflowError) as info:
        sample(*args)
    assert f"while processing '{name}'" in info.value.__notes__


def test_sampling_returns_a_tuple_of_floats_and_signs():
    out = sample(0.1, 1, 2, 0.0, 0)
    assert type(out) is tuple and len(out) == 3
    assert type(out[0]) is float and type(out[1]) is float
    assert type(out[2]) is np.ndarray and out[2].dtype == np.float64 and out[2].shape == (2,)

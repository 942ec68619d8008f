import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.quantum_reference import strided


def py_koopman(k, omega, theta):
    """The generator element by element in plain Python floats."""
    n = len(omega)
    pairs = [(a, b) for a in range(n) for b in range(a + 1, n)]
    P, D = len(pairs), n * n
    m = np.zeros((D, D))
    for p, (a, b) in enumerate(pairs):
        cos, sin = n + p, n + P + p
        m[b, sin] = 0.0 + k[a][b]
        m[a, sin] = 0.0 - k[b][a]
        delta = omega[b] - omega[a]
        m[cos, sin], m[sin, cos] = -delta, delta
        v = math.sin(theta[b] - theta[a])
        cc = ss = 0.0
        for f in range(n):
            if f not in (a, b):
                h = (k[f][b] - k[f][a]) * v
                cc, ss = h * -0.5 + cc, h * 0.5 + ss
        m[cos, cos], m[sin, sin] = cc, ss
    return m


def assert_bits_equal(got, expected):
    assert got.dtype == np.float64 and got.shape == expected.shape
    np.testing.assert_array_equal(got.view(np.int64), expected.view(np.int64))


@pytest.mark.parametrize("n", [1, 2, 3, 4, 7])
def test_matches_elementwise_construction(rng, n):
    k, omega, theta = rng.normal(size=(n, n)), rng.normal(size=n), rng.normal(size=n) * 3
    got = oqe.koopman_generator(k, omega, theta)
    assert got.flags.c_contiguous and got.flags.writeable
    assert_bits_equal(got, py_koopman(k.tolist(), omega.tolist(), theta.tolist()))


def test_two_oscillator_example():
    got = oqe.koopman_generator(np.array([[0, 2], [3, 0.0]]), np.array([1, 5.0]),
                                np.array([0.3, -1.1]))
    expected = np.zeros((4, 4))
    expected[0, 3], expected[1, 3], expected[2, 3], expected[3, 2] = -3, 2, -4, 4
    assert_bits_equal(got, expected)


def test_three_oscillator_damping():
    k = np.arange(9, dtype=float).reshape(3, 3) + 1
    theta = np.array([0.2, 1.3, -0.4])
    got = oqe.koopman_generator(k, np.zeros(3), theta)
    h = (k[2, 1] - k[2, 0]) * math.sin(theta[1] - theta[0])
    assert got[3, 3] == h * -0.5 and got[6, 6] == h * 0.5


def test_single_oscillator():
    assert oqe.koopman_generator(np.array([[4.0]]), np.array([1.0]), np.array([2.0])).tolist() == \
        [[0.0]]


def test_diagonal_of_k_never_matters(rng):
    k, omega, theta = rng.normal(size=(5, 5)), rng.normal(size=5), rng.normal(size=5)
    other = k.copy()
    np.fill_diagonal(other, 1e300)
    assert_bits_equal(oqe.koopman_generator(other, omega, theta),
                      oqe.koopman_generator(k, omega, theta))


def test_sparsity_pattern(rng):
    n = 5
    m = oqe.koopman_generator(rng.normal(size=(n, n)) + 5, rng.normal(size=n), rng.normal(size=n))
    P = n * (n - 1) // 2
    assert not m[:, :n].any()  # phase columns stay zero
    for p in range(P):
        assert set(np.flatnonzero(m[:, n + p])) <= {n + p, n + P + p}
        assert len(np.flatnonzero(m[:, n + P + p])) <= 4


def test_one_oscillator_accepts_any_strides():
    k = np.arange(9.0).reshape(3, 3)[1::5, ::-2][:, :1]
    assert k.shape == (1, 1) and k.strides == (120, -16)
    got = oqe.koopman_generator(k, strided([1.0]), np.arange(3.0)[::-2][:1])
    assert got.tolist() == [[0.0]]


def test_unaligned_c_ordered_inputs_are_read():
    raw = np.zeros(4 * 8 + 1, dtype=np.uint8)
    k = raw[1:].view(np.float64).reshape(2, 2)
    k[:] = [[0, 2], [3, 0]]
    assert not k.flags.aligned and k.flags.c_contiguous
    assert oqe.koopman_generator(k, np.array([1, 5.0]), np.zeros(2))[2, 3] == -4.0


@pytest.mark.parametrize("k, omega, theta, msg", [
    (np.zeros((2, 3)), np.zeros(1), np.zeros(7), "k must be a square 2-D matrix, got shape [2, 3]"),
    (np.zeros((0, 3)), np.zeros(1), np.zeros(7), "k must be a square 2-D matrix, got shape [0, 3]"),
    (np.zeros((0, 0)), np.zeros(1), np.zeros(7), "k must have at least one oscillator"),
    (np.asfortranarray(np.ones((2, 2))), np.zeros(3), np.zeros(7),
     "omega must have length 2, got 3"),
    (np.asfortranarray(np.ones((2, 2))), np.zeros(2), np.zeros(7),
     "theta_ref must have length 2, got 7"),
    (np.asfortranarray(np.full((2, 2), np.nan)), strided([0, 0]), np.zeros(2),
     "k must be a C-contiguous NumPy array"),
    (np.ones((4, 4))[::2, ::2], np.zeros(2), np.zeros(2), "k must be a C-contiguous NumPy array"),
    (np.full((2, 2), np.nan), strided([0, 0]), np.zeros(2),
     "omega must be a C-contiguous NumPy array"),
    (np.full((2, 2), np.nan), np.zeros(2), np.zeros(4)[::-2],
     "theta_ref must be a C-contiguous NumPy array"),
    (np.array([[0, np.inf], [0, 0]]), np.full(2, np.nan), np.zeros(2),
     "k must contain only finite values"),
    (np.ones((2, 2)), np.array([0, -np.inf]), np.full(2, np.nan),
     "omega must contain only finite values"),
    (np.ones((2, 2)), np.zeros(2), np.array([np.nan, 0]),
     "theta_ref must contain only finite values"),
])
def test_check_order_and_messages(k, omega, theta, msg):
    with pytest.raises(ValueError) as info:
        oqe.koopman_generator(k, omega, theta)
    assert str(info.value) == msg


OVERSIZE = textwrap.dedent("""
    import mmap
    import numpy as np
    import orvane_quantum_engine as oqe
    try:
        oqe.koopman_generator(np.zeros((1000, 1000)), np.zeros(1000), np.zeros(1000))
    except MemoryError:
        print("MemoryError")
    # n⁴ doubles past what an array can span; k itself is untouched zero
    # pages of a private read-only mapping, so it costs no memory.
    n = 2**15 + 1
    buf = mmap.mmap(-1, n * n * 8, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS,
                    prot=mmap.PROT_READ)
    k = np.frombuffer(buf, dtype=np.float64).reshape(n, n)
    try:
        oqe.koopman_generator(k, np.zeros(n), np.zeros(n))
    except ValueError as e:
        print(e)
""")


def test_oversize_generators_are_refused():
    out = subprocess.run([sys.executable, "-c", OVERSIZE], capture_output=True, text=True,
                         timeout=300, check=True).stdout.splitlines()
    assert out == ["MemoryError",
                   "n=32769 too large (the Koopman generator cannot be addressed on this platform)"]

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe


def parts(m):
    m = np.asarray(m, dtype=complex)
    return np.ascontiguousarray(m.real).ravel(), np.ascontiguousarray(m.imag).ravel()


def random_complex(rng, dim):
    return rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))


def lanczos(h, o, max_steps, tol):
    return oqe.lanczos_b_coefficients(*parts(h), *parts(o), len(h), max_steps, tol)


def np_lanczos(h, o, max_steps, tol):
    """The Liouvillian recursion with (A|B) = Re Tr(A†B) / dim."""
    d = len(h)
    inner = lambda a, b: np.real(np.vdot(a, b)) / d
    norm = lambda a: math.sqrt(max(inner(a, a), 0.0))
    n0 = norm(o)
    if tol > n0:
        return [0.0]
    cur, prev, bs = o / n0, np.zeros_like(o), []
    while True:
        a = h @ cur - cur @ h
        if bs:
            a = a - bs[-1] * prev
        a = a - inner(cur, a) * cur
        b = norm(a)
        if tol > b:
            return bs
        bs.append(b)
        prev, cur = cur, a / b
        if len(bs) == max_steps:
            return bs


@pytest.mark.parametrize("dim", [2, 3, 8, 17])
@pytest.mark.parametrize("hermitian", [True, False])
def test_matches_the_numpy_recursion(rng, dim, hermitian):
    h = random_complex(rng, dim)
    if hermitian:
        h = h + h.conj().T
    o = random_complex(rng, dim)
    got = lanczos(h, o, 12, 1e-10)
    assert type(got) is list and all(type(b) is float for b in got)
    ref = np_lanczos(h, o, 12, 1e-10)
    assert len(got) == len(ref)
    np.testing.assert_allclose(got, ref, rtol=1e-9)


def test_pauli_example_and_tol_equal_to_b():
    # [Z, X] = 2iY: b0 = 2, then the next direction cancels exactly.
    z, x = np.diag([1.0, -1.0]), np.array([[0.0, 3.0], [3.0, 0.0]])
    assert lanczos(z, x, 10, 1e-10) == [2.0]
    assert lanczos(z, x, 10, 2.0) == [2.0]  # a b equal to tol is recorded
    assert lanczos(z, x, 10, math.nextafter(2.0, 3.0)) == []


@pytest.mark.parametrize("h, o, expected", [
    (np.diag([1.0, 2.0, 3.0]), np.zeros((3, 3)), [0.0]),  # O = 0
    (np.eye(3), np.arange(9.0).reshape(3, 3), []),  # H = I commutes with everything
    (np.array([[2.5 + 1j]]), np.array([[3.0]]), []),  # dim = 1
])
def test_edge_cases(h, o, expected):
    assert lanczos(h, o, 5, 1e-10) == expected


def test_max_steps_bounds_the_list(rng):
    h, o = random_complex(rng, 6), random_complex(rng, 6)
    full = lanczos(h, o, 50, 1e-10)
    assert len(full) > 3
    for steps in (1, 2, 3):
        assert lanczos(h, o, steps, 1e-10) == full[:steps]


def test_max_steps_reserves_nothing():
    z, x = np.diag([1.0, -1.0]), np.array([[0.0, 1.0], [1.0, 0.0]])
    assert lanczos(z, x, 2**64 - 1, 1e-10) == [2.0]


def test_initial_norm_below_tol_gives_one_zero(rng):
    h = random_complex(rng, 4)
    o = np.full((4, 4), 0.5)  # ‖O‖ = 1 exactly
    assert lanczos(h, o, 5, math.nextafter(1.0, 2.0)) == [0.0]
    assert lanczos(h, o, 5, 1.0) != [0.0]


def test_scaling_o_changes_nothing_but_rounding(rng):
    h, o = random_complex(rng, 5), random_complex(rng, 5)
    base = lanczos(h, o, 8, 1e-10)
    for s in (1e-6, 3.0, 1e6):
        np.testing.assert_allclose(lanczos(h, o * s, 8, 1e-10), base, rtol=1e-12)


# The recursion must hold up wherever float64 can hold its coefficients:
# scaling H by a power of two scales every coefficient by it exactly.
@pytest.mark.parametrize("k", [-1000, -600, -300, 300, 600, 1000])
def test_coefficients_scale_exactly_with_h(rng, k):
    h = random_complex(rng, 6)
    h = h + h.conj().T
    o = random_complex(rng, 6)
    base = lanczos(h, o, 10, 5e-324)
    scaled = lanczos(np.ldexp(h.real, k) + 1j * np.ldexp(h.imag, k), o, 10, 5e-324)
    assert len(base) == 10
    assert scaled == [math.ldexp(b, k) for b in base]


@pytest.mark.parametrize("k", [-1000, -520, 520, 1000])
def test_extreme_operator_norms_are_normalised_away(rng, k):
    h, o = random_complex(rng, 5), random_complex(rng, 5)
    base = lanczos(h, o, 6, 5e-324)
    assert lanczos(h, np.ldexp(o.real, k) + 1j * np.ldexp(o.imag, k), 6, 5e-324) == base


def test_huge_entries_give_the_true_coefficients(rng):
    h, o = random_complex(rng, 4), random_complex(rng, 4)
    got = lanczos(h * 1e200, o * 1e-150, 6, 1e-300)
    np.testing.assert_allclose(got, np.array(np_lanczos(h, o, 6, 1e-10)) * 1e200, rtol=1e-12)
    # The plain recursion squares 1e200 into inf here.
    with np.errstate(all="ignore"):
        assert np_lanczos(h * 1e200, o, 6, 1e-10) != np_lanczos(h, o, 6, 1e-10)


def test_a_coefficient_beyond_float64_is_refused():
    # [H, X] has the entries ±2e308.
    h = np.diag([1e308, -1e308])
    o = np.array([[0.0, 1.0], [1.0, 0.0]])
    with pytest.raises(ValueError) as info:
        lanczos(h, o, 5, 1e-10)
    assert str(info.value) == "b coefficient 0 exceeds the float64 range"


# ------------------------------------------------------------------ checks

def valid_args(dim=2):
    h_re, h_im = parts(np.diag([1.0, -1.0]))
    o_re, o_im = parts(np.array([[0.0, 1.0], [1.0, 0.0]]))
    return dict(h_re=h_re, h_im=h_im, o_re=o_re, o_im=o_im, dim=dim, max_steps=3, tol=1e-10)


def strided(n):
    return np.zeros(2 * n)[::2]


ERRORS = [
    ({"dim": 0, "max_steps": 0, "tol": 0.0, "h_re": strided(2)}, "dim must be > 0"),
    ({"max_steps": 0, "tol": 0.0, "h_re": strided(2)}, "max_steps must be > 0"),
    ({"tol": 0.0, "h_re": strided(2)}, "tol must be positive and finite, got 0"),
    ({"tol": -0.0}, "tol must be positive and finite, got -0"),
    ({"tol": -1e-3}, "tol must be positive and finite, got -0.001"),
    ({"tol": float("inf")}, "tol must be positive and finite, got inf"),
    ({"tol": float("nan")}, "tol must be positive and finite, got NaN"),
    ({"h_re": strided(4), "h_im": strided(4)}, "h_re must be a C-contiguous NumPy array"),
    ({"h_im": strided(4), "h_re": np.zeros(3)}, "h_im must be a C-contiguous NumPy array"),
    ({"h_re": np.zeros(3), "h_im": np.zeros(5)}, "h_re length 3 != 2² = 4"),
    ({"h_im": np.zeros(5), "h_re": np.full(4, np.nan)}, "h_im length 5 != 2² = 4"),
    ({"h_re": np.full(4, np.nan), "h_im": np.full(4, np.nan)}, "h_re[0] is not finite (NaN)"),
    ({"h_im": np.array([0.0, 0.0, np.inf, 0.0]), "o_re": strided(4)}, "h_im[2] is not finite (inf)"),
    # O only after all six checks of H.
    ({"o_re": strided(4)}, "o_re must be a C-contiguous NumPy array"),
    ({"o_im": np.zeros(9)}, "o_im length 9 != 2² = 4"),
    ({"o_re": np.array([0.0, -np.inf, 0.0, 0.0])}, "o_re[1] is not finite (-inf)"),
    ({"dim": 2**32 + 1}, "h_re: n = 4294967297 overflows n² on this platform"),
]


@pytest.mark.parametrize("changes, message", ERRORS)
def test_checks_in_order(changes, message):
    with pytest.raises(ValueError) as info:
        oqe.lanczos_b_coefficients(**{**valid_args(), **changes})
    assert str(info.value) == message


@pytest.mark.parametrize("changes, exc", [
    ({"max_steps": -1}, OverflowError),
    ({"dim": -2}, OverflowError),
    ({"tol": "1e-3"}, TypeError),
    ({"o_im": np.zeros(4, dtype=np.complex128)}, TypeError),
])
def test_conversion_errors_come_first(changes, exc):
    with pytest.raises(exc):
        oqe.lanczos_b_coefficients(**{**valid_args(), "h_re": strided(4), **changes})

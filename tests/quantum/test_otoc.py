import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.workers import outputs_by_worker_count


def parts(m):
    m = np.asarray(m, dtype=complex)
    return np.ascontiguousarray(m.real).ravel(), np.ascontiguousarray(m.imag).ravel()


def random_complex(rng, *shape):
    return rng.normal(size=shape) + 1j * rng.normal(size=shape)


def problem(rng, dim):
    a = random_complex(rng, dim, dim)
    e, u = np.linalg.eigh(a + a.conj().T)
    return e, u, random_complex(rng, dim, dim), random_complex(rng, dim, dim), random_complex(rng, dim)


def otoc(e, u, w, v, psi, times):
    dim = len(e)
    return oqe.otoc_from_eigendecomp(np.asarray(e, dtype=float), *parts(u), *parts(w), *parts(v),
                                     *parts(psi), np.asarray(times, dtype=float), dim)


def dense_otoc(e, u, w, v, psi, t):
    """F(t) with U(t) = U diag(e^{-iEt}) U^H built densely."""
    ut = u @ np.diag(np.exp(-1j * e * t)) @ u.conj().T
    wt = ut.conj().T @ w @ ut
    return np.real(psi.conj() @ wt.conj().T @ v.conj().T @ wt @ v @ psi)


@pytest.mark.parametrize("dim", [1, 2, 5, 16, 33])
def test_matches_the_dense_computation(rng, dim):
    e, u, w, v, psi = problem(rng, dim)
    times = np.array([0.0, 0.3, -1.7, 2.5, 0.3, 11.0])
    got = otoc(e, u, w, v, psi, times)
    assert got.dtype == np.float64 and got.shape == times.shape
    ref = np.array([dense_otoc(e, u, w, v, psi, t) for t in times])
    scale = (np.linalg.norm(w, 2) * np.linalg.norm(v, 2)) ** 2 * np.vdot(psi, psi).real
    np.testing.assert_allclose(got, ref, rtol=0, atol=1e-12 * scale)


def test_each_time_is_computed_alone_and_in_a_fixed_order(rng):
    # A value depends only on its own time: bit-identical whatever the other
    # times of the call, duplicates included.
    e, u, w, v, psi = problem(rng, 12)
    times = np.linspace(-3, 3, 41)
    together = otoc(e, u, w, v, psi, times)
    alone = np.array([otoc(e, u, w, v, psi, [t])[0] for t in times[::-1]])[::-1]
    assert together.tobytes() == alone.tobytes()
    assert otoc(e, u, w, v, psi, [0.5, 0.5]).tolist() == [otoc(e, u, w, v, psi, [0.5])[0]] * 2


def test_time_zero_is_the_plain_expectation(rng):
    e, u, w, v, psi = problem(rng, 6)
    ref = np.real(psi.conj() @ w.conj().T @ v.conj().T @ w @ v @ psi)
    assert otoc(e, u, w, v, psi, [0.0])[0] == pytest.approx(ref, rel=1e-12)


def test_identities_give_the_squared_norm_unnormalised():
    eye = np.eye(3)
    psi = np.array([2.0, 0.0, 0.0])
    got = otoc([0.1, -2.0, 5.0], eye, eye, eye, psi, [0.0, 1.5, -7.25])
    # At t = 0 every phase is exactly 1; elsewhere cos² + sin² rounds.
    assert got[0] == 4.0
    np.testing.assert_allclose(got, 4.0, rtol=4e-16)


def test_zero_state_gives_positive_zero(rng):
    e, u, w, v, _ = problem(rng, 4)
    got = otoc(e, u, w, v, np.zeros(4), [0.0, 1.0])
    assert got.tolist() == [0.0, 0.0] and not np.signbit(got).any()


def test_empty_times_give_an_empty_array(rng):
    e, u, w, v, psi = problem(rng, 3)
    got = otoc(e, u, w, v, psi, [])
    assert got.dtype == np.float64 and got.shape == (0,)


def test_unitarity_is_not_checked():
    # U is used as given, its conjugate transpose standing for its inverse:
    # U = 2·I gives W_e = 4W, V_e = 4V and ψ_e = 2ψ, so F picks up 2^10.
    psi = np.array([1.0, 0.5])
    got = otoc([0.0, 0.0], 2 * np.eye(2), np.eye(2), np.eye(2), psi, [0.0, 3.0])
    assert got.tolist() == [1.25 * 1024] * 2


# ------------------------------------------------------------------ checks

NAMES = ["eigenvalues", "eigvecs_re", "eigvecs_im", "w_re", "w_im", "v_re", "v_im", "psi_re",
         "psi_im", "times"]


def valid_args(dim=2):
    rng = np.random.default_rng(1)
    e, u, w, v, psi = problem(rng, dim)
    args = dict(zip(NAMES, [e, *parts(u), *parts(w), *parts(v), *parts(psi), np.array([0.5])]))
    args["dim"] = dim
    return args


def strided(n):
    return np.zeros(2 * n)[::2]


def with_nan(n, at):
    a = np.zeros(n)
    a[at] = np.nan
    return a


ERRORS = [
    ({"dim": 0, **{n: np.zeros(7)[::2] for n in NAMES}}, "dim must be > 0"),
    ({"eigenvalues": strided(2)}, "eigenvalues must be a C-contiguous NumPy array"),
    ({"eigenvalues": np.zeros(3), "dim": 4}, "eigenvalues length 3 != dim 4"),
    ({"eigenvalues": np.array([0.0, np.inf])}, "eigenvalues[1] is not finite (inf)"),
    # Each matrix pair: layout of re then im, lengths, then finiteness.
    ({"eigvecs_im": strided(4), "eigvecs_re": np.zeros(5)},
     "eigvecs_im must be a C-contiguous NumPy array"),
    ({"eigvecs_re": np.zeros(5), "eigvecs_im": strided(4)},
     "eigvecs_im must be a C-contiguous NumPy array"),
    ({"eigvecs_re": np.zeros(5), "eigvecs_im": np.zeros(3)}, "eigvecs_re length 5 != 2² = 4"),
    ({"eigvecs_re": with_nan(4, 1), "eigvecs_im": np.zeros(3)}, "eigvecs_im length 3 != 2² = 4"),
    ({"eigvecs_re": with_nan(4, 1), "eigvecs_im": with_nan(4, 0)}, "eigvecs_re[1] is not finite (NaN)"),
    # The eigenvector pair is checked before W, W before V.
    ({"eigvecs_im": np.zeros(3), "w_re": np.zeros(5)}, "eigvecs_im length 3 != 2² = 4"),
    ({"w_re": np.zeros(5)}, "w_re length 5 != 2² = 4"),
    ({"w_im": with_nan(4, 3), "v_re": np.zeros(1)}, "w_im[3] is not finite (NaN)"),
    ({"v_re": strided(4)}, "v_re must be a C-contiguous NumPy array"),
    ({"v_im": np.full(4, -np.inf)}, "v_im[0] is not finite (-inf)"),
    # The state: layout, lengths, finiteness, each for psi_re then psi_im.
    ({"psi_re": np.zeros(3), "psi_im": strided(2)}, "psi_im must be a C-contiguous NumPy array"),
    ({"psi_re": np.zeros(3)}, "psi_re length 3 != dim 2"),
    ({"psi_re": with_nan(2, 0), "psi_im": np.zeros(4)}, "psi_im length 4 != dim 2"),
    ({"psi_im": with_nan(3, 2), "dim": 3, "eigenvalues": np.zeros(3), "eigvecs_re": np.eye(3).ravel(),
      "eigvecs_im": np.zeros(9), "w_re": np.zeros(9), "w_im": np.zeros(9), "v_re": np.zeros(9),
      "v_im": np.zeros(9), "psi_re": np.zeros(3)}, "psi_im[2] is not finite (NaN)"),
    ({"times": strided(3)}, "times must be a C-contiguous NumPy array"),
    ({"times": np.array([1.0, 2.0, np.nan])}, "times[2] is not finite (NaN)"),
]


@pytest.mark.parametrize("changes, message", ERRORS)
def test_checks_in_order(changes, message):
    args = {**valid_args(), **changes}
    with pytest.raises(ValueError) as info:
        oqe.otoc_from_eigendecomp(**args)
    assert str(info.value) == message


def test_huge_dim_is_refused_by_the_lengths():
    args = {**valid_args(), "dim": 2**32, "eigenvalues": np.zeros(0)}
    with pytest.raises(ValueError, match=r"^eigenvalues length 0 != dim 4294967296$"):
        oqe.otoc_from_eigendecomp(**args)


@pytest.mark.parametrize("changes, exc", [
    ({"dim": -1}, OverflowError),
    ({"times": np.zeros(2, dtype=np.float32)}, TypeError),
    ({"w_re": np.zeros((2, 2))}, TypeError),
    ({"psi_im": [0.0, 0.0]}, TypeError),
])
def test_conversion_errors_come_first(changes, exc):
    args = {**valid_args(), **changes, "eigenvalues": np.zeros(7)}
    with pytest.raises(exc):
        oqe.otoc_from_eigendecomp(**args)


WORKER_SCRIPT = """
import hashlib, numpy as np
import orvane_quantum_engine as oqe
rng = np.random.default_rng(5)
d = 24
a = rng.normal(size=(d, d)) + 1j * rng.normal(size=(d, d))
e, u = np.linalg.eigh(a + a.conj().T)
w = rng.normal(size=(d, d)) + 1j * rng.normal(size=(d, d))
v = rng.normal(size=(d, d)) + 1j * rng.normal(size=(d, d))
psi = rng.normal(size=d) + 1j * rng.normal(size=d)
p = lambda m: (np.ascontiguousarray(m.real).ravel(), np.ascontiguousarray(m.imag).ravel())
f = oqe.otoc_from_eigendecomp(e, *p(u), *p(w), *p(v), *p(psi), np.linspace(-5, 5, 997), d)
print(hashlib.sha256(f.tobytes()).hexdigest())
"""


def test_results_do_not_depend_on_the_worker_count():
    outputs = outputs_by_worker_count(WORKER_SCRIPT)
    assert len(outputs) == 1

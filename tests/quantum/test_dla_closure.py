import itertools

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.workers import outputs_by_worker_count

I2 = np.eye(2)
X = np.array([[0.0, 1.0], [1.0, 0.0]])
Z = np.diag([1.0, -1.0])
IY = np.array([[0.0, 1.0], [-1.0, 0.0]])  # i·Y, real
A = np.array([[1.0, 0.0], [0.0, 0.0]])
B = np.array([[1.0, 1.0], [0.0, 0.0]])


def flat(gens):
    return np.concatenate([np.asarray(g, dtype=float).ravel() for g in gens])


def dla(gens, max_iterations=50, max_dimension=10**6, tol=1e-10):
    return oqe.dla_dimension(flat(gens), len(gens[0]), len(gens), max_iterations, max_dimension,
                             tol)


def np_closure(gens, max_iterations=50, max_dimension=10**6, tol=1e-8):
    """Span-rank closure: a matrix joins when it raises the rank of the
    flattened list; every iteration commutes all pairs, in pair order."""
    basis = []

    def rank(ms):
        return np.linalg.matrix_rank(np.array([m.ravel() for m in ms]), tol=tol) if ms else 0

    for g in gens:
        if np.linalg.norm(g) >= tol and rank(basis + [g]) > len(basis):
            basis.append(g)
    for _ in range(max_iterations):
        if len(basis) >= max_dimension:
            break
        new = []
        for a, b in itertools.combinations(list(basis), 2):
            c = a @ b - b @ a
            if np.linalg.norm(c) >= tol and rank(basis + new + [c]) > len(basis) + len(new):
                new.append(c)
                if len(basis) + len(new) >= max_dimension:
                    break
        if not new:
            break
        basis += new
    return len(basis)


def pauli(n, ops):
    """Kronecker product over n qubits with ops = {qubit: matrix}."""
    out = np.eye(1)
    for q in range(n):
        out = np.kron(out, ops.get(q, I2))
    return out


def pauli_sets(n):
    chain = lambda p, q: [pauli(n, {i: p, i + 1: q}) for i in range(n - 1)]
    singles = lambda p: [pauli(n, {i: p}) for i in range(n)]
    return {
        "transverse ising": singles(X) + chain(Z, Z),
        "xy chain": chain(X, X) + [pauli(n, {0: Z})],
        "iy and zz": singles(IY) + chain(Z, Z),
        "commuting z": singles(Z) + chain(Z, Z),
        "full real": singles(IY) + chain(X, IY) + chain(IY, Z) + singles(X),
    }


@pytest.mark.parametrize("n", [1, 2, 3])
@pytest.mark.parametrize("name", ["transverse ising", "xy chain", "iy and zz", "commuting z",
                                  "full real"])
def test_pauli_sets_match_a_numpy_closure(n, name):
    gens = pauli_sets(n)[name]
    if not gens:
        pytest.skip("no generators on one qubit")
    assert dla(gens) == np_closure(gens)


@pytest.mark.parametrize("seed", range(6))
def test_random_non_orthogonal_sets(seed):
    rng = np.random.default_rng(seed)
    dim = 3
    base = rng.normal(size=(2, dim, dim))
    # Sparse generators, and a third one in the span of the first two.
    base[0][rng.random((dim, dim)) < 0.6] = 0.0
    gens = [base[0], base[1], 2 * base[0] - base[1]]
    got = dla(gens)
    assert got == np_closure(gens)
    assert got <= dim * dim


def test_non_orthogonal_pair_counts_its_span():
    # [A, B] = B − A lies in span{A, B}: the algebra is 2-dimensional,
    # however many iterations run.
    assert [dla([A, B], mi) for mi in range(1, 7)] == [2] * 6


def test_count_never_exceeds_dim_squared():
    rng = np.random.default_rng(3)
    gens = list(rng.normal(size=(7, 2, 2)))
    assert dla(gens) == 4
    assert dla(gens, tol=1e-300) == 4


@pytest.mark.parametrize("gens, expected", [
    ([X], 1),
    ([Z, np.diag([2.0, 5.0]), np.eye(2)], 2),  # commuting; the identity is in span{Z, diag}
    ([X, X], 1),
    ([np.zeros((2, 2)), np.zeros((2, 2))], 0),
    ([np.full((2, 2), 1e-11), X], 1),  # below tol
    ([X, Z], 3),  # [X, Z] = -2iY is orthogonal to both
    ([X, Z, IY], 3),
])
def test_small_cases(gens, expected):
    assert dla(gens) == expected


def test_max_dimension_does_not_cap_the_seeding():
    assert dla([X, Z], max_dimension=1) == 2
    assert dla([X, Z, IY], max_dimension=2) == 3


def test_max_dimension_caps_an_iteration_exactly():
    gens = pauli_sets(3)["full real"]
    full = dla(gens)
    assert full > len(gens) + 3
    for cap in (len(gens) + 1, len(gens) + 3, full - 1):
        assert dla(gens, max_dimension=cap) == cap
    assert dla(gens, max_dimension=full + 10) == full


def test_max_iterations_limits_the_growth():
    gens = pauli_sets(3)["transverse ising"]
    counts = [dla(gens, max_iterations=mi) for mi in range(1, 6)]
    assert counts == [np_closure(gens, max_iterations=mi) for mi in range(1, 6)]
    assert counts == [9, 14, 15, 15, 15]


def test_values_after_the_used_ones_are_ignored():
    values = np.concatenate([flat([X, Z]), [np.nan, np.inf, 1.0]])
    assert oqe.dla_dimension(values, 2, 2, 5, 100, 1e-10) == 3


def test_tol_is_absolute():
    # The commutator of 1e-6·X and 1e-6·Z has norm 4e-12·√2.
    small = [1e-6 * X, 1e-6 * Z]
    assert dla(small, tol=1e-10) == 2
    assert dla(small, tol=1e-12) == 3


def test_larger_dimension_against_numpy():
    gens = pauli_sets(4)["transverse ising"]
    assert dla(gens) == np_closure(gens)


def test_norms_beyond_float64_are_refused():
    with pytest.raises(ValueError) as info:
        dla([X, np.full((2, 2), 1.5e308)])
    assert str(info.value) == "generators_flat matrix 1 has a norm beyond the float64 range"
    with pytest.raises(ValueError) as info:
        dla([1e200 * X, 1e200 * Z])
    assert str(info.value) == "commutator of basis matrices 0 and 1 is beyond the float64 range"


def test_huge_but_representable_norms_still_count():
    # Squares of these norms leave the float64 range.
    assert dla([1e160 * Z, 1e160 * np.diag([1.0, 2.0])]) == 2
    assert dla([1e-160 * X, 1e-160 * Z], tol=1e-322) == 3


# ------------------------------------------------------------------ checks

def valid(**changes):
    args = dict(generators_flat=flat([X, Z]), dim=2, n_generators=2, max_iterations=3,
                max_dimension=10, tol=1e-10)
    args.update(changes)
    return args


ERRORS = [
    (valid(dim=0, n_generators=0, tol=0.0, generators_flat=np.zeros(9)[::2]), "dim must be > 0"),
    (valid(n_generators=0, max_iterations=0), "n_generators must be > 0"),
    (valid(max_iterations=0, max_dimension=0), "max_iterations must be > 0"),
    (valid(max_dimension=0, tol=-1.0), "max_dimension must be > 0"),
    (valid(tol=0.0, generators_flat=np.zeros(9)[::2]), "tol must be positive and finite, got 0"),
    (valid(tol=-0.0), "tol must be positive and finite, got -0"),
    (valid(tol=float("-inf")), "tol must be positive and finite, got -inf"),
    (valid(tol=float("nan")), "tol must be positive and finite, got NaN"),
    (valid(generators_flat=np.zeros(9)[::2], dim=2**32), "generators_flat must be a C-contiguous NumPy array"),
    (valid(dim=2**32), "dim² overflows usize"),
    (valid(dim=2**31, n_generators=4), "n_generators*dim² overflows usize"),
    (valid(n_generators=3, generators_flat=np.full(8, np.nan)),
     "generators_flat too short: 8 < 12 (n_generators=3 × dim²=4)"),
    (valid(generators_flat=np.array([0.0, 1, 1, 0, 1, 0, 0, -np.inf])), "generators_flat[7] is not finite (-inf)"),
]


@pytest.mark.parametrize("args, message", ERRORS)
def test_checks_in_order(args, message):
    with pytest.raises(ValueError) as info:
        oqe.dla_dimension(**args)
    assert str(info.value) == message


def test_positive_subnormal_tol_passes():
    assert oqe.dla_dimension(**valid(tol=5e-324, max_iterations=1)) == 3


@pytest.mark.parametrize("args, exc", [
    (valid(dim=-1, n_generators=0), OverflowError),
    (valid(max_dimension=2**64), OverflowError),
    (valid(generators_flat=np.zeros((2, 4)), dim=0), TypeError),
    (valid(generators_flat=np.zeros(8, dtype=np.float32), dim=0), TypeError),
])
def test_conversion_errors_come_first(args, exc):
    with pytest.raises(exc):
        oqe.dla_dimension(**args)


WORKER_SCRIPT = """
import numpy as np
import orvane_quantum_engine as oqe
rng = np.random.default_rng(11)
for dim, n in ((4, 3), (6, 2), (8, 4)):
    g = rng.normal(size=n * dim * dim)
    g[rng.random(g.size) < 0.7] = 0.0
    print(oqe.dla_dimension(g, dim, n, 20, 10**6, 1e-9))
"""


def test_results_do_not_depend_on_the_worker_count():
    outputs = outputs_by_worker_count(WORKER_SCRIPT)
    assert len(outputs) == 1

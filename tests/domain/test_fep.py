"""Free-energy kernels against plain-Python loops in the same order (bit for
bit), closed forms, NumPy linear algebra and finite differences."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe

SPD_MESSAGE = "k_precision + ridge*I must be symmetric positive definite"


def reference_free_energy(mu, x, k, g, sigma, ridge):
    n = len(mu)
    q = 0.0
    for j in range(n):
        for c in range(n):
            q += (((ridge if j == c else 0.0) + k[j][c]) * mu[j]) * mu[c]
    t = 0.0
    for j in range(n):
        t += k[j][j] + ridge
    low = [[0.0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i + 1):
            s = k[i][j] + (ridge if i == j else 0.0)
            for m in range(j):
                s -= low[i][m] * low[j][m]
            low[i][j] = s / low[j][j] if j < i else math.sqrt(s)
    ld = 0.0
    for i in range(n):
        ld += math.log(low[i][i]) + math.log(low[i][i])
    d = [x[i] - mu[i] for i in range(n)]
    acc = 0.0
    for i in range(n):
        r = 0.0
        for c in range(n):
            r += d[c] * g[i][c]
        acc += r * d[i]
    accuracy = acc * 0.5
    complexity = ((((q + sigma * t) - n) - ld) - n * math.log(sigma)) * 0.5
    return (complexity + accuracy, complexity, accuracy)


def reference_gradient(mu, x, k, g, ridge):
    out = []
    for i in range(len(mu)):
        a = 0.0
        for j in range(len(mu)):
            a += ((ridge if i == j else 0.0) + k[i][j]) * mu[j]
        b = 0.0
        for j in range(len(mu)):
            b += (x[j] - mu[j]) * g[i][j]
        out.append(a - b)
    return out


def spd(rng, n):
    a = rng.normal(size=(n, n))
    return a @ a.T + n * np.eye(n)


@pytest.mark.parametrize("n", [1, 2, 5, 9])
def test_free_energy_and_gradient_match_loops(rng, n):
    mu, x = rng.normal(size=n), rng.normal(size=n)
    k, g = spd(rng, n), rng.normal(size=(n, n))  # Γ need not be symmetric
    args = (mu.tolist(), x.tolist(), k.tolist(), g.tolist())
    assert oqe.variational_free_energy_native(mu, x, k, g, 0.7, 0.3) == reference_free_energy(*args, 0.7, 0.3)
    got = oqe.free_energy_gradient_native(mu, x, k, g, 0.3)
    assert got.dtype == np.float64 and got.tolist() == reference_gradient(*args, 0.3)


def test_free_energy_against_numpy(rng):
    n, sigma, ridge = 6, 0.4, 0.25
    mu, x = rng.normal(size=n), rng.normal(size=n)
    k, g = spd(rng, n), spd(rng, n)
    kr = k + ridge * np.eye(n)
    complexity = 0.5 * (mu @ kr @ mu + sigma * np.trace(kr) - n * math.log(sigma)
                        - np.linalg.slogdet(kr)[1] - n)
    accuracy = 0.5 * (x - mu) @ g @ (x - mu)
    got = oqe.variational_free_energy_native(mu, x, k, g, sigma, ridge)
    assert got == pytest.approx((complexity + accuracy, complexity, accuracy), rel=1e-12)


def test_one_component_closed_form():
    kappa, gamma, ridge, sigma, mu, x = 2.0, 3.0, 0.5, 0.8, 1.5, -0.5
    kr = kappa + ridge
    complexity = 0.5 * (kr * mu**2 + sigma * kr - 1 - math.log(kr) - math.log(sigma))
    accuracy = 0.5 * gamma * (x - mu) ** 2
    got = oqe.variational_free_energy_native(np.array([mu]), np.array([x]), np.array([[kappa]]),
                                             np.array([[gamma]]), sigma, ridge)
    assert got == pytest.approx((complexity + accuracy, complexity, accuracy), rel=1e-15)


def test_gradient_is_the_derivative_of_the_free_energy(rng):
    n, h = 5, 1e-6
    mu, x = rng.normal(size=n), rng.normal(size=n)
    k, g = spd(rng, n), spd(rng, n)
    grad = oqe.free_energy_gradient_native(mu, x, k, g, 0.1)
    for i in range(n):
        up, down = mu.copy(), mu.copy()
        up[i] += h
        down[i] -= h
        fd = (oqe.variational_free_energy_native(up, x, k, g, 0.5, 0.1)[0]
              - oqe.variational_free_energy_native(down, x, k, g, 0.5, 0.1)[0]) / (2 * h)
        assert fd == pytest.approx(grad[i], rel=1e-6, abs=1e-7)


def test_gradient_special_cases(rng):
    mu, x = rng.normal(size=4), rng.normal(size=4)
    k, g = rng.normal(size=(4, 4)), rng.normal(size=(4, 4))
    assert oqe.free_energy_gradient_native(mu, mu, k, g, 0.2).tolist() == \
        reference_gradient(mu.tolist(), mu.tolist(), k.tolist(), g.tolist(), 0.2)
    np.testing.assert_allclose(oqe.free_energy_gradient_native(mu, mu, k, g, 0.2),
                               (k + 0.2 * np.eye(4)) @ mu, rtol=1e-13)
    np.testing.assert_allclose(oqe.free_energy_gradient_native(mu, x, np.zeros((4, 4)), g, 0.0),
                               -g @ (x - mu), rtol=1e-13)


def test_non_symmetric_k_factorises_its_lower_triangle(rng):
    n = 4
    k = spd(rng, n)
    skewed = k.copy()
    skewed[np.triu_indices(n, 1)] += 10.0  # q and t read it, the factorisation does not
    mu, x, g = rng.normal(size=n), rng.normal(size=n), np.eye(n)
    a = oqe.variational_free_energy_native(mu, x, k, g, 1.0, 0.0)
    b = oqe.variational_free_energy_native(mu, x, skewed, g, 1.0, 0.0)
    extra = 0.5 * (mu @ (skewed - k) @ mu)
    assert b[1] == pytest.approx(a[1] + extra, rel=1e-12)
    assert b == reference_free_energy(mu.tolist(), x.tolist(), skewed.tolist(), g.tolist(), 1.0, 0.0)


@pytest.mark.parametrize("k, ridge", [
    ([[0.0]], 0.0),
    ([[1.0, 0.0], [2.0, 1.0]], 0.0),
    ([[1.0]], -1.0),
    ([[1.0, 0.0], [math.nan, 1.0]], 0.0),
    ([[1.0]], math.inf),
    ([[math.inf]], 0.0),
])
def test_pivots_not_positive_and_finite_are_refused(k, ridge):
    n = len(k)
    with pytest.raises(ValueError) as e:
        oqe.variational_free_energy_native(np.ones(n), np.ones(n), np.array(k), np.eye(n), 1.0, ridge)
    assert str(e.value) == SPD_MESSAGE


def test_negative_ridge_is_accepted_while_pivots_stay_positive():
    f = oqe.variational_free_energy_native(np.ones(2), np.ones(2), 2 * np.eye(2), np.eye(2), 1.0, -1.0)
    assert f == reference_free_energy([1.0, 1.0], [1.0, 1.0], [[2.0, 0.0], [0.0, 2.0]],
                                      [[1.0, 0.0], [0.0, 1.0]], 1.0, -1.0)


@pytest.mark.parametrize("layout", ["F", "transposed", "strided"])
def test_any_layout_is_read_in_logical_order(rng, layout):
    n = 5
    mu, x, k, g = rng.normal(size=n), rng.normal(size=n), spd(rng, n), rng.normal(size=(n, n))

    def relayout(a):
        if a.ndim == 1:
            return np.repeat(a, 3)[::3]
        return {"F": np.asfortranarray(a), "transposed": np.ascontiguousarray(a.T).T,
                "strided": np.repeat(a, 2, axis=1)[:, ::2]}[layout]

    moved = [relayout(a) for a in (mu, x, k, g)]
    assert oqe.variational_free_energy_native(*moved, 0.9, 0.1) == \
        oqe.variational_free_energy_native(mu, x, k, g, 0.9, 0.1)
    assert oqe.free_energy_gradient_native(*moved, 0.1).tolist() == \
        oqe.free_energy_gradient_native(mu, x, k, g, 0.1).tolist()


E1, E22 = np.ones(1), np.eye(2)


@pytest.mark.parametrize("args, message", [
    ((np.ones(0), E1, E22, E22, 0.0, 0.0), "sigma_diag must be positive and finite, got 0"),
    ((np.ones(0), E1, E22, E22, -0.0, 0.0), "sigma_diag must be positive and finite, got -0"),
    ((np.ones(0), E1, E22, E22, math.nan, 0.0), "sigma_diag must be positive and finite, got NaN"),
    ((np.ones(0), E1, E22, E22, math.inf, 0.0), "sigma_diag must be positive and finite, got inf"),
    ((np.ones(0), E1, E22, E22, 1.0, 0.0), "mu must be > 0"),
    ((np.ones(2), E1, np.eye(3), E22, 1.0, 0.0), "x_observed must have shape (2,), got (1,)"),
    ((np.ones(2), np.ones(2), np.ones((2, 3)), np.eye(3), 1.0, 0.0),
     "k_precision must have shape (2, 2), got (2, 3)"),
    ((np.ones(2), np.ones(2), E22, np.ones((3, 2)), 1.0, 0.0),
     "sensory_precision must have shape (2, 2), got (3, 2)"),
])
def test_free_energy_refusals_in_order(args, message):
    with pytest.raises(ValueError) as e:
        oqe.variational_free_energy_native(*args)
    assert str(e.value) == message
    if not message.startswith("sigma"):
        with pytest.raises(ValueError) as e:
            oqe.free_energy_gradient_native(*args[:4], args[5])
        assert str(e.value) == message


def test_hierarchical_matches_loops(rng):
    n = 7
    x, mu, k = rng.normal(size=n), rng.normal(size=n), rng.uniform(-0.2, 1.0, (n, n))
    k[2] = 0.0
    k[4] = [1e-15] + [0.0] * (n - 1)
    k[5] = [1e-16] + [0.0] * (n - 1)
    expected = []
    for i in range(n):
        p = w = 0.0
        for j in range(n):
            p += k[i, j]
            w += k[i, j] * mu[j]
        expected.append(x[i] - mu[i] if p < 1e-15 else (x[i] - w / p) * p)
    got = oqe.hierarchical_prediction_error_native(x, mu, k)
    assert got.tolist() == expected
    assert got[2] == x[2] - mu[2] and got[5] == x[5] - mu[5]
    assert got[4] == (x[4] - (1e-15 * mu[0]) / 1e-15) * 1e-15


def test_hierarchical_identity_coupling(rng):
    x, mu = rng.normal(size=5), rng.normal(size=5)
    assert oqe.hierarchical_prediction_error_native(x, mu, np.eye(5)).tolist() == (x - mu).tolist()
    assert oqe.hierarchical_prediction_error_native(x, mu, np.asfortranarray(np.eye(5))).tolist() == \
        (x - mu).tolist()


NC2 = np.ones(4)[::2]


@pytest.mark.parametrize("args, message", [
    ((np.ones(0), np.ones(3)[::2], np.ones((2, 3))), "observations must be > 0"),
    ((NC2, np.ones(3), np.ones((2, 3))), "beliefs length 3 != observations length 2"),
    ((NC2, NC2, np.ones((2, 3))), "k shape 2x3 != observations length 2 squared"),
    ((NC2, np.array([math.nan, 1]), np.ones((2, 2))), "observations must be a C-contiguous NumPy array"),
    ((np.array([math.nan, 1]), NC2, np.ones((2, 2))), "beliefs must be a C-contiguous NumPy array"),
    ((np.array([1, math.nan]), np.array([math.inf, 1]), np.ones((2, 2))), "observations[1] is not finite (NaN)"),
    ((np.array([1.0, 2.0]), np.array([1, -math.inf]), np.ones((2, 2))), "beliefs[1] is not finite (-inf)"),
])
def test_hierarchical_refusals_in_order(args, message):
    with pytest.raises(ValueError) as e:
        oqe.hierarchical_prediction_error_native(*args)
    assert str(e.value) == message

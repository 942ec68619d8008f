"""Inputs rewritten by another process while a function runs: each function
reads whatever addresses memory or sizes a buffer once, so every call ends
with a result or a ValueError, under the sanitizers too."""

import pytest

from support.races import RaceCase, run_race

# src/domain, the matching decoder apart
DOMAIN = [
]

# the matching decoder
DECODER = [
    # Edge 0's first endpoint, between a grid node and one far past n_nodes.
    RaceCase("biological_decode_z_errors", """
        x, y = np.divmod(np.arange(80 * 80), 80)
        u = np.concatenate([x * 80 + y, x * 80 + y])
        v = np.concatenate([x * 80 + (y + 1) % 80, ((x + 1) % 80) * 80 + y])
        w = np.random.default_rng(5).uniform(0.5, 1.5, u.size)
        s = np.zeros(80 * 80, dtype=np.int8)
        s[[7, 901, 2222, 3030, 4444, 6001]] = 1
    """, "u", 0, "1 << 40", "oqe.biological_decode_z_errors(u, v, w, 80 * 80, s)"),
]

# src/kuramoto
KURAMOTO = [
    # The writer flips the first index the checks read, so the whole scan
    # runs between its check and any later read of it.
    RaceCase(
        "higher_order_kuramoto_trajectory",
        setup="""
            rng = np.random.default_rng(31)
            n, edges = 64, 4096
            theta0 = rng.uniform(-np.pi, np.pi, n)
            omega = rng.normal(0.0, 1.0, n)
            k = rng.normal(0.0, 1.0, (n, n)) / n
            hyperedges = rng.integers(0, n, size=(edges, 3))
            weights = rng.normal(0.0, 1.0, edges)
        """,
        shared="hyperedges", entry=0, bad="2**40",
        call="oqe.higher_order_kuramoto_trajectory(theta0, omega, k, hyperedges, weights, 0.01, 4)"),
]

# src/quantum, src/gradients, src/mitigation, src/matrix_rules, src/program_ad
OPERATORS = [
    RaceCase(
        "spsa_gradient_native: a frozen parameter turned trainable",
        """
        rng = np.random.default_rng(7)
        n = 20000
        plus, minus = rng.normal(size=n), rng.normal(size=n)
        perturbations = rng.choice([-1.0, 1.0], size=(n, 4))
        perturbations[:, 1] = 0.0
        variances, shots = np.full(n, 0.5), np.full(n, 100.0)
        trainable = np.array([True, False, True, True])
        """,
        "trainable", 1, "True",
        "oqe.spsa_gradient_native(plus, minus, perturbations, variances, variances, shots, shots,"
        " trainable, 0.1)"),
    RaceCase(
        "score_function_gradient_native: the one trainable parameter frozen",
        """
        rng = np.random.default_rng(8)
        rewards, scores = rng.normal(size=20000), rng.normal(size=(20000, 4))
        trainable = np.array([False, False, True, False])
        """,
        "trainable", 2, "False",
        "oqe.score_function_gradient_native(rewards, scores, trainable)"),
]

CASES = DOMAIN + DECODER + KURAMOTO + OPERATORS


@pytest.mark.parametrize("case", CASES, ids=str)
def test_input_rewritten_during_the_call(case):
    run_race(case)

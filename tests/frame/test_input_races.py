"""Inputs rewritten by another process while a function runs: each function
reads whatever addresses memory or sizes a buffer once, so every call ends
with a result or a ValueError, under the sanitizers too."""

import pytest

from support.races import RaceCase, run_race

# src/domain, the matching decoder apart
DOMAIN = [
    # An edge number of a triangle in the middle flips out of range.
    *(RaceCase(name, """
        rng = np.random.default_rng(1)
        links = rng.uniform(-3.0, 3.0, 30_000)
        triangles = rng.integers(0, 30_000, 300_000)
        signs = rng.choice([-1.0, 1.0], 300_000)
      """, "triangles", 150_001, "2**40", call) for name, call in [
        ("plaquette_action_batch",
         "oqe.plaquette_action_batch(links, triangles, signs, 100_000, 1.5)"),
        ("gauge_force_batch",
         "oqe.gauge_force_batch(links, triangles, signs, 100_000, 30_000, 1.5)"),
        ("topological_charge_native",
         "oqe.topological_charge_native(links, triangles, signs, 100_000)"),
    ]),
    RaceCase("gauge_covariant_kinetic_native", """
        rng = np.random.default_rng(2)
        re, im = rng.normal(size=10_000), rng.normal(size=10_000)
        edges = rng.integers(0, 10_000, (100_000, 2))
        links = rng.uniform(-3.0, 3.0, 100_000)
      """, "edges", 100_001, "2**40",
        "oqe.gauge_covariant_kinetic_native(re, im, links, edges, 0.7)"),
    RaceCase("score_regions_batch", """
        rng = np.random.default_rng(3)
        errors = rng.uniform(0.0, 1.0, 64 * 64)
        qubits = rng.integers(0, 64, 40_000)
        offsets = np.stack([np.arange(0, 40_000, 20), np.arange(20, 40_001, 20)], 1).ravel()
      """, "qubits", 30_011, "2**40", "oqe.score_regions_batch(errors, 64, offsets, qubits)"),
    # The median's rank is the first zero: a zero that one pass counts as
    # negative and another as zero moves every zero's rank.
    RaceCase("sub_us_jitter_percentiles", """
        jitters = np.concatenate([np.full(50_000, -1.0), np.zeros(50_001)])
      """, "jitters", 75_000, "-1.0", "oqe.sub_us_jitter_percentiles(jitters)"),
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

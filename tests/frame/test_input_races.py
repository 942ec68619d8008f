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
]

# src/kuramoto
KURAMOTO = [
]

# src/quantum, src/gradients, src/mitigation, src/matrix_rules, src/program_ad
OPERATORS = [
]

CASES = DOMAIN + DECODER + KURAMOTO + OPERATORS


@pytest.mark.parametrize("case", CASES, ids=str)
def test_input_rewritten_during_the_call(case):
    run_race(case)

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
]

# src/quantum, src/gradients, src/mitigation, src/matrix_rules, src/program_ad
OPERATORS = [
]

CASES = DOMAIN + DECODER + KURAMOTO + OPERATORS


@pytest.mark.parametrize("case", CASES, ids=str)
def test_input_rewritten_during_the_call(case):
    run_race(case)

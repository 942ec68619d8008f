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

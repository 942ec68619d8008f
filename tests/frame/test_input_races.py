"""Inputs rewritten by another process while a function runs: each function
reads whatever addresses memory or sizes a buffer once, so every call ends
with a result or a ValueError, under the sanitizers too."""

import pytest

from support.races import RaceCase, run_race

CASES = [
    # Rows are added per function, grouped by folder.
]


@pytest.mark.parametrize("case", CASES, ids=str)
def test_input_rewritten_during_the_call(case):
    run_race(case)

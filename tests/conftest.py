import sys
from pathlib import Path

import numpy as np
import pytest

# Test modules import their shared helpers as `support.<name>`.
sys.path.insert(0, str(Path(__file__).resolve().parent))


def pytest_report_header(config):
    # Which build is under test: a stale installed wheel must not pass for
    # the build tree (or the reverse) unnoticed.
    import orvane_quantum_engine

    return [f"orvane_quantum_engine: {orvane_quantum_engine.__file__}",
            f"numpy: {np.__version__} ({Path(np.__file__).parent})"]


@pytest.fixture
def rng():
    return np.random.default_rng(20261214)

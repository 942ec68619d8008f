import sys
from pathlib import Path

import numpy as np
import pytest

# Test modules import their shared helpers as `support.<name>`.
sys.path.insert(0, str(Path(__file__).resolve().parent))


@pytest.fixture
def rng():
    return np.random.default_rng(20261214)

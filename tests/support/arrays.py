"""Array layouts that the engine must read correctly or refuse."""

import numpy as np


def misaligned(values):
    """A float64 view whose data pointer is not 8-byte aligned."""
    values = np.asarray(values, dtype=np.float64)
    raw = np.zeros(values.size * 8 + 1, dtype=np.uint8)
    view = raw[1:].view(np.float64)
    view[:] = values
    assert values.size == 0 or not view.flags.aligned
    return view

"""Region scoring against a Python loop over each region's pairs and the
documented cases."""

import hashlib
import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.workers import outputs_by_worker_count

score = oqe.score_regions_batch


def reference(e, n, offsets, qubits):
    out = []
    for r in range(len(offsets) // 2):
        q = qubits[offsets[2 * r]:offsets[2 * r + 1]]
        m = len(q)
        if m < 2:
            out.append((0.0, 0.0, 0.0))
            continue
        count, total = 0, 0.0
        for j in range(m - 1):
            for k in range(j + 1, m):
                x = e[q[j] * n + q[k]]
                if 0 < x < 1:
                    count += 1
                    total = total + x
        conn = count / (m * (m - 1) // 2)
        fid = 1.0 - total / count if count else 0.0
        out.append((conn, fid, conn * fid))
    return tuple(np.array(c, dtype=np.float64).reshape(-1) for c in zip(*out)) if out else \
        (np.array([]),) * 3


def regions(rng, n, count):
    sizes = rng.integers(0, 9, count)
    qubits = rng.integers(0, n, int(sizes.sum()) + 3)
    ends = np.cumsum(sizes)
    offsets = np.stack([ends - sizes, ends], axis=1).reshape(-1)
    return offsets.astype(np.int64), qubits.astype(np.int64)


def test_bit_exact_against_the_pair_loop(rng):
    n = 12
    e = rng.uniform(0, 0.2, n * n)
    e[rng.uniform(size=e.size) < 0.3] = 0.0
    e[rng.uniform(size=e.size) < 0.1] = 1.0
    offsets, qubits = regions(rng, n, 400)
    # Overlapping and repeated regions too.
    offsets = np.concatenate([offsets, [0, 20, 5, 9, 5, 9]])
    got = score(e, n, offsets, qubits)
    want = reference(e, n, offsets.tolist(), qubits.tolist())
    for g, w in zip(got, want):
        assert g.dtype == np.float64 and g.tolist() == w.tolist()


@pytest.mark.parametrize("e, n, offsets, qubits, expected", [
    ([0, 0.01, 0.02, 0], 2, [0, 2], [0, 1], (1.0, 0.99, 0.99)),
    ([0, 0.01, 0.02, 0], 2, [0, 2], [1, 0], (1.0, 0.98, 0.98)),
    ([0, 0.1, 1, 0, 0, 0, 0, 0, 0], 3, [0, 3], [0, 1, 2], (1 / 3, 0.9, 1 / 3 * 0.9)),
    ([0, 1, 0, 0], 2, [0, 2], [0, 1], (0.0, 0.0, 0.0)),          # no usable pair
    ([0.5, 0, 0, 0], 2, [0, 2], [0, 0], (1.0, 0.5, 0.5)),        # diagonal read for a repeat
    ([0.5, 0, 0, 0], 2, [1, 2], [0, 0], (0.0, 0.0, 0.0)),        # one qubit
    ([0.5, 0, 0, 0], 2, [1, 1], [0, 0], (0.0, 0.0, 0.0)),        # empty region
])
def test_documented_cases(e, n, offsets, qubits, expected):
    got = score(np.array(e, float), n, np.array(offsets, np.int64), np.array(qubits, np.int64))
    assert tuple(a[0] for a in got) == expected


def test_no_regions_still_validates_the_qubits():
    got = score(np.zeros(4), 2, np.array([], np.int64), np.array([1, 0], np.int64))
    assert [(a.dtype, a.shape) for a in got] == [(np.float64, (0,))] * 3
    with pytest.raises(ValueError, match=r"^region_qubits\[1\]=2 exceeds n_qubits=2$"):
        score(np.zeros(4), 2, np.array([], np.int64), np.array([1, 2], np.int64))


I64_STRIDED = np.zeros(4, np.int64)[::2]


@pytest.mark.parametrize("args, message", [
    ((np.zeros(4)[::2], 0, I64_STRIDED, I64_STRIDED), "n_qubits must be > 0"),
    ((np.zeros(4)[::2], 2, I64_STRIDED, I64_STRIDED), "gate_errors_flat must be a C-contiguous NumPy array"),
    ((np.array([math.nan]), 2, I64_STRIDED, I64_STRIDED), "region_offsets must be a C-contiguous NumPy array"),
    ((np.array([math.nan]), 2, np.zeros(2, np.int64), I64_STRIDED),
     "region_qubits must be a C-contiguous NumPy array"),
    ((np.array([0.5, math.inf]), 2**32, np.zeros(3, np.int64), np.array([-1])),
     "gate_errors_flat[1] is not finite (inf)"),
    ((np.array([0.5, 1.5]), 2**32, np.zeros(3, np.int64), np.array([-1])),
     "n_qubits squared overflows usize"),
    ((np.array([0.5, 1.5]), 2, np.zeros(3, np.int64), np.array([-1])),
     "gate_errors_flat length 2 != n_qubits² = 4"),
    ((np.array([0.5, 1.5, -1, 0]), 2, np.zeros(3, np.int64), np.array([-1])),
     "gate_errors_flat[1] must be in [0, 1], got 1.5"),
    ((np.array([0.5, -0.0, -1e-9, 0]), 2, np.zeros(3, np.int64), np.array([-1])),
     "gate_errors_flat[2] must be in [0, 1], got -0.000000001"),
    ((np.zeros(4), 2, np.zeros(3, np.int64), np.array([-1])), "region_offsets length 3 must be even"),
    ((np.zeros(4), 2, np.array([-1, 1, 5, 0]), np.array([-1, 0])),
     "region_offsets pair 0 must be non-negative, got [-1, 1]"),
    ((np.zeros(4), 2, np.array([0, 1, 2, 1]), np.array([-1, 0])),
     "region_offsets pair 1 start 2 > end 1"),
    ((np.zeros(4), 2, np.array([0, 3]), np.array([0, 1])),
     "region_offsets pair 0 end 3 exceeds region_qubits length 2"),
    ((np.zeros(4), 2, np.array([0, 3, 0, -4]), np.array([0, 1, 0])),
     "region_offsets pair 1 must be non-negative, got [0, -4]"),
    ((np.zeros(4), 2, np.array([0, 1]), np.array([0, -7, 9])),
     "region_qubits[1] must be non-negative, got -7"),
    ((np.zeros(4), 2, np.array([0, 1]), np.array([0, 1, 2])), "region_qubits[2]=2 exceeds n_qubits=2"),
])
def test_refusals_in_order(args, message):
    with pytest.raises(ValueError) as err:
        score(*args)
    assert str(err.value) == message


WORKER_SCRIPT = """
import hashlib
import numpy as np
import orvane_quantum_engine as oqe
rng = np.random.default_rng(4)
n = 64
e = rng.uniform(0, 0.05, n * n); e[rng.uniform(size=e.size) < 0.5] = 0.0
sizes = rng.integers(0, 12, 50_001); ends = np.cumsum(sizes)
offsets = np.stack([ends - sizes, ends], axis=1).reshape(-1)
qubits = rng.integers(0, n, int(sizes.sum()))
h = hashlib.sha256()
for a in oqe.score_regions_batch(e, n, offsets, qubits):
    h.update(a.tobytes())
print(h.hexdigest())
"""


def test_does_not_depend_on_the_worker_count():
    outputs = outputs_by_worker_count(WORKER_SCRIPT, counts=("1", "2", "8"))
    assert len(outputs) == 1
    rng = np.random.default_rng(4)
    n = 64
    e = rng.uniform(0, 0.05, n * n)
    e[rng.uniform(size=e.size) < 0.5] = 0.0
    sizes = rng.integers(0, 12, 50_001)
    ends = np.cumsum(sizes)
    offsets = np.stack([ends - sizes, ends], axis=1).reshape(-1)
    qubits = rng.integers(0, n, int(sizes.sum()))
    h = hashlib.sha256()
    for a in reference(e.tolist(), n, offsets.tolist(), qubits.tolist()):
        h.update(a.tobytes())
    assert outputs.pop().strip() == h.hexdigest()

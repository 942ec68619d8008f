import numpy as np
import pytest

import orvane_quantum_engine as oqe

SHAPES = [(1, 1), (1, 3), (2, 1), (2, 3), (3, 3), (2, 5), (4, 1), (3, 5), (5, 3)]
METRICS = [oqe.dla_protected_memory_metrics, oqe.dla_protected_trajectory_metrics]


def popcount(k):
    if hasattr(np, "bitwise_count"):
        return np.bitwise_count(k).astype(np.int64)
    return np.unpackbits(k.astype("<u8").view(np.uint8).reshape(-1, 8), axis=1).sum(axis=1)


def np_sectors(n_logical, d, parity):
    """(mask, code space, parity sector) from block values and popcounts."""
    k = np.arange(2 ** (n_logical * d), dtype=np.int64)
    full = 2**d - 1
    blocks = [(k >> (j * d)) & full for j in range(n_logical)]
    code = np.logical_and.reduce([(b == 0) | (b == full) for b in blocks])
    logical = sum((b == full).astype(np.int64) for b in blocks) % 2
    return code & (logical == parity), code, popcount(k) % 2 == parity


def seq_sum(values):
    """Σ from +0.0 in index order: cumsum adds left to right."""
    return 0.0 + np.cumsum(values)[-1] if len(values) else 0.0


def np_weights(p, n_logical, d, parity):
    mask, code, sector = np_sectors(n_logical, d, parity)
    return (seq_sum(p[mask]), seq_sum(p[code]), seq_sum(p[sector]), seq_sum(p[~sector]),
            seq_sum(p))


@pytest.mark.parametrize("n_logical, d", SHAPES)
@pytest.mark.parametrize("parity", [0, 1])
def test_mask_matches_block_values(n_logical, d, parity):
    mask = oqe.dla_protected_memory_mask(n_logical, d, parity)
    assert mask.dtype == np.bool_ and mask.shape == (2 ** (n_logical * d),)
    np.testing.assert_array_equal(mask, np_sectors(n_logical, d, parity)[0])


def test_mask_examples():
    assert oqe.dla_protected_memory_mask(1, 1, 0).tolist() == [True, False]
    assert oqe.dla_protected_memory_mask(1, 1, 1).tolist() == [False, True]
    assert np.flatnonzero(oqe.dla_protected_memory_mask(2, 3, 1)).tolist() == [7, 56]
    assert np.flatnonzero(oqe.dla_protected_memory_mask(2, 3, 0)).tolist() == [0, 63]


@pytest.mark.parametrize("n_logical, d", [(8, 3), (24, 1)])
def test_mask_at_twenty_four_qubits(n_logical, d):
    mask = oqe.dla_protected_memory_mask(n_logical, d, 1)
    words = np.arange(2**n_logical, dtype=np.int64)
    # With one qubit per block every index is a code word.
    spread = words if d == 1 else sum(((words >> j) & 1) * ((2**d - 1) << (j * d))
                                      for j in range(n_logical))
    np.testing.assert_array_equal(np.flatnonzero(mask), spread[popcount(words) % 2 == 1])


@pytest.mark.parametrize("n_logical, d", SHAPES)
@pytest.mark.parametrize("parity", [0, 1])
def test_weights_are_ordered_sums_of_the_sectors(rng, n_logical, d, parity):
    p = rng.random(2 ** (n_logical * d)) * rng.choice([1e-3, 1.0, 1e3], size=2 ** (n_logical * d))
    got = oqe.dla_protected_memory_metrics(p, n_logical, d, parity)
    assert all(type(w) is float for w in got)
    assert got == np_weights(p, n_logical, d, parity)
    assert got[0] <= got[2]  # inside the code space physical and logical parity agree
    traj = oqe.dla_protected_trajectory_metrics(np.stack([p, p[::-1].copy(), 2 * p]), n_logical,
                                                d, parity)
    for t, row in enumerate([p, p[::-1], 2 * p]):
        assert tuple(a[t] for a in traj) == np_weights(row, n_logical, d, parity)


@pytest.mark.parametrize("n_logical, d", [(1, 1), (2, 3), (3, 3), (4, 5)])
def test_uniform_and_unnormalised_vectors(n_logical, d):
    n = n_logical * d
    memory, code, sector, opposite, total = oqe.dla_protected_memory_metrics(
        np.full(2**n, 1 / 2**n), n_logical, d, 1)
    assert (total, sector, opposite) == (1.0, 0.5, 0.5)
    assert code == 2**n_logical / 2**n and memory == code / 2
    assert oqe.dla_protected_memory_metrics(np.ones(2**n), n_logical, d, 0) == (
        2.0 ** (n_logical - 1), 2.0**n_logical, 2.0 ** (n - 1), 2.0 ** (n - 1), 2.0**n)


def test_negative_zero_passes_and_sums_stay_positive_zero():
    got = oqe.dla_protected_memory_metrics(np.full(8, -0.0), 1, 3, 0)
    assert got == (0.0,) * 5 and not any(np.signbit(got))


@pytest.mark.parametrize("bad", [-1e-300, -np.inf, np.inf, np.nan])
def test_bad_probabilities_are_refused(bad):
    p = np.full(8, 0.125)
    p[5] = bad
    with pytest.raises(ValueError) as info:
        oqe.dla_protected_memory_metrics(p, 1, 3, 0)
    assert str(info.value) == "probabilities must contain finite non-negative values"
    traj = np.tile(np.full(8, 0.125), (3, 1))
    traj[2, 7] = bad
    with pytest.raises(ValueError) as info:
        oqe.dla_protected_trajectory_metrics(traj, 1, 3, 0)
    assert str(info.value) == "probabilities must contain finite non-negative values"


def test_trajectory_layouts():
    wide = np.arange(3 * 20, dtype=float).reshape(3, 20) / 100
    view = wide[:, 4:12]  # rows contiguous, not adjacent to one another
    got = oqe.dla_protected_trajectory_metrics(view, 1, 3, 1)
    assert [a.tolist() for a in got] == [
        [np_weights(np.ascontiguousarray(r), 1, 3, 1)[w] for r in view] for w in range(5)]
    # Unaligned rows are read as they are.
    raw = np.zeros(3 * 8 * 8 + 1, dtype=np.uint8)
    unaligned = raw[1:].view(np.float64).reshape(3, 8)
    unaligned[:] = view
    assert not unaligned.flags.aligned
    assert [a.tolist() for a in oqe.dla_protected_trajectory_metrics(unaligned, 1, 3, 1)] == \
        [a.tolist() for a in got]
    # Reversed rows with a negative row stride are fine too.
    assert [a.tolist() for a in oqe.dla_protected_trajectory_metrics(view[::-1], 1, 3, 1)] == \
        [a[::-1].tolist() for a in got]
    with pytest.raises(ValueError) as info:
        oqe.dla_protected_trajectory_metrics(np.asfortranarray(view), 1, 3, 1)
    assert str(info.value) == "probability trajectory rows must be contiguous"


@pytest.mark.parametrize("empty", [np.zeros((0, 8)), np.zeros((8, 0)).T, np.zeros((0, 16))[:, ::2]])
def test_empty_trajectory(empty):
    got = oqe.dla_protected_trajectory_metrics(empty, 1, 3, 0)
    assert len(got) == 5 and all(a.dtype == np.float64 and a.shape == (0,) for a in got)


@pytest.mark.parametrize("args, msg", [
    ((0, 0, 2), "n_logical must be > 0"),
    ((1, 0, 2), "code_distance must be > 0"),
    ((1, 2, 5), "code_distance must be odd, got 2"),
    ((1, 3, 2), "target_parity must be 0 or 1, got 2"),
    ((2**63, 3, 0), "n_logical*code_distance overflows usize"),
    ((3, 2**63 - 1, 1), "n_logical*code_distance overflows usize"),
    ((5, 5, 0), "n_logical*code_distance must be <= 24 for dense masks, got 25"),
    ((25, 1, 1), "n_logical*code_distance must be <= 24 for dense masks, got 25"),
])
def test_shape_checks(args, msg):
    for call in (lambda: oqe.dla_protected_memory_mask(*args),
                 lambda: oqe.dla_protected_memory_metrics(np.zeros(3)[::2], *args),
                 lambda: oqe.dla_protected_trajectory_metrics(np.zeros((1, 3)), *args)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == msg


def test_vector_checks_in_order():
    with pytest.raises(ValueError) as info:
        oqe.dla_protected_memory_metrics(np.zeros(16)[::2], 1, 3, 0)
    assert str(info.value) == "probabilities must be a C-contiguous NumPy array"
    with pytest.raises(ValueError) as info:
        oqe.dla_protected_memory_metrics(np.full(4, np.nan), 1, 3, 0)
    assert str(info.value) == "probabilities length must be 2^(n_logical*code_distance) = 8, got 4"
    with pytest.raises(ValueError) as info:
        oqe.dla_protected_trajectory_metrics(np.zeros((2, 16))[:, ::2][:, :4], 1, 3, 0)
    assert str(info.value) == ("probabilities second dimension must be "
                               "2^(n_logical*code_distance) = 8, got 4")


def test_negative_integer_fails_in_binding():
    with pytest.raises(OverflowError) as info:
        oqe.dla_protected_memory_mask(3, -1, 0)
    assert info.value.__notes__ == ["while processing 'code_distance'"]

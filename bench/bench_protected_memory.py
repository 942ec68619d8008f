"""Protected-memory mask and weights against the NumPy a user would write:
block values by shifts and masks over arange(2^n), physical parity by
popcount, each weight a masked sum."""

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import compare


def popcount(k):
    if hasattr(np, "bitwise_count"):
        return np.bitwise_count(k)
    return np.unpackbits(k.view(np.uint8).reshape(-1, 8), axis=1).sum(axis=1)


def np_sectors(n_logical, d, parity):
    k = np.arange(2 ** (n_logical * d), dtype=np.int64)
    full = 2**d - 1
    code = np.ones(k.shape, dtype=bool)
    ones = np.zeros(k.shape, dtype=np.int64)
    for j in range(n_logical):
        b = (k >> (j * d)) & full
        code &= (b == 0) | (b == full)
        ones += b == full
    return code & (ones % 2 == parity), code, popcount(k) % 2 == parity


def np_metrics(p, n_logical, d, parity):
    mask, code, sector = np_sectors(n_logical, d, parity)
    return (p[mask].sum(), p[code].sum(), p[sector].sum(), p[~sector].sum(), p.sum())


def np_trajectory(traj, n_logical, d, parity):
    mask, code, sector = np_sectors(n_logical, d, parity)
    return (traj[:, mask].sum(axis=1), traj[:, code].sum(axis=1), traj[:, sector].sum(axis=1),
            traj[:, ~sector].sum(axis=1), traj.sum(axis=1))


def main():
    rng = np.random.default_rng(5)
    # n = n_logical·code_distance qubits: 10, 16 and 20 (code_distance odd).
    for n_logical, d in ((2, 5), (16, 1), (4, 5)):
        n = n_logical * d
        p = rng.random(2**n)
        p /= p.sum()
        assert np.array_equal(oqe.dla_protected_memory_mask(n_logical, d, 1),
                              np_sectors(n_logical, d, 1)[0])
        np.testing.assert_allclose(oqe.dla_protected_memory_metrics(p, n_logical, d, 1),
                                   np_metrics(p, n_logical, d, 1), rtol=1e-12)
        slow = 3 if n == 20 else 7
        compare(f"dla_protected_memory_mask    n={n}",
                lambda: oqe.dla_protected_memory_mask(n_logical, d, 1),
                lambda: np_sectors(n_logical, d, 1)[0], repeat=slow)
        compare(f"dla_protected_memory_metrics n={n}",
                lambda: oqe.dla_protected_memory_metrics(p, n_logical, d, 1),
                lambda: np_metrics(p, n_logical, d, 1), repeat=slow)
        traj = rng.random((8, 2**n))
        compare(f"dla_protected_trajectory_metrics 8 rows n={n}",
                lambda: oqe.dla_protected_trajectory_metrics(traj, n_logical, d, 1),
                lambda: np_trajectory(traj, n_logical, d, 1), repeat=slow)


if __name__ == "__main__":
    main()

"""Small domain kernels against the NumPy or Python code a user would
otherwise write, on the same inputs, in one run:

  - ML-DSA NTT of 10^4 polynomials: ours per polynomial against a NumPy
    transform vectorised over one polynomial's butterflies (per polynomial)
    and over all 10^4 polynomials at once;
  - bit statistics on 10^7 bits (monobit, runs, block longest runs) against
    NumPy; linear complexity on 2*10^4 bits against a NumPy Berlekamp-Massey
    whose discrepancy and update are vector operations;
  - jitter percentiles and the tracker summary on 10^6 stamps against
    NumPy's percentile.

Prints reference time / our time.

    PYTHONPATH=build/dev python bench/bench_domain_small.py
"""

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import best, compare

Q = 8380417
ZETAS = np.array([pow(1753, int(f"{k:08b}"[::-1], 2), Q) for k in range(256)], dtype=np.int64)


def ntt_numpy(w):
    """Forward NTT over the last axis of an int64 array, butterflies as vectors."""
    w = w % Q
    m, length = 0, 128
    while length >= 1:
        blocks = w.reshape(*w.shape[:-1], 256 // (2 * length), 2, length)
        z = ZETAS[m + 1:m + 1 + 256 // (2 * length)][:, None]
        t = (z * blocks[..., 1, :]) % Q
        lo = blocks[..., 0, :]
        blocks[..., 1, :] = (lo - t) % Q
        blocks[..., 0, :] = (lo + t) % Q
        m += 256 // (2 * length)
        length //= 2
    return w


def bm_numpy(s):
    n = s.size
    c = np.zeros(n, np.uint8); b = np.zeros(n, np.uint8)
    c[0] = b[0] = 1
    length, m = 0, -1
    for N in range(n):
        d = s[N] ^ (np.bitwise_and(c[1:length + 1], s[N - length:N][::-1]).sum() & 1)
        if d:
            t = c.copy()
            shift = N - m
            c[shift:] ^= b[:n - shift]
            if 2 * length <= N:
                length, m, b = N + 1 - length, N, t
    return length


def main():
    rng = np.random.default_rng(1)
    polys = rng.integers(0, Q, size=(10_000, 256), dtype=np.int64)
    lists = polys.tolist()
    assert oqe.ml_dsa_ntt(lists[0]) == ntt_numpy(polys[:1].copy())[0].tolist()
    ours = lambda: [oqe.ml_dsa_ntt(p) for p in lists]
    compare("ml_dsa_ntt x 10^4 vs NumPy per polynomial", ours,
            lambda: [ntt_numpy(np.array(p, dtype=np.int64)).tolist() for p in lists], repeat=3)
    compare("ml_dsa_ntt x 10^4 vs NumPy batched", ours, lambda: ntt_numpy(polys.copy()).tolist(),
            repeat=3)

    bits = rng.integers(0, 2, 10_000_000).astype(np.int8)
    compare("nist_monobit_sum 10^7 bits", lambda: oqe.nist_monobit_sum(bits),
            lambda: int(2 * np.count_nonzero(bits) - bits.size), repeat=5)
    compare("nist_runs_counts 10^7 bits", lambda: oqe.nist_runs_counts(bits),
            lambda: (int(np.count_nonzero(bits)), int(np.count_nonzero(np.diff(bits))) + 1), repeat=5)

    def longest_numpy(s, m):
        blocks = s[: s.size // m * m].reshape(-1, m).astype(bool)
        # Run lengths per block: positions of zeros bound the runs of ones.
        padded = np.pad(blocks, ((0, 0), (1, 1)))
        edges = np.diff(padded.astype(np.int8), axis=1)
        out = []
        for row in edges:
            starts, ends = np.flatnonzero(row == 1), np.flatnonzero(row == -1)
            out.append(int((ends - starts).max()) if starts.size else 0)
        return out
    assert oqe.nist_block_longest_runs(bits[:100_000], 128) == longest_numpy(bits[:100_000], 128)
    compare("nist_block_longest_runs 10^7 bits, M=10^4", lambda: oqe.nist_block_longest_runs(bits, 10_000),
            lambda: longest_numpy(bits, 10_000), repeat=3)

    short = bits[:20_000]
    assert oqe.nist_berlekamp_massey(short[:2000]) == bm_numpy(short[:2000])
    compare("nist_berlekamp_massey 2*10^4 bits", lambda: oqe.nist_berlekamp_massey(short),
            lambda: bm_numpy(short), repeat=1)
    print(f"nist_berlekamp_massey 10^6 bits: {best(lambda: oqe.nist_berlekamp_massey(bits[:1_000_000]), 1):.2f} s")

    jit = rng.exponential(100.0, 1_000_000)
    compare("sub_us_jitter_percentiles 10^6", lambda: oqe.sub_us_jitter_percentiles(jit),
            lambda: (*np.percentile(jit, [50, 95, 99]), jit.max()))
    start = np.cumsum(rng.integers(990, 1010, 1_000_000)).astype(np.int64)
    end = start + rng.integers(0, 50, start.size)
    deadline = start + 40

    def tracker_numpy():
        j = np.concatenate(([0.0], np.abs(np.diff(start).astype(np.float64) - 1000.0)))
        return (*np.percentile(j, [50, 95, 99]), j.max(), int(np.count_nonzero(end > deadline)), j.size)
    compare("sub_us_tracker_summary 10^6", lambda: oqe.sub_us_tracker_summary(start, end, deadline, 1000.0),
            tracker_numpy)


if __name__ == "__main__":
    main()

"""PEC sign sampling (pec_sample_parallel) against the NumPy code a user would
otherwise write, in one run.

Two NumPy versions of the same sampling (cumulative table, first operation
with u < c_k, product of the sign table, scaled by gamma^n_gates):
  - idiomatic: one NumPy PCG64 generator for the whole (n_samples, n_gates)
    block of uniforms, so the same distribution but not the same stream;
  - same-stream: the per-sample ChaCha12 streams keyed by the PCG32 seed
    expansion, vectorised over samples, whose signs equal ours bit for bit
    (checked before timing).

Our side is timed on one worker and on all workers, each in a child process
with ORVANE_QUANTUM_ENGINE_NUM_THREADS set. Prints numpy_time / our_time and
the parallel efficiency (speed-up over one worker / worker count).

Targets: >= 5x NumPy at 10^6 samples on one worker, efficiency >= 0.7.

    PYTHONPATH=build/dev python bench/bench_pec.py [--quick]
"""

import json
import sys
import timeit

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import run_child, worker_count

RATE = 0.05
BASE = 0.8
SEED = 12345
GATES = (10, 100)
SAMPLES = (10**4, 10**6)


def best(fn, repeat):
    fn()  # warm up
    return min(timeit.repeat(fn, number=1, repeat=repeat))


def tables(p):
    q = oqe.pec_coefficients(p)
    a = [abs(v) for v in q]
    gamma = ((a[0] + a[1]) + a[1]) + a[1]
    step = a[1] / gamma
    cum = [a[0] / gamma]
    for _ in range(3):
        cum.append(cum[-1] + step)
    signs = np.array([-1.0 if np.signbit(v) else 1.0 for v in q])
    return gamma, np.array(cum), signs


def finish(gamma, signs_per_sample, n_gates, base):
    overhead = gamma**n_gates
    return float(np.mean((overhead * signs_per_sample) * base)), overhead, signs_per_sample


# ------------------------------------------------------------ NumPy versions

def np_idiomatic(p, n_gates, n_samples, base, seed):
    gamma, cum, sign_table = tables(p)
    u = np.random.default_rng(seed).random((n_samples, n_gates))
    k = np.minimum(np.searchsorted(cum, u, side="right"), 3)
    return finish(gamma, sign_table[k].prod(axis=1), n_gates, base)


def pcg32_keys(seeds):
    s = seeds.copy()
    keys = np.empty((8, s.size), dtype=np.uint32)
    for t in range(8):
        s *= np.uint64(6364136223846793005)
        s += np.uint64(11634580027462260723)
        x = ((s >> np.uint64(18)) ^ s) >> np.uint64(27)
        r = s >> np.uint64(59)
        x &= np.uint64(0xFFFFFFFF)
        keys[t] = ((x >> r) | (x << ((np.uint64(32) - r) & np.uint64(31)))).astype(np.uint32)
    return keys


def chacha12(keys, counter):
    n = keys.shape[1]
    state = np.empty((16, n), dtype=np.uint32)
    state[0:4] = np.frombuffer(b"expand 32-byte k", dtype="<u4")[:, None]
    state[4:12] = keys
    state[12] = counter & 0xFFFFFFFF
    state[13] = counter >> 32
    state[14:16] = 0
    x = state.copy()
    tmp = np.empty(n, dtype=np.uint32)

    def rot(v, c):
        np.right_shift(v, np.uint32(32 - c), out=tmp)
        np.left_shift(v, np.uint32(c), out=v)
        np.bitwise_or(v, tmp, out=v)

    def qr(a, b, c, d):
        xa, xb, xc, xd = x[a], x[b], x[c], x[d]
        xa += xb; xd ^= xa; rot(xd, 16)
        xc += xd; xb ^= xc; rot(xb, 12)
        xa += xb; xd ^= xa; rot(xd, 8)
        xc += xd; xb ^= xc; rot(xb, 7)

    for _ in range(6):
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15)
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14)
    x += state
    return x


def np_same_stream(p, n_gates, n_samples, base, seed):
    gamma, cum, sign_table = tables(p)
    with np.errstate(over="ignore"):
        seeds = np.uint64(seed) + np.arange(n_samples, dtype=np.uint64)
    keys = pcg32_keys(seeds)
    signs = np.ones(n_samples)
    g = 0
    block = 0
    while g < n_gates:
        words = chacha12(keys, block).astype(np.uint64)
        block += 1
        for j in range(8):
            if g == n_gates:
                break
            w = words[2 * j] | (words[2 * j + 1] << np.uint64(32))
            u = (w >> np.uint64(11)).astype(np.float64) * 2.0**-53
            k = np.minimum(np.searchsorted(cum, u, side="right"), 3)
            signs *= sign_table[k]
            g += 1
    return finish(gamma, signs, n_gates, base)


# ------------------------------------------------------------- our timings

def child(repeat):
    out = {}
    for g in GATES:
        for n in SAMPLES:
            out[f"{g},{n}"] = best(lambda: oqe.pec_sample_parallel(RATE, g, n, BASE, SEED), repeat)
    print(json.dumps(out))


def our_times(workers, repeat):
    return run_child(__file__, ["--child", str(repeat)], workers)


def main(quick):
    repeat = 3 if quick else 7
    one = our_times(1, repeat)
    workers = worker_count()
    allw = our_times(None, repeat)

    print(f"pec_sample_parallel, rate {RATE}, workers: 1 and {workers}")
    print(f"{'gates':>6} {'samples':>8} {'ours 1w (s)':>12} {'ours all (s)':>12} "
          f"{'np idiom (s)':>12} {'np stream (s)':>13} {'idiom/1w':>9} {'stream/1w':>9} "
          f"{'idiom/all':>9} {'eff':>5}")
    for g in GATES:
        for n in SAMPLES:
            ours = oqe.pec_sample_parallel(RATE, g, n, BASE, SEED)
            ref = np_same_stream(RATE, g, n, BASE, SEED)
            assert np.array_equal(ours[2], ref[2]), "same-stream signs differ"
            np_rep = 1 if (quick and n >= 10**6) else 3
            t_idiom = best(lambda: np_idiomatic(RATE, g, n, BASE, SEED), np_rep)
            t_stream = best(lambda: np_same_stream(RATE, g, n, BASE, SEED), np_rep)
            t1, ta = one[f"{g},{n}"], allw[f"{g},{n}"]
            eff = (t1 / ta) / workers
            print(f"{g:>6} {n:>8} {t1:>12.5f} {ta:>12.5f} {t_idiom:>12.5f} {t_stream:>13.5f} "
                  f"{t_idiom / t1:>9.2f} {t_stream / t1:>9.2f} {t_idiom / ta:>9.2f} {eff:>5.2f}")


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        child(int(sys.argv[2]))
    else:
        main("--quick" in sys.argv)

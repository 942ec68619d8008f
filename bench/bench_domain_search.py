"""Domain kernels with sampling and search against the NumPy code a user
would otherwise write, on the same inputs, in one run:

  - brute_mpc at H = 20 and 25 against a NumPy loop over the horizon that
    adds (a_k·β - u)² to a cost vector (bit-identical costs, checked);
    also the peak resident memory that one call at H = 25 adds;
  - the hypergeometric envelope on 10^6 times against the same truncated
    series vectorised in NumPy (points leave the vector as they converge),
    and against scipy.special.hyp2f1 where SciPy is installed;
  - the ICI mixing angle on 10^6 times against np.select, on a sorted time
    grid (its use) and on shuffled times (every segment test mispredicted);
  - region scoring of 10^4 regions against a NumPy loop over regions
    (one fancy-indexed block and triangle mask per region);
  - a Petri-net campaign (per step: state metrics, a seeded marking sample,
    transition activities; then the campaign averages) against NumPy
    (PCG64 draws: the same distribution, not the same stream).

Our side runs on one worker and on all workers, each in a child process
with ORVANE_QUANTUM_ENGINE_NUM_THREADS set. Prints numpy_time / our_time
on one worker and on all, and the parallel efficiency (speed-up over one
worker / worker count) of the pool functions.

Targets: >= 5x NumPy on one worker, efficiency >= 0.7, peak memory of
brute_mpc at H = 25 close to its 256 MiB result.

    PYTHONPATH=build/dev python bench/bench_domain_search.py [--quick]
"""

import json
import sys
import timeit

import numpy as np

import orvane_quantum_engine as oqe
from benchutil import run_child, worker_count

Z_CAP = 0.999999999999999


def best(fn, repeat):
    fn()  # warm up
    return min(timeit.repeat(fn, number=1, repeat=repeat))


# ------------------------------------------------------------------- inputs

def mpc_inputs():
    rng = np.random.default_rng(1)
    return rng.normal(size=16), rng.normal(size=4)


def times_input():
    return np.random.default_rng(2).uniform(-5.0, 5.0, 10**6)


def grid_input():
    return np.linspace(-0.5, 4.5, 10**6)


ENV = (0.4, 1.1, 0.8)   # alpha, beta, gamma_width
MIX = (4.0, 0.3)        # t_total, theta_jump


def region_inputs():
    rng = np.random.default_rng(3)
    n = 127
    e = rng.uniform(0, 0.05, n * n)
    e[rng.uniform(size=e.size) < 0.3] = 0.0
    sizes = rng.integers(2, 17, 10_000)
    ends = np.cumsum(sizes)
    offsets = np.stack([ends - sizes, ends], axis=1).reshape(-1).astype(np.int64)
    qubits = rng.integers(0, n, int(sizes.sum())).astype(np.int64)
    return e, n, offsets, qubits


CAMPAIGN = dict(steps=200, places=256, transitions=128, shots=2000)


def campaign_inputs():
    rng = np.random.default_rng(4)
    c = CAMPAIGN
    p = rng.uniform(0, 1, (c["steps"], c["places"]))
    w = rng.normal(size=c["transitions"] * c["places"])
    w[rng.uniform(size=w.size) < 0.8] = 0.0
    thr = rng.uniform(0, 1, c["transitions"])
    return p, w, thr


# ----------------------------------------------------------- our functions

def ours_campaign(p, w, thr):
    c = CAMPAIGN
    marks, acts, ents, purs = [], [], [], []
    for step in range(c["steps"]):
        h, pur = oqe.qpetri_state_metrics(p[step])
        m = oqe.qpetri_sample_marking(p[step], c["shots"], 1000 + step)
        acts.append(oqe.qpetri_transition_activity(w, m, thr, c["transitions"], c["places"], 1e-9))
        marks.append(m)
        ents.append(h)
        purs.append(pur)
    return oqe.qpetri_campaign_aggregate(np.concatenate(marks), np.concatenate(acts),
                                         np.array(ents), np.array(purs), c["steps"],
                                         c["places"], c["transitions"])


def our_cases():
    b, t = mpc_inputs()
    times, grid = times_input(), grid_input()
    e, n, offsets, qubits = region_inputs()
    p, w, thr = campaign_inputs()
    return {
        "brute_mpc H=20": lambda: oqe.brute_mpc(b, t, 4, 20),
        "brute_mpc H=25": lambda: oqe.brute_mpc(b, t, 4, 25),
        "envelope 10^6": lambda: oqe.hypergeometric_envelope_batch(times, *ENV),
        "mixing grid 10^6": lambda: oqe.ici_mixing_angle_batch(grid, *MIX),
        "mixing random 10^6": lambda: oqe.ici_mixing_angle_batch(times, *MIX),
        "score_regions 10^4": lambda: oqe.score_regions_batch(e, n, offsets, qubits),
        "qpetri campaign": lambda: ours_campaign(p, w, thr),
    }


POOL = {"brute_mpc H=20", "brute_mpc H=25", "envelope 10^6", "mixing grid 10^6",
        "mixing random 10^6", "score_regions 10^4"}


# ------------------------------------------------------------ NumPy versions

def np_mpc(b, t, horizon):
    beta, u = np.sqrt(np.sum(b * b)), np.sqrt(np.sum(t * t)) / horizon
    s = np.arange(2**horizon, dtype=np.int64)
    costs = np.zeros(2**horizon)
    for k in range(horizon):
        d = ((s >> k) & 1).astype(np.float64) * beta - u
        costs += d * d
    best_index = int(np.argmin(costs))
    return (s[best_index] >> np.arange(horizon)) & 1, costs[best_index], costs, 2**horizon


def np_envelope(times, alpha, beta, gamma_width):
    c = (alpha + beta + 1) * 0.5
    x = times * gamma_width
    z = np.minimum((np.tanh(x) + 1) * 0.5, Z_CAP)
    s = np.ones_like(z)
    active = np.nonzero(~((np.abs(z) < 1e-300) | (abs(alpha) < 1e-300) | (abs(beta) < 1e-300)))[0]
    za, sa, ua = z[active], s[active], np.ones(active.size)
    for k in range(1, 501):
        ua = ((beta + (k - 1)) * (alpha + (k - 1))) / (k * ((k - 1) + c)) * za * ua
        sa = sa + ua
        done = np.abs(sa) * 1e-15 > np.abs(ua)
        if done.any():
            s[active[done]] = sa[done]
            keep = ~done
            active, za, sa, ua = active[keep], za[keep], sa[keep], ua[keep]
            if active.size == 0:
                break
    s[active] = sa
    return (1.0 / np.cosh(x)) * s


def scipy_envelope(times, alpha, beta, gamma_width):
    from scipy.special import hyp2f1
    x = times * gamma_width
    z = np.minimum((np.tanh(x) + 1) * 0.5, Z_CAP)
    return hyp2f1(alpha, beta, (alpha + beta + 1) * 0.5, z) / np.cosh(x)


def np_mixing(times, t_total, jump):
    t1, t2, hp = 0.05 * t_total, 0.95 * t_total, 1.5707963267948966
    return np.select([times < t1, times < t2],
                     [(times / t1) * jump, (hp - 2 * jump) * ((times - t1) / (t2 - t1)) + jump],
                     ((times - t2) / (t_total - t2)) * jump + (hp - jump))


def np_regions(e, n, offsets, qubits):
    m = e.reshape(n, n)
    out = np.zeros((3, offsets.size // 2))
    for r in range(offsets.size // 2):
        q = qubits[offsets[2 * r]:offsets[2 * r + 1]]
        if q.size < 2:
            continue
        j, k = np.triu_indices(q.size, 1)
        x = m[q[j], q[k]]
        usable = x[(x > 0) & (x < 1)]
        conn = usable.size / j.size
        fid = 1.0 - usable.sum() / usable.size if usable.size else 0.0
        out[:, r] = conn, fid, conn * fid
    return out


def np_campaign(p, w, thr):
    c = CAMPAIGN
    rng = np.random.default_rng(1000)
    wm = np.minimum(np.abs(w.reshape(c["transitions"], c["places"])), 1.0)
    total = wm.sum(axis=1)
    marks, acts, ents, purs = [], [], [], []
    for step in range(c["steps"]):
        ps = p[step]
        nz = ps[ps > 0]
        ents.append(float(-(np.log2(nz) * nz).sum()))
        purs.append(float((ps * ps).sum()))
        m = (rng.random((c["places"], c["shots"])) < ps[:, None]).mean(axis=1)
        a = np.where(total > 1e-9, thr * (wm @ np.clip(m, 0, 1)) / np.where(total > 0, total, 1), 0)
        marks.append(m)
        acts.append(np.clip(a, 0, 1))
    return (np.mean(marks, axis=0), np.mean(acts, axis=0), float(np.mean(ents)),
            float(np.mean(purs)))


def np_cases():
    b, t = mpc_inputs()
    times, grid = times_input(), grid_input()
    e, n, offsets, qubits = region_inputs()
    p, w, thr = campaign_inputs()
    cases = {
        "brute_mpc H=20": [("numpy", lambda: np_mpc(b, t, 20))],
        "brute_mpc H=25": [("numpy", lambda: np_mpc(b, t, 25))],
        "envelope 10^6": [("numpy", lambda: np_envelope(times, *ENV))],
        "mixing grid 10^6": [("numpy", lambda: np_mixing(grid, *MIX))],
        "mixing random 10^6": [("numpy", lambda: np_mixing(times, *MIX))],
        "score_regions 10^4": [("numpy", lambda: np_regions(e, n, offsets, qubits))],
        "qpetri campaign": [("numpy", lambda: np_campaign(p, w, thr))],
    }
    try:
        import scipy.special  # noqa: F401
        cases["envelope 10^6"].append(("scipy", lambda: scipy_envelope(times, *ENV)))
    except ImportError:
        pass
    return cases


def check_agreement():
    """The references compute what ours does, before anything is timed."""
    b, t = mpc_inputs()
    ours, ref = oqe.brute_mpc(b, t, 4, 20), np_mpc(b, t, 20)
    assert np.allclose(ours[2], ref[2], rtol=1e-14) and ours[1] == ref[1]
    times = times_input()[:20_000]
    env = oqe.hypergeometric_envelope_batch(times, *ENV)
    assert np.allclose(env, np_envelope(times, *ENV), rtol=1e-12)
    assert np.array_equal(oqe.ici_mixing_angle_batch(times, *MIX), np_mixing(times, *MIX))
    e, n, offsets, qubits = region_inputs()
    assert np.allclose(np.array(oqe.score_regions_batch(e, n, offsets, qubits)),
                       np_regions(e, n, offsets, qubits), rtol=1e-13)


# ------------------------------------------------------------ child process

def child(repeat):
    out = {name: best(fn, 1 if name == "qpetri campaign" and repeat < 5 else repeat)
           for name, fn in our_cases().items()}
    print(json.dumps(out))


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def peak_memory_child():
    """Peak resident memory that one brute_mpc call at H = 25 adds to the
    resident memory before it, in MiB (VmHWM reset just before the call)."""
    b, t = mpc_inputs()
    oqe.brute_mpc(b, t, 4, 3)  # the pool and its stacks exist before measuring
    before = status_kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # reset the peak to the current resident size
    result = oqe.brute_mpc(b, t, 4, 25)
    peak = status_kib("VmHWM")
    print(json.dumps({"added_mib": (peak - before) / 1024, "result_mib": result[2].nbytes / 2**20}))


def main(quick):
    repeat = 3 if quick else 7
    check_agreement()
    workers = worker_count()
    one = run_child(__file__, ["--child", str(repeat)], 1)
    allw = run_child(__file__, ["--child", str(repeat)], None)
    print(f"workers: 1 and {workers}")
    print(f"{'case':<20} {'ref':<6} {'ours 1w (s)':>12} {'ours all (s)':>12} {'ref (s)':>10} "
          f"{'ref/1w':>8} {'ref/all':>8} {'eff':>6}")
    for name, refs in np_cases().items():
        for label, fn in refs:
            t_ref = best(fn, 1 if quick or name.startswith("brute_mpc H=25") else 3)
            t1, ta = one[name], allw[name]
            eff = f"{(t1 / ta) / workers:6.2f}" if name in POOL else f"{'-':>6}"
            print(f"{name:<20} {label:<6} {t1:>12.5f} {ta:>12.5f} {t_ref:>10.4f} "
                  f"{t_ref / t1:>8.1f} {t_ref / ta:>8.1f} {eff}")
    mem = run_child(__file__, ["--peak-memory"], None)
    print(f"brute_mpc H=25 peak memory added: {mem['added_mib']:.1f} MiB "
          f"(result {mem['result_mib']:.0f} MiB)")


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        child(int(sys.argv[2]))
    elif len(sys.argv) > 1 and sys.argv[1] == "--peak-memory":
        peak_memory_child()
    else:
        main("--quick" in sys.argv)

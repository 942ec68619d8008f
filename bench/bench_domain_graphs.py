"""Domain kernels on graphs and fields against the NumPy/SciPy code a user
would otherwise write, on the same inputs, in one run:

  - the matching decoder at 8, 16 and 24 defects on a 100 x 100 periodic
    grid (10^4 nodes, 2*10^4 random-weight edges) against
    scipy.sparse.csgraph.dijkstra from the defects plus a subset matching:
    plain Python (8 and 16 defects) and NumPy-vectorised over each
    popcount layer of masks (all three);
  - the lattice gauge kernels at about 10^6 triangles (a 708 x 708
    triangulated torus) against vectorised NumPy.

Also prints the decoder's peak resident memory at 24 defects, measured in a
fresh interpreter, and its time and peak memory on a large sparse syndrome:
10^7 nodes, 24 defects joined in pairs by 12 edges (the searches reach a
few nodes each; memory should follow n_nodes, not defects x n_nodes).
Prints reference time / our time.

    PYTHONPATH=build/dev python bench/bench_domain_graphs.py
"""

import subprocess
import sys

import numpy as np
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra

import orvane_quantum_engine as oqe
from benchutil import best, compare


def grid(side, rng):
    x, y = np.divmod(np.arange(side * side), side)
    right = x * side + (y + 1) % side
    down = ((x + 1) % side) * side + y
    node = np.arange(side * side)
    u = np.concatenate([node, node]).astype(np.int64)
    v = np.concatenate([right, down]).astype(np.int64)
    return u, v, rng.uniform(0.5, 1.5, u.size)


def syndrome_of(n, k, rng):
    s = np.zeros(n, dtype=np.int8)
    s[rng.choice(n, k, replace=False)] = 1
    return s


def match_python(d):
    k = len(d)
    inf = float("inf")
    cost, choice = {0: 0.0}, {}
    for mask in range(1, 1 << k):
        if bin(mask).count("1") & 1:
            continue
        i = (mask & -mask).bit_length() - 1
        rest = mask ^ (1 << i)
        best, pick = inf, None
        bits = rest
        while bits:
            j = (bits & -bits).bit_length() - 1
            bits &= bits - 1
            c = d[i][j] + cost[rest ^ (1 << j)]
            if c < best:
                best, pick = c, j
        cost[mask], choice[mask] = best, pick
    pairs, mask = [], (1 << k) - 1
    while mask:
        i = (mask & -mask).bit_length() - 1
        j = choice[mask]
        pairs.append((i, j))
        mask ^= (1 << i) | (1 << j)
    return pairs


def match_numpy(d):
    k = len(d)
    masks = np.arange(1 << k, dtype=np.int64)
    pop = np.zeros(1 << k, dtype=np.int64)
    for b in range(k):
        pop += (masks >> b) & 1
    low = np.zeros(1 << k, dtype=np.int64)
    for b in reversed(range(k)):
        low[(masks >> b) & 1 == 1] = b
    cost = np.full(1 << k, np.inf)
    cost[0] = 0.0
    choice = np.full(1 << k, -1, dtype=np.int64)
    for level in range(2, k + 1, 2):
        m = masks[pop == level]
        i = low[m]
        best = np.full(m.size, np.inf)
        pick = np.full(m.size, -1, dtype=np.int64)
        for j in range(k):
            has = ((m >> j) & 1 == 1) & (i != j)
            c = np.where(has, d[i, j] + cost[(m & ~(1 << j)) & ~(1 << i)], np.inf)
            better = c < best
            best[better], pick[better] = c[better], j
        cost[m], choice[m] = best, pick
    pairs, mask = [], (1 << k) - 1
    while mask:
        i = int(low[mask])
        j = int(choice[mask])
        pairs.append((i, j))
        mask ^= (1 << i) | (1 << j)
    return pairs


def decode_scipy(graph, u, v, syndrome, matcher):
    defects = np.flatnonzero(syndrome)
    dist, pred = dijkstra(graph, directed=False, indices=defects, return_predecessors=True)
    pairs = matcher(dist[:, defects])
    # The predecessor walk, with the edge of each step looked up by its ends.
    edge_of = {}
    for e, (a, b) in enumerate(zip(u.tolist(), v.tolist())):
        edge_of.setdefault((a, b), e)
        edge_of.setdefault((b, a), e)
    correction = np.zeros(u.size, dtype=np.int8)
    for i, j in pairs:
        x, src = int(defects[j]), int(defects[i])
        while x != src:
            p = int(pred[i, x])
            correction[edge_of[(p, x)]] ^= 1
            x = p
    return correction


def peak_memory(setup):
    """Peak resident memory (MiB) before and after one decoder call on the
    arrays u, v, w, n, s that `setup` defines, in a fresh interpreter:
    VmHWM starts afresh there, unlike ru_maxrss, which survives exec from
    this large process."""
    code = """
import sys
import numpy as np
import orvane_quantum_engine as oqe
sys.path.insert(0, 'bench')
from bench_domain_graphs import grid, syndrome_of, sparse_syndrome

def peak():
    for line in open('/proc/self/status'):
        if line.startswith('VmHWM'):
            return int(line.split()[1]) / 1024

""" + setup + """
before = peak()
oqe.biological_decode_z_errors(u, v, w, n, s)
print(before, peak())
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return tuple(map(float, out.stdout.split()))


def peak_memory_at_24():
    before, after = peak_memory("""
rng = np.random.default_rng(3)
u, v, w = grid(100, rng)
n = 10_000
s = syndrome_of(n, 24, rng)
""")
    print(f"decoder peak resident memory at 24 defects: {after:.1f} MiB "
          f"({before:.1f} MiB before the call, {after - before:.1f} MiB added by it)")


def sparse_syndrome(n, pairs):
    """Defects 0 .. 2*pairs - 1 on n nodes, joined in pairs by unit edges."""
    u = np.arange(0, 2 * pairs, 2, dtype=np.int64)
    s = np.zeros(n, dtype=np.int8)
    s[: 2 * pairs] = 1
    return u, u + 1, np.ones(pairs), s


def bench_sparse_syndrome():
    n = 10_000_000
    u, v, w, s = sparse_syndrome(n, 12)
    t = best(lambda: oqe.biological_decode_z_errors(u, v, w, n, s), repeat=5)
    before, after = peak_memory("n = 10_000_000\nu, v, w, s = sparse_syndrome(n, 12)")
    print(f"decode 24 defects joined by 12 edges, 10^7 nodes: {t * 1e3:.1f} ms, peak resident "
          f"memory {after:.1f} MiB ({after - before:.1f} MiB added by the call)")


def bench_decoder(rng):
    u, v, w = grid(100, rng)
    n = 10_000
    graph = csr_matrix((w, (u, v)), shape=(n, n))
    for k in (8, 16, 24):
        s = syndrome_of(n, k, rng)
        ours = lambda: oqe.biological_decode_z_errors(u, v, w, n, s)
        got = ours()
        weight = w[got == 1].sum()
        ref = decode_scipy(graph, u, v, s, match_numpy)
        assert abs(w[ref == 1].sum() - weight) <= 1e-9 * weight
        repeat = 3 if k < 24 else 1
        if k < 24:
            compare(f"decode {k} defects vs SciPy + Python matching", ours,
                    lambda: decode_scipy(graph, u, v, s, match_python), repeat=repeat)
        compare(f"decode {k} defects vs SciPy + NumPy matching", ours,
                lambda: decode_scipy(graph, u, v, s, match_numpy), repeat=repeat)


def torus(side):
    x, y = np.divmod(np.arange(side * side), side)
    node = x * side + y
    nxt = lambda dx, dy: ((x + dx) % side) * side + (y + dy) % side
    # Edge ids: 3*node + (0 horizontal, 1 vertical, 2 diagonal).
    h, vert, d = 3 * node, 3 * nxt(1, 0) + 1, 3 * node + 2
    top, left = 3 * nxt(0, 1), 3 * node + 1
    tri = np.stack([h, vert, d, d, top, left], axis=1).reshape(-1).astype(np.int64)
    signs = np.tile([1.0, 1.0, -1.0, 1.0, -1.0, -1.0], side * side)
    ends = np.stack([np.stack([node, nxt(1, 0)], 1), np.stack([node, nxt(0, 1)], 1),
                     np.stack([node, nxt(1, 1)], 1)], axis=1).reshape(-1, 2).astype(np.int64)
    return tri, signs, ends


def bench_gauge(rng):
    side = 708
    tri, signs, ends = torus(side)
    n_tri, n_edges = tri.size // 3, ends.shape[0]
    links = rng.uniform(-np.pi, np.pi, n_edges)
    beta = 1.7

    def theta_numpy():
        return (links[tri] * signs).reshape(-1, 3).sum(axis=1)

    compare(f"plaquette_action_batch {n_tri} triangles",
            lambda: oqe.plaquette_action_batch(links, tri, signs, n_tri, beta),
            lambda: (lambda c: (c / n_tri, -beta * c))(np.cos(theta_numpy()).sum()))
    compare(f"gauge_force_batch {n_tri} triangles",
            lambda: oqe.gauge_force_batch(links, tri, signs, n_tri, n_edges, beta),
            lambda: np.bincount(tri, weights=((signs * beta).reshape(-1, 3)
                                              * np.sin(theta_numpy())[:, None]).ravel(),
                                minlength=n_edges))
    compare(f"topological_charge_native {n_tri} triangles",
            lambda: oqe.topological_charge_native(links, tri, signs, n_tri),
            lambda: (np.fmod(np.fmod(theta_numpy() + np.pi, 2 * np.pi) + 2 * np.pi, 2 * np.pi)
                     - np.pi).sum() / (2 * np.pi))
    phi = rng.normal(size=side * side) + 1j * rng.normal(size=side * side)
    re, im = phi.real.copy(), phi.imag.copy()
    g = 0.8

    def kinetic_numpy():
        a, b = phi[ends[:, 0]], phi[ends[:, 1]]
        hop = np.conj(a) * np.exp(1j * (g * links)) * b
        return float((np.abs(a) ** 2 + np.abs(b) ** 2 - 2 * hop.real).sum())

    compare(f"gauge_covariant_kinetic_native {n_edges} edges",
            lambda: oqe.gauge_covariant_kinetic_native(re, im, links, ends, g), kinetic_numpy)


def main():
    rng = np.random.default_rng(7)
    bench_decoder(rng)
    peak_memory_at_24()
    bench_sparse_syndrome()
    bench_gauge(rng)


if __name__ == "__main__":
    main()

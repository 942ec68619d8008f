"""The matching decoder against a plain-Python decoder with the same tie
rules (bit for bit), the boundary of the correction, and minimum cost
against SciPy shortest paths with a brute force over pairings."""

import heapq
import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra

import orvane_quantum_engine as oqe

UNMATCHABLE = ("defects cannot be perfectly matched with finite shortest paths "
               "(or defect count exceeds exact-MWPM limit).")
NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned."


def decode(u, v, w, n, syndrome):
    return oqe.biological_decode_z_errors(np.asarray(u, dtype=np.int64), np.asarray(v, dtype=np.int64),
                                          np.asarray(w, dtype=np.float64), n,
                                          np.asarray(syndrome, dtype=np.int8))


def reference_decode(u, v, w, n, syndrome):
    """The decoder in plain Python: heap pops the smallest distance, then the
    larger node; strict relaxation; pair distance from the lower defect's
    search; subset matching keeping the first cheapest partner."""
    adj = [[] for _ in range(n)]
    for i, (a, b, wt) in enumerate(zip(u, v, w)):
        adj[a].append((b, i, wt))
        adj[b].append((a, i, wt))
    defects = [x for x in range(n) if syndrome[x] == 1]
    k = len(defects)
    searches = []
    for s in defects:
        dist, prev = [math.inf] * n, [None] * n
        dist[s] = 0.0
        heap = [(0.0, -s)]
        while heap:
            d, neg = heapq.heappop(heap)
            x = -neg
            if d > dist[x]:
                continue
            for y, i, wt in adj[x]:
                c = wt + d
                if c < dist[y]:
                    dist[y], prev[y] = c, (x, i)
                    heapq.heappush(heap, (c, -y))
        searches.append((dist, prev))
    cost, choice = {0: 0.0}, {}
    for mask in range(1, 1 << k):
        if bin(mask).count("1") % 2:
            continue
        i = (mask & -mask).bit_length() - 1
        rest = mask & ~(1 << i)
        best = math.inf
        for j in range(k):
            if rest >> j & 1 and searches[i][0][defects[j]] < math.inf:
                c = searches[i][0][defects[j]] + cost[rest & ~(1 << j)]
                if c < best:
                    best, choice[mask] = c, (i, j)
        cost[mask] = best
    assert cost[(1 << k) - 1] < math.inf
    correction = [0] * len(u)
    mask = (1 << k) - 1
    while mask:
        i, j = choice[mask]
        mask &= ~((1 << i) | (1 << j))
        x = defects[j]
        while x != defects[i]:
            x, e = searches[i][1][x]
            correction[e] ^= 1
    return correction


def random_graph(rng, n, m, integer_weights):
    u = rng.integers(0, n, m)
    v = rng.integers(0, n, m)
    # A spanning path keeps the graph connected.
    u = np.concatenate([np.arange(n - 1), u])
    v = np.concatenate([np.arange(1, n), v])
    if integer_weights:
        w = rng.integers(1, 4, u.size).astype(np.float64)  # many equal-length paths
    else:
        w = rng.uniform(0.1, 2.0, u.size)
    return u, v, w


def random_syndrome(rng, n, k):
    s = np.zeros(n, dtype=np.int8)
    s[rng.choice(n, k, replace=False)] = 1
    return s


def minimum_matching_cost(u, v, w, n, syndrome):
    # csr_matrix adds duplicate entries up: keep the lightest parallel edge.
    best_w = {}
    for a, b, wt in zip(u, v, w):
        if a != b:
            key = (min(a, b), max(a, b))
            best_w[key] = min(best_w.get(key, math.inf), wt)
    rows, cols = zip(*best_w)
    graph = csr_matrix((list(best_w.values()), (rows, cols)), shape=(n, n))
    defects = np.flatnonzero(syndrome)
    dist = dijkstra(graph, directed=False, indices=defects)[:, defects]

    def best(remaining):
        if not remaining:
            return 0.0
        first, rest = remaining[0], remaining[1:]
        return min(dist[first, j] + best(rest[:t] + rest[t + 1:]) for t, j in enumerate(rest))

    return best(tuple(range(len(defects))))


@pytest.mark.parametrize("integer_weights", [True, False])
@pytest.mark.parametrize("k", [2, 4, 6, 8])
def test_matches_the_reference_and_the_brute_force(rng, k, integer_weights):
    for _ in range(4):
        n = int(rng.integers(k, 40))
        u, v, w = random_graph(rng, n, 2 * n, integer_weights)
        syndrome = random_syndrome(rng, n, k)
        got = decode(u, v, w, n, syndrome)
        assert got.dtype == np.int8 and got.shape == (u.size,)
        assert got.tolist() == reference_decode(u.tolist(), v.tolist(), w.tolist(), n, syndrome)
        # The boundary of the correction is the syndrome ...
        degree = np.zeros(n, dtype=np.int64)
        np.add.at(degree, u[got == 1], 1)
        np.add.at(degree, v[got == 1], 1)
        assert ((degree % 2) == syndrome).all()
        # ... and no correction with that boundary is lighter than the best pairing.
        assert w[got == 1].sum() == pytest.approx(minimum_matching_cost(u, v, w, n, syndrome), rel=1e-12)


def test_ties_on_a_grid_match_the_reference(rng):
    # Unit weights on a periodic grid: many equally short paths, and defects
    # near and far from each other.
    side = 12
    node = np.arange(side * side)
    x, y = np.divmod(node, side)
    u = np.concatenate([node, node])
    v = np.concatenate([x * side + (y + 1) % side, ((x + 1) % side) * side + y])
    w = np.ones(u.size)
    for _ in range(3):
        syndrome = random_syndrome(rng, side * side, 8)
        assert decode(u, v, w, side * side, syndrome).tolist() == \
            reference_decode(u.tolist(), v.tolist(), w.tolist(), side * side, syndrome)


def tree(rng, n):
    """Unit-weight random tree with a few parallel edges: every path between
    two defects is forced, and the paths from one defect share their first
    steps."""
    u = np.array([int(rng.integers(0, x)) for x in range(1, n)])
    v = np.arange(1, n)
    twins = rng.choice(n - 1, n // 8, replace=False)
    return np.concatenate([u, u[twins]]), np.concatenate([v, v[twins]]), np.ones(n - 1 + twins.size)


def components(rng, n):
    """Three components of tie-heavy grids, so the searches of one call
    cover disjoint parts of the graph one after another."""
    parts = [random_graph(rng, n, n, integer_weights=True) for _ in range(3)]
    u = np.concatenate([p[0] + c * n for c, p in enumerate(parts)])
    v = np.concatenate([p[1] + c * n for c, p in enumerate(parts)])
    return u, v, np.concatenate([p[2] for p in parts])


@pytest.mark.parametrize("shape", [tree, components])
@pytest.mark.parametrize("pairs", [1, 3, 6])
def test_successive_searches_match_the_reference(rng, shape, pairs):
    # Defects in pairs inside each component, near and far from each other.
    for _ in range(3):
        u, v, w = shape(rng, 60)
        n = int(max(u.max(), v.max())) + 1
        syndrome = np.zeros(n, dtype=np.int8)
        for p in range(pairs):
            block = (p % 3) * 60 if shape is components else 0
            syndrome[block + rng.choice(60, 2, replace=False)] ^= 1
        if shape is components:
            # An even count in each component, whatever the toggles left.
            for block in range(0, n, 60):
                if syndrome[block: block + 60].sum() % 2:
                    syndrome[block + int(np.flatnonzero(syndrome[block: block + 60] == 0)[0])] = 1
        assert decode(u, v, w, n, syndrome).tolist() == \
            reference_decode(u.tolist(), v.tolist(), w.tolist(), n, syndrome)


def test_worked_cases():
    square = ([0, 1, 2, 3], [1, 2, 3, 0], [1.0] * 4)
    assert decode(*square, 4, [1, 0, 1, 0]).tolist() == [0, 0, 1, 1]
    assert decode([0, 0], [1, 1], [1.0, 1.0], 2, [1, 1]).tolist() == [1, 0]
    assert decode(*square, 4, [0, 0, 0, 0]).tolist() == [0, 0, 0, 0]
    empty = decode([], [], [], 3, [0, 0, 0])
    assert empty.dtype == np.int8 and empty.shape == (0,)


def test_self_loops_are_never_flipped():
    got = decode([0, 0, 1, 1], [0, 1, 1, 2], [0.5, 1.0, 1e-300, 1.0], 3, [1, 0, 1])
    assert got.tolist() == [0, 1, 0, 1]


def test_a_later_path_of_equal_length_does_not_replace():
    # 0-1-3 and 0-2-3 both have length 2; node 2 is popped before node 1,
    # so 3 is first reached, and kept, through 2.
    got = decode([0, 0, 1, 2], [1, 2, 3, 3], [1.0] * 4, 4, [1, 0, 0, 1])
    assert got.tolist() == [0, 1, 0, 1]


def test_the_first_cheapest_partner_is_kept():
    # A path 0-1-2-3 of unit edges with all four nodes defects: (0,1)(2,3)
    # costs 2, as does nothing else; on a 4-cycle both pairings tie and the
    # lowest defect keeps its smallest partner.
    assert decode([0, 1, 2], [1, 2, 3], [1.0] * 3, 4, [1, 1, 1, 1]).tolist() == [1, 0, 1]
    assert decode([0, 1, 2, 3], [1, 2, 3, 0], [1.0] * 4, 4, [1, 1, 1, 1]).tolist() == [1, 0, 1, 0]


def line_graph(n):
    return np.arange(n - 1), np.arange(1, n), np.ones(n - 1)


def test_twenty_four_defects_are_decoded():
    u, v, w = line_graph(60)
    syndrome = np.zeros(60, dtype=np.int8)
    syndrome[2:50:2] = 1  # 24 defects, paired neighbour with neighbour
    got = decode(u, v, w, 60, syndrome)
    assert got.sum() == 24
    degree = np.zeros(60, dtype=np.int64)
    np.add.at(degree, u[got == 1], 1)
    np.add.at(degree, v[got == 1], 1)
    assert ((degree % 2) == syndrome).all()


@pytest.mark.parametrize("n_nodes, defects", [(60, 26), (100_000, 10_000)])
def test_too_many_defects_are_refused_before_any_search(n_nodes, defects):
    u, v, w = line_graph(n_nodes)
    syndrome = np.zeros(n_nodes, dtype=np.int8)
    syndrome[: 2 * defects: 2] = 1
    with pytest.raises(ValueError) as e:
        decode(u, v, w, n_nodes, syndrome)
    assert str(e.value) == UNMATCHABLE


def test_overflowing_path_lengths_leave_defects_unmatched():
    huge = 1.7e308
    with pytest.raises(ValueError) as e:
        decode([0, 1], [1, 2], [huge, huge], 3, [1, 0, 1])
    assert str(e.value) == UNMATCHABLE
    assert decode([0, 1], [1, 2], [5e-324, huge], 3, [1, 1, 0]).tolist() == [1, 0]


def test_components_are_walked_without_recursion():
    u, v, w = line_graph(300_000)
    syndrome = np.zeros(300_000, dtype=np.int8)
    syndrome[[0, -1]] = 1
    assert decode(u, v, w, 300_000, syndrome).sum() == 299_999


# 24 defects on n_nodes = 4 * 10^6, joined in pairs by 12 edges, with the
# address space capped a few hundred MiB above what the interpreter already
# holds: enough for arrays of n_nodes entries, not for one per defect.
SPARSE_SYNDROME = textwrap.dedent("""
    import resource
    import numpy as np
    import orvane_quantum_engine as oqe

    n = 4_000_000
    u = np.arange(0, 24, 2, dtype=np.int64)
    v = u + 1
    w = np.ones(12)
    s = np.zeros(n, dtype=np.int8)
    s[:24] = 1
    size = next(int(line.split()[1]) << 10 for line in open("/proc/self/status")
                if line.startswith("VmSize"))
    cap = size + (384 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    print(oqe.biological_decode_z_errors(u, v, w, n, s).tolist())
""")


@pytest.mark.skipif(os.environ.get("OQE_SANITIZED") == "1",
                    reason="the sanitizer reserves address space of its own")
def test_memory_does_not_grow_with_defects_times_nodes():
    res = subprocess.run([sys.executable, "-c", SPARSE_SYNDROME], capture_output=True, text=True,
                         timeout=120)
    assert res.returncode == 0, res.stderr[-2000:]
    assert res.stdout.strip() == str([1] * 12)


GOOD = ([0, 1], [1, 2], [1.0, 1.0], 3, [1, 0, 1])


@pytest.mark.parametrize("u, v, w, n, s, message", [
    ([0], [1, 1], [1.0], 0, [], "n_nodes must be positive."),
    ([0], [1, 1], [1.0], 2, [2, 0, 7], "edge_u, edge_v, and edge_weight must have the same length."),
    ([0, 1], [1, 2], [1.0], 2, [2, 0, 7], "edge_u, edge_v, and edge_weight must have the same length."),
    ([-1], [1], [0.0], 3, [2, 0], "syndrome_x length 2 does not match n_nodes 3"),
    ([-1], [1], [0.0], 3, [1, 0, -1], "syndrome_x must be binary (0/1)."),
    ([0, -1], [1, 9], [0.0, 0.0], 3, [1, 1, 1], "edge_weight[0] must be finite and > 0, got 0"),
    ([0, -1], [1, 9], [1.0, 0.0], 3, [1, 1, 1], "edge endpoints must be non-negative."),
    ([0, 0], [1, -4], [1.0, 0.0], 3, [0, 0, 0], "edge endpoints must be non-negative."),
    ([0, 5], [1, 0], [1.0, 1.0], 5, [0] * 5, "edge (5, 0) out of bounds for n_nodes=5"),
    ([0, 0], [1, 5], [1.0, -1.0], 5, [0] * 5, "edge (0, 5) out of bounds for n_nodes=5"),
    ([0, 1], [1, 2], [1.0, math.nan], 3, [0, 0, 0], "edge_weight[1] must be finite and > 0, got NaN"),
    ([0, 1], [1, 2], [math.inf, 1.0], 3, [0, 0, 0], "edge_weight[0] must be finite and > 0, got inf"),
    ([0, 1], [1, 2], [1.0, -0.0], 3, [0, 0, 0], "edge_weight[1] must be finite and > 0, got -0"),
    ([0], [1], [1.0], 4, [1, 1, 1, 0], "syndrome_x contains odd number of defects."),
    ([0], [1], [1.0], 4, [1, 0, 1, 0], "syndrome_x has odd syndrome parity in a connected component."),
    ([0], [1], [1.0], 3, [0, 0, 1], "syndrome_x contains odd number of defects."),
])
def test_refusals_in_order(u, v, w, n, s, message):
    with pytest.raises(ValueError) as e:
        decode(u, v, w, n, s)
    assert str(e.value) == message


def test_positive_subnormal_weights_pass():
    assert decode([0], [1], [5e-324], 2, [1, 1]).tolist() == [1]


@pytest.mark.parametrize("position", [0, 1, 2, 4])
def test_non_contiguous_arrays_are_refused_first(position):
    args = [np.array([0, 1], np.int64), np.array([1, 2], np.int64), np.array([1.0, 1.0]),
            0, np.array([1, 0, 1], np.int8)]
    args[position] = np.repeat(args[position], 2)[::2]
    with pytest.raises(TypeError) as e:
        oqe.biological_decode_z_errors(*args)
    assert str(e.value) == NOT_CONTIGUOUS


def test_empty_arrays_pass_whatever_their_flags():
    empty = np.zeros(4, np.int64)[::2][:0]
    assert decode(empty, empty, np.zeros(2)[::2][:0], 1, [0]).shape == (0,)

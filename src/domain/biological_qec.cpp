#include "domain/biological_qec.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <algorithm>
#include <queue>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"

namespace oqe::biological_qec {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::int64_t no_edge = -1;
constexpr std::uint8_t no_partner = 0xFF;

constexpr const char* unmatchable =
    "defects cannot be perfectly matched with finite shortest paths (or defect count exceeds "
    "exact-MWPM limit).";
constexpr const char* unreconstructable = "failed to reconstruct shortest path for matched pair.";

struct Arc {
    std::size_t to;
    std::size_t edge;
    double weight;
};

/// Adjacency lists in one block: node x's arcs are arcs[first[x] .. first[x+1]),
/// in ascending edge index (a self-loop twice).
struct Graph {
    std::vector<std::size_t> first;
    std::vector<Arc> arcs;

    std::span<const Arc> of(std::size_t x) const noexcept {
        return {arcs.data() + first[x], first[x + 1] - first[x]};
    }
};

Graph build_graph(const EdgeList& edges, std::uint64_t n_nodes) {
    const std::size_t m = edges.u.size();
    Graph g;
    // n_nodes is the syndrome's length, so this is an existing array's size.
    g.first.assign(static_cast<std::size_t>(n_nodes) + 1, 0);
    for (std::size_t i = 0; i < m; ++i) {
        const std::int64_t u = edges.u[i], v = edges.v[i];
        if (u < 0 || v < 0) fail("edge endpoints must be non-negative.");
        if (static_cast<std::uint64_t>(u) >= n_nodes || static_cast<std::uint64_t>(v) >= n_nodes)
            fail("edge ({}, {}) out of bounds for n_nodes={}", u, v, n_nodes);
        const double w = edges.weight[i];
        if (!(w > 0.0) || !validation::is_finite_bits(w))
            fail("edge_weight[{}] must be finite and > 0, got {}", i, w);
        ++g.first[static_cast<std::size_t>(u) + 1];
        ++g.first[static_cast<std::size_t>(v) + 1];
    }
    for (std::size_t x = 0; x < n_nodes; ++x) g.first[x + 1] += g.first[x];
    g.arcs.resize(result_count(sizeof(Arc), m, 2));
    std::vector<std::size_t> fill(g.first.begin(), g.first.end() - 1);
    for (std::size_t i = 0; i < m; ++i) {
        const auto u = static_cast<std::size_t>(edges.u[i]), v = static_cast<std::size_t>(edges.v[i]);
        g.arcs[fill[u]++] = {v, i, edges.weight[i]};
        g.arcs[fill[v]++] = {u, i, edges.weight[i]};
    }
    return g;
}

/// Refuses a connected component holding an odd number of defects. Only
/// components that hold a defect are walked; the walk keeps its own stack.
void check_component_parity(const Graph& g, std::span<const std::int8_t> syndrome,
                            std::span<const std::size_t> defects) {
    std::vector<std::uint8_t> seen(syndrome.size(), 0);
    std::vector<std::size_t> stack;
    for (std::size_t d : defects) {
        if (seen[d]) continue;
        seen[d] = 1;
        stack.push_back(d);
        std::size_t count = 0;
        while (!stack.empty()) {
            const std::size_t x = stack.back();
            stack.pop_back();
            count += static_cast<std::size_t>(syndrome[x]);
            for (const Arc& a : g.of(x))
                if (!seen[a.to]) {
                    seen[a.to] = 1;
                    stack.push_back(a.to);
                }
        }
        if (count % 2 != 0) fail("syndrome_x has odd syndrome parity in a connected component.");
    }
}

struct QueueEntry {
    double dist;
    std::size_t node;
};

// std::priority_queue pops its largest element: "larger" here means a
// smaller distance, then a larger node index. A total order, so the pop
// sequence is fixed.
struct PopsFirst {
    bool operator()(const QueueEntry& a, const QueueEntry& b) const noexcept {
        return a.dist > b.dist || (a.dist == b.dist && a.node < b.node);
    }
};
using SearchQueue = std::priority_queue<QueueEntry, std::vector<QueueEntry>, PopsFirst>;

constexpr std::size_t root = std::numeric_limits<std::size_t>::max();
constexpr std::size_t no_path = root - 1;

/// The reusable state of the searches. dist and prev_edge hold +infinity
/// and no_edge except at the nodes in `visited`, which a search restores
/// when it is done, so one search costs the nodes it reaches, not n_nodes.
struct SearchSpace {
    std::vector<double> dist;
    std::vector<std::int64_t> prev_edge;
    std::vector<std::size_t> visited;
    std::vector<std::uint8_t> is_target;
    std::vector<std::size_t> pending;
    SearchQueue queue;

    explicit SearchSpace(std::size_t n) : dist(n, inf), prev_edge(n, no_edge), is_target(n, 0) {}
};

/// The part of one search's shortest-path tree that leads to its targets:
/// each step is the edge that reached a node and the step of its
/// predecessor (root at the source).
struct PathTree {
    struct Step {
        std::size_t edge;
        std::size_t parent;
    };
    std::vector<Step> steps;
};

// While a tree is cut out of a search, prev_edge marks the nodes already on
// it with their step, below no_edge.
constexpr std::int64_t on_tree(std::size_t step) noexcept {
    return no_edge - 1 - static_cast<std::int64_t>(step);
}
constexpr std::size_t step_of(std::int64_t mark) noexcept {
    return static_cast<std::size_t>(no_edge - 1 - mark);
}

/// A search from `source` (binary heap, lazy deletion, strict relaxation):
/// leaves in s.dist and s.prev_edge the distance and the edge that reached
/// each node, for every node the full search would settle before the last
/// of `targets`, and lists in s.visited every node it gave a distance.
///
/// It stops once every target has been popped: with positive weights a
/// popped node's distance and edge are final, and so are those of every
/// node on its recorded path (each was popped before it), so the distances
/// and paths read afterwards are exactly those of the full search.
void shortest_paths(const Graph& g, std::size_t source, std::span<const std::size_t> targets,
                    SearchSpace& s) {
    for (std::size_t t : targets) s.is_target[t] = 1;
    std::size_t remaining = targets.size();
    s.dist[source] = 0.0;
    s.visited.push_back(source);
    s.queue.push({0.0, source});
    while (!s.queue.empty()) {
        const QueueEntry top = s.queue.top();
        s.queue.pop();
        if (top.dist > s.dist[top.node]) continue;
        if (s.is_target[top.node]) {
            s.is_target[top.node] = 0;
            if (--remaining == 0) break;
        }
        for (const Arc& a : g.of(top.node)) {
            const double candidate = a.weight + top.dist;
            if (candidate < s.dist[a.to]) {
                if (s.dist[a.to] == inf) s.visited.push_back(a.to);
                s.dist[a.to] = candidate;
                s.prev_edge[a.to] = static_cast<std::int64_t>(a.edge);
                s.queue.push({candidate, a.to});
            }
        }
    }
    for (std::size_t t : targets) s.is_target[t] = 0;
    s.queue = {};
}

/// Appends the recorded path from the source to `target` to the tree, sharing
/// the steps already on it; returns the target's step (no_path if the
/// recorded edges do not lead back to the source).
std::size_t add_path(const EdgeList& edges, std::size_t source, std::size_t target,
                     SearchSpace& s, PathTree& tree) {
    s.pending.clear();
    std::size_t parent = root;
    for (std::size_t x = target; x != source;) {
        const std::int64_t e = s.prev_edge[x];
        if (e < no_edge) {
            parent = step_of(e);
            break;
        }
        // A recorded path visits each node at most once.
        if (e == no_edge || s.pending.size() == s.visited.size()) return no_path;
        s.pending.push_back(x);
        const auto edge = static_cast<std::size_t>(e);
        const auto u = static_cast<std::size_t>(edges.u[edge]);
        x = u == x ? static_cast<std::size_t>(edges.v[edge]) : u;
    }
    for (auto x = s.pending.rbegin(); x != s.pending.rend(); ++x) {
        const std::size_t step = tree.steps.size();
        tree.steps.push_back({static_cast<std::size_t>(s.prev_edge[*x]), parent});
        s.prev_edge[*x] = on_tree(step);
        parent = step;
    }
    return parent;
}

/// Restores dist and prev_edge at the nodes the last search visited.
void reset(SearchSpace& s) {
    for (std::size_t x : s.visited) {
        s.dist[x] = inf;
        s.prev_edge[x] = no_edge;
    }
    s.visited.clear();
}

/// Exact minimum-cost perfect matching over subsets of k <= 24 defects.
/// Only masks with an even number of bits hold a cost, and such a mask is
/// fixed by its bits above bit 0, so the tables are indexed by mask >> 1:
/// 2^(k-1) costs and partners (72 MiB at 24 defects). A mask's lowest
/// defect i is implied, so a partner is one byte. Returns the pairs (i, j),
/// i < j, ordered by i.
std::vector<std::pair<unsigned, unsigned>> match_defects(std::span<const double> d, unsigned k) {
    const std::uint32_t full = (std::uint32_t{1} << k) - 1;
    const std::size_t entries = std::size_t{1} << (k - 1);
    std::vector<double> cost(entries, inf);
    std::vector<std::uint8_t> partner(entries, no_partner);
    cost[0] = 0.0;
    for (std::uint32_t index = 1; index < entries; ++index) {
        // The masks with an even bit count, in ascending order.
        const std::uint32_t mask = (index << 1) | static_cast<std::uint32_t>(std::popcount(index) & 1);
        const unsigned i = static_cast<unsigned>(std::countr_zero(mask));
        const std::uint32_t rest = mask & (mask - 1);
        const double* row = d.data() + std::size_t{i} * k;
        double best = inf;
        std::uint8_t choice = no_partner;
        for (std::uint32_t bits = rest; bits != 0; bits &= bits - 1) {
            const unsigned j = static_cast<unsigned>(std::countr_zero(bits));
            if (!(row[j] < inf)) continue;
            const double c = row[j] + cost[(rest & ~(std::uint32_t{1} << j)) >> 1];
            if (c < best) {
                best = c;
                choice = static_cast<std::uint8_t>(j);
            }
        }
        cost[index] = best;
        partner[index] = choice;
    }
    if (!(cost[full >> 1] < inf)) fail(unmatchable);
    std::vector<std::pair<unsigned, unsigned>> pairs;
    for (std::uint32_t mask = full; mask != 0;) {
        const std::uint8_t j = partner[mask >> 1];
        if (j == no_partner) fail(unmatchable);
        const unsigned i = static_cast<unsigned>(std::countr_zero(mask));
        pairs.emplace_back(i, j);
        mask &= ~((std::uint32_t{1} << i) | (std::uint32_t{1} << j));
    }
    return pairs;
}

}  // namespace

void check_decode_arguments(const EdgeList& edges, std::uint64_t n_nodes,
                            std::span<const std::int8_t> syndrome_x) {
    if (n_nodes == 0) fail("n_nodes must be positive.");
    if (edges.u.size() != edges.v.size() || edges.u.size() != edges.weight.size())
        fail("edge_u, edge_v, and edge_weight must have the same length.");
    if (syndrome_x.size() != n_nodes)
        fail("syndrome_x length {} does not match n_nodes {}", syndrome_x.size(), n_nodes);
    for (std::int8_t s : syndrome_x)
        if (static_cast<std::uint8_t>(s) > 1) fail("syndrome_x must be binary (0/1).");
}

std::vector<std::int8_t> biological_decode_inner(const EdgeList& edges, std::uint64_t n_nodes,
                                                 std::span<const std::int8_t> syndrome_x) {
    const Graph g = build_graph(edges, n_nodes);
    std::vector<std::size_t> defects;
    for (std::size_t x = 0; x < syndrome_x.size(); ++x)
        if (syndrome_x[x] == 1) defects.push_back(x);
    auto correction = result_buffer<std::int8_t>(edges.u.size());
    const std::size_t k = defects.size();
    if (k == 0) return correction;
    if (k % 2 != 0) fail("syndrome_x contains odd number of defects.");
    check_component_parity(g, syndrome_x, defects);
    // The searches cannot fail, so refusing the count before them changes
    // no answer and spares k full searches on a syndrome that is refused.
    if (k > max_defects) fail(unmatchable);

    // Pair (a, b), a < b, takes its distance and path from a's search, so
    // the last defect's search would never be read. Each search keeps only
    // the paths to its later defects (ends[a * k + b]: b's step in a's tree).
    std::vector<double> d(k * k, inf);
    std::vector<PathTree> trees(k - 1);
    std::vector<std::size_t> ends(k * k, no_path);
    for (std::size_t a = 0; a < k; ++a) d[a * k + a] = 0.0;
    {
        SearchSpace space(syndrome_x.size());
        for (std::size_t a = 0; a + 1 < k; ++a) {
            shortest_paths(g, defects[a], std::span(defects).subspan(a + 1), space);
            for (std::size_t b = a + 1; b < k; ++b) {
                d[a * k + b] = d[b * k + a] = space.dist[defects[b]];
                if (d[a * k + b] < inf)
                    ends[a * k + b] = add_path(edges, defects[a], defects[b], space, trees[a]);
            }
            reset(space);
        }
    }

    for (auto [i, j] : match_defects(d, static_cast<unsigned>(k))) {
        if (!(d[i * k + j] < inf) || ends[i * k + j] == no_path) fail(unreconstructable);
        const auto& steps = trees[i].steps;
        for (std::size_t step = ends[i * k + j]; step != root; step = steps[step].parent)
            correction[steps[step].edge] ^= 1;
    }
    return correction;
}

}  // namespace oqe::biological_qec

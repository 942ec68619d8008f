// Decoding of Z errors on a weighted graph: the nodes carry X-syndrome
// bits, the edges are the error locations. Defects (syndrome 1) are paired
// by an exact minimum-weight perfect matching over shortest-path distances,
// and the correction flips every edge on an odd number of the chosen paths.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace oqe::biological_qec {

/// Three parallel arrays: edge i joins edge_u[i] and edge_v[i] with weight
/// edge_weight[i]. Undirected; parallel edges and self-loops allowed.
struct EdgeList {
    std::span<const std::int64_t> u;
    std::span<const std::int64_t> v;
    std::span<const double> weight;
};

/// The largest defect count the exact matching takes (2^23 table entries).
inline constexpr std::size_t max_defects = 24;

/// The argument checks before any edge is read, in order: n_nodes > 0
/// ("n_nodes must be positive."), the three edge arrays of one length,
/// the syndrome's length equal to n_nodes, every syndrome byte 0 or 1.
void check_decode_arguments(const EdgeList& edges, std::uint64_t n_nodes,
                            std::span<const std::int8_t> syndrome_x);

/// The correction (one int8 per edge) for checked arguments. Refuses, in
/// order: the first bad edge (negative endpoint, endpoint >= n_nodes, weight
/// not finite and > 0), an odd defect count, a connected component with an
/// odd defect count, more than max_defects defects, no perfect matching of
/// finite cost.
///
/// Ties are broken exactly: searches pop the smallest distance first and,
/// among equal distances, the larger node; only a strictly shorter
/// candidate replaces a recorded path; the distance of a pair comes from
/// the lower defect's search; the matching visits masks in ascending order
/// and keeps the first cheapest partner of the mask's lowest defect.
///
/// Reads the edge list and the syndrome more than once (the endpoints index
/// the graph and the paths): callers pass arrays nobody else can write.
/// Memory grows with n_nodes and m plus, per defect, the nodes its search
/// reaches, never with n_nodes per defect.
std::vector<std::int8_t> biological_decode_inner(const EdgeList& edges, std::uint64_t n_nodes,
                                                 std::span<const std::int8_t> syndrome_x);

}  // namespace oqe::biological_qec

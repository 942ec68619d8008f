// Structure of the incoherent hopping channels of an n-qubit network, for
// a quantum-trajectory simulation that the host runs. A channel (i, j),
// i != j, moves an excitation (a set bit) from qubit i to qubit j; it exists
// when |K_ij| > threshold. Its jump operator maps every basis index m with
// bit i set and bit j clear to m XOR (2^i + 2^j), each element implicitly 1.
// No rates or values are produced: the host supplies them.
//
// The channels are read from K once, into a list that both sizes and fills
// the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace oqe::lindblad {

/// One channel: the excitation hops from qubit `from` to qubit `to`.
struct Channel {
    unsigned from, to;
};

/// The channels of the n × n row-major k_flat: every ordered pair i != j
/// with |K_ij| > threshold (strictly), i ascending, then j ascending. Each
/// off-diagonal element is read once; the diagonal never is.
std::vector<Channel> lindblad_channels(std::span<const double> k_flat, unsigned n,
                                       double threshold);

/// Entries of one channel's jump operator: 2^(n−2) for n >= 2, and 0 for
/// n < 2, where no channel exists. n < 64.
std::size_t jump_entries_per_channel(unsigned n) noexcept;

/// Fills the COO structure of the jump operators: channel c occupies
/// entries op_starts[c] … op_starts[c+1] − 1, its sources m (bit `from`
/// set, bit `to` clear) ascending in cols and their targets in rows;
/// op_starts holds channels.size() + 1 offsets, the last the total. rows and
/// cols hold exactly channels.size()·jump_entries_per_channel(n) entries
/// (Panic otherwise, before anything is written). n < 64.
void lindblad_jump_ops_coo(std::span<const Channel> channels, unsigned n,
                           std::span<std::int64_t> rows, std::span<std::int64_t> cols,
                           std::span<std::int64_t> op_starts);

/// diag[m] = the number of channels that can fire from m (bit `from` set,
/// bit `to` clear), as a float64, for all 2^n indices; diag holds exactly
/// 2^n values (Panic otherwise). n < 63.
void lindblad_anti_hermitian_diag(std::span<const Channel> channels, unsigned n,
                                  std::span<double> diag);

}  // namespace oqe::lindblad

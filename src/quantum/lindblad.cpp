// Lindblad jump-operator structure; see lindblad.hpp.
#include "quantum/lindblad.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "core/traversals.hpp"

namespace oqe::lindblad {

namespace {

/// x with a clear bit inserted at position `bit`: the bits from `bit` up
/// move one place higher.
constexpr std::size_t insert_clear_bit(std::size_t x, unsigned bit) noexcept {
    const std::size_t low = (std::size_t{1} << bit) - 1;
    return (x & low) | ((x & ~low) << 1);
}

}  // namespace

std::vector<Channel> lindblad_channels(std::span<const double> k_flat, unsigned n,
                                       double threshold) {
    std::vector<Channel> channels;
    for_each_ordered_pair(n, [&](std::size_t i, std::size_t j) {
        if (std::fabs(k_flat[i * n + j]) > threshold)
            channels.push_back({static_cast<unsigned>(i), static_cast<unsigned>(j)});
    });
    return channels;
}

std::size_t jump_entries_per_channel(unsigned n) noexcept {
    return n < 2 ? 0 : std::size_t{1} << (n - 2);
}

void lindblad_jump_ops_coo(std::span<const Channel> channels, unsigned n,
                           std::span<std::int64_t> rows, std::span<std::int64_t> cols,
                           std::span<std::int64_t> op_starts) {
    const std::size_t per = jump_entries_per_channel(n);
    std::size_t total = 0;
    if (!checked_mul(channels.size(), per, total) || rows.size() != total ||
        cols.size() != total || op_starts.size() != channels.size() + 1)
        panic("jump-operator buffers do not match the channels they are built from");
    std::size_t e = 0;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        op_starts[c] = static_cast<std::int64_t>(e);
        const unsigned i = channels[c].from, j = channels[c].to;
        const unsigned lo = i < j ? i : j, hi = i < j ? j : i;
        const std::size_t set_i = std::size_t{1} << i;
        const std::size_t mask = set_i | (std::size_t{1} << j);
        std::int64_t* r = rows.data() + e;
        std::int64_t* s = cols.data() + e;
        // t ascending spreads into the sources m ascending: clear bits
        // inserted at positions lo and hi, then bit i set.
        for (std::size_t t = 0; t < per; ++t) {
            const std::size_t m = insert_clear_bit(insert_clear_bit(t, lo), hi) | set_i;
            r[t] = static_cast<std::int64_t>(m ^ mask);
            s[t] = static_cast<std::int64_t>(m);
        }
        e += per;
    }
    op_starts[channels.size()] = static_cast<std::int64_t>(e);
}

void lindblad_anti_hermitian_diag(std::span<const Channel> channels, unsigned n,
                                  std::span<double> diag) {
    if (n >= 63 || diag.size() != (std::size_t{1} << n))
        panic("anti-Hermitian diagonal buffer does not match its qubit count");
    // Per qubit q: its out-degree, and w[q][p] = the number of channels
    // between q and a lower qubit p, either direction.
    std::vector<double> out_degree(n, 0.0), w(std::size_t{n} * n, 0.0);
    for (const Channel& c : channels) {
        out_degree[c.from] += 1.0;
        const unsigned q = c.from > c.to ? c.from : c.to, p = c.from > c.to ? c.to : c.from;
        w[std::size_t{q} * n + p] += 1.0;
    }
    // Counts are built by doubling: for m = 2^q + r with r < 2^q, setting
    // bit q adds the channels out of q whose target is clear in r and
    // removes those into q from a qubit set in r, so
    //     diag[2^q + r] = diag[r] + out_degree[q] − Σ_{p<q, bit p of r} w[q][p],
    // the bracket itself built by doubling over r. Every value is a small
    // integer, exact in float64, so the result is the count itself, equal
    // to adding 1.0 per channel and index in any order.
    std::vector<double> delta(n == 0 ? 1 : std::size_t{1} << (n - 1));
    diag[0] = 0.0;
    for (unsigned q = 0; q < n; ++q) {
        const std::size_t half = std::size_t{1} << q;
        delta[0] = out_degree[q];
        for (unsigned p = 0; p < q; ++p) {
            const std::size_t run = std::size_t{1} << p;
            const double drop = w[std::size_t{q} * n + p];
            for (std::size_t r = 0; r < run; ++r) delta[run + r] = delta[r] - drop;
        }
        double* upper = diag.data() + half;
        for (std::size_t r = 0; r < half; ++r) upper[r] = diag[r] + delta[r];
    }
}

}  // namespace oqe::lindblad

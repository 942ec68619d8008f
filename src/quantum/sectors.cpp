// Sector and correlation kernels; see sectors.hpp.
#include "quantum/sectors.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>

#include "core/interleaved_sums.hpp"
#include "core/traversals.hpp"
#include "quantum/xy_blocks.hpp"

namespace oqe::sectors {

namespace {

/// Parity of all 64 bits, folded by XOR: no popcount instruction needed,
/// and the loop over a piece vectorises.
inline unsigned parity64(std::uint64_t x) noexcept {
    x ^= x >> 32;
    x ^= x >> 16;
    x ^= x >> 8;
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return static_cast<unsigned>(x & 1);
}

}  // namespace

template <class Policy>
std::vector<std::uint8_t> parity_filter_mask(Policy policy,
                                             std::span<const std::uint64_t> bitstrings,
                                             unsigned expected_parity) {
    // Cheap items: only pieces of many thousands are worth another thread.
    return policy.map(
        bitstrings.size(),
        [data = bitstrings.data(), expected_parity](std::size_t i) -> std::uint8_t {
            return parity64(data[i]) == expected_parity;
        },
        1 << 16);
}

// Built for the hardware popcount where the processor has one (chosen at
// load time). Only the first block takes popcounts: for k = b + r with b a
// multiple of the block and r inside it, popcount(k) = popcount(b) +
// popcount(r), so every later block is the first one shifted by
// −2·popcount(b), a copy the vector units make at the speed of the stores.
__attribute__((target_clones("popcnt", "default")))
std::vector<std::int32_t> magnetisation_labels(unsigned n) {
    std::vector<std::int32_t> labels(std::size_t{1} << n);
    const std::size_t head = std::min<std::size_t>(labels.size(), 4096);
    const auto top = static_cast<std::int32_t>(n);
    for (std::size_t k = 0; k < head; ++k)
        labels[k] = top - 2 * static_cast<std::int32_t>(std::popcount(k));
    const std::int32_t* first = labels.data();
    for (std::size_t b = head; b < labels.size(); b += head) {
        const std::int32_t shift = -2 * static_cast<std::int32_t>(std::popcount(b));
        std::int32_t* out = labels.data() + b;
        for (std::size_t r = 0; r < head; ++r) out[r] = first[r] + shift;
    }
    return labels;
}

double xy_pair_correlation(std::span<const double> re, std::span<const double> im, unsigned i,
                           unsigned j) noexcept {
    const std::size_t mask = (std::size_t{1} << i) | (std::size_t{1} << j);
    double c = 0.0;
    for (std::size_t k = 0; k < re.size(); ++k) {
        if ((((k >> i) ^ (k >> j)) & 1) == 0) continue;
        std::size_t p = k ^ mask;
        double t = im[k] * im[p] + re[k] * re[p];
        c = c + (t + t);
    }
    return c;
}

template <class Policy>
std::vector<double> correlation_matrix_xy(Policy policy, std::span<const double> re,
                                          std::span<const double> im, unsigned n_osc) {
    std::vector<std::pair<unsigned, unsigned>> pairs;
    pairs.reserve(std::size_t{n_osc} * (n_osc - 1) / 2);
    for_each_pair(n_osc, [&](std::size_t i, std::size_t j) {
        pairs.emplace_back(static_cast<unsigned>(i), static_cast<unsigned>(j));
    });
    // A pair costs one pass over the state: hand pieces to other threads
    // only once a piece is worth about 2^16 amplitude visits.
    const std::size_t grain = std::max<std::size_t>(1, (std::size_t{1} << 16) >> n_osc);
    std::vector<double> c = policy.map(
        pairs.size(),
        [&](std::size_t e) { return xy_pair_correlation(re, im, pairs[e].first, pairs[e].second); },
        grain);
    std::vector<double> matrix(std::size_t{n_osc} * n_osc, 0.0);
    for (std::size_t e = 0; e < pairs.size(); ++e) {
        auto [i, j] = pairs[e];
        matrix[std::size_t{i} * n_osc + j] = c[e];
        matrix[std::size_t{j} * n_osc + i] = c[e];
    }
    return matrix;
}

namespace {

using namespace xy_blocks;

/// The terms of k0 … k0+7 (k0 a multiple of 8) for qubit q, p = k XOR 2^q:
/// t[i] = im_k·im_p + re_k·re_p (X, every k) and t[8 + i] the doubled
/// re_k·im_p − re_p·im_k where bit q of k is clear, +0.0 where it is set.
/// Adding +0.0 leaves a sum that started at +0.0 unchanged (it is never
/// −0.0), so the Y sum is the sum over the clear-bit k alone.
[[gnu::always_inline]] inline void order_terms(const double* re, const double* im, unsigned q,
                                               std::size_t k0, double* t) noexcept {
    const std::size_t bit = std::size_t{1} << q;
    v8d a, b, c, d;
    load8(a, re + k0);
    load8(b, im + k0);
    if (bit >= block) {
        // The partners form one block, and bit q is the same across it.
        load8(c, re + (k0 ^ bit));
        load8(d, im + (k0 ^ bit));
        const v8d x = b * d + a * c;
        __builtin_memcpy(t, &x, sizeof x);
        v8d y = {};
        if ((k0 & bit) == 0) {
            y = a * d - c * b;
            y = y + y;
        }
        __builtin_memcpy(t + block, &y, sizeof y);
        return;
    }
    for (std::size_t i = 0; i < block; ++i) {
        const std::size_t p = k0 + (i ^ bit);
        t[i] = im[k0 + i] * im[p] + re[k0 + i] * re[p];
        double y = 0.0;
        if ((i & bit) == 0) {
            y = re[k0 + i] * im[p] - re[p] * im[k0 + i];
            y = y + y;
        }
        t[block + i] = y;
    }
}

}  // namespace

__attribute__((target_clones("avx512f", "avx2", "default"), flatten))
double order_param_from_statevector(std::span<const double> re, std::span<const double> im,
                                    unsigned n) noexcept {
    std::array<double, 128> sums{};  // px, py of each qubit; n < 64: checked by the caller
    if (re.size() < block) {
        // Too small to fill a block: the sums one after the other.
        for (unsigned q = 0; q < n; ++q) {
            const std::size_t bit = std::size_t{1} << q;
            double px = 0.0, py = 0.0;
            for (std::size_t k = 0; k < re.size(); ++k) {
                std::size_t p = bit_flip_partner(k, q);
                px = px + (im[k] * im[p] + re[k] * re[p]);
                if ((k & bit) == 0) {
                    double ty = re[k] * im[p] - re[p] * im[k];
                    py = py + (ty + ty);
                }
            }
            sums[2 * q] = px;
            sums[2 * q + 1] = py;
        }
    } else {
        const double* r = re.data();
        const double* i = im.data();
        // Chunk by chunk, ascending, so that each chunk stays in the
        // first-level cache while every qubit's sums pass over it.
        const std::size_t chunk = std::min<std::size_t>(re.size(), std::size_t{1} << 10);
        for (std::size_t c0 = 0; c0 < re.size(); c0 += chunk)
            interleaved_block_sums<qubits_together, 2, block>(
                n, chunk, sums.data(),
                [=](std::size_t q, std::size_t k0, double* t) __attribute__((always_inline)) {
                    order_terms(r, i, static_cast<unsigned>(q), c0 + k0, t);
                });
    }
    return order_parameter_of_sums(sums.data(), n);
}

template std::vector<std::uint8_t> parity_filter_mask(parallel::Sequential,
                                                      std::span<const std::uint64_t>, unsigned);
template std::vector<std::uint8_t> parity_filter_mask(parallel::OnPool,
                                                      std::span<const std::uint64_t>, unsigned);
template std::vector<double> correlation_matrix_xy(parallel::Sequential, std::span<const double>,
                                                   std::span<const double>, unsigned);
template std::vector<double> correlation_matrix_xy(parallel::OnPool, std::span<const double>,
                                                   std::span<const double>, unsigned);

}  // namespace oqe::sectors

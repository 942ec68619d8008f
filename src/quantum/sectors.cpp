// Sector and correlation kernels; see sectors.hpp.
#include "quantum/sectors.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "core/traversals.hpp"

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
// load time).
__attribute__((target_clones("popcnt", "default")))
std::vector<std::int32_t> magnetisation_labels(unsigned n) {
    std::vector<std::int32_t> labels(std::size_t{1} << n);
    const auto top = static_cast<std::int32_t>(n);
    for (std::size_t k = 0; k < labels.size(); ++k)
        labels[k] = top - 2 * static_cast<std::int32_t>(std::popcount(k));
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

double order_param_from_statevector(std::span<const double> re, std::span<const double> im,
                                    unsigned n) noexcept {
    double sx = 0.0, sy = 0.0;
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
        sy = sy + py;
        sx = sx + px;
    }
    const double count = static_cast<double>(n);
    const double mx = sx / count;
    const double my = sy / count;
    return std::sqrt(my * my + mx * mx);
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

// Primitive counts of four randomness tests over one bit sequence (one
// int8 per bit, each 0 or 1, checked by the caller): monobit sum, runs,
// longest runs of ones per block, and the linear complexity.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace oqe::entropy {

/// Refuses the first element other than 0 and 1:
/// "bits must contain only 0 and 1".
void check_bits(std::span<const std::int8_t> bits);

/// Σ (2·b - 1) in int64, from 0.
std::int64_t monobit_sum(std::span<const std::int8_t> bits) noexcept;

struct RunsCounts {
    std::int64_t ones = 0;
    std::int64_t v_obs = 0;  // 1 + number of adjacent unequal pairs; 0 when empty
};
RunsCounts runs_counts(std::span<const std::int8_t> bits) noexcept;

/// Length of the shortest LFSR generating the whole sequence
/// (Berlekamp-Massey over GF(2): update when the discrepancy is 1, length
/// change when 2L <= N). Polynomials are kept as packed bit words, so a
/// step costs O(L/64) for the discrepancy and O(n/64) for an update.
std::int64_t berlekamp_massey(std::span<const std::int8_t> bits);

/// Longest run of ones in each of the floor(n / block_size) full blocks;
/// refuses block_size 0 ("block_size must be positive").
std::vector<std::int64_t> block_longest_runs(std::span<const std::int8_t> bits,
                                             std::uint64_t block_size);

}  // namespace oqe::entropy

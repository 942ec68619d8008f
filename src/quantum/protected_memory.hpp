// Protected-memory metrics of a repetition-code memory laid over the
// computational basis of n = n_logical·code_distance qubits. Logical
// oscillator j owns the qubits j·d … j·d + d − 1 (d = code_distance); a
// basis index lies in the code space when every such block is all zeros
// (logical 0) or all ones (logical 1), and its logical parity is then the
// number of all-one blocks mod 2. The protected memory is the code space of
// one logical parity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/strided.hpp"

namespace oqe::dla {

/// A validated memory layout: n = n_logical·code_distance <= 24 qubits.
struct MemoryShape {
    unsigned n_logical;
    unsigned code_distance;
    unsigned target_parity;  // 0 or 1
    unsigned n;
};

/// Checks the layout, in this order: n_logical and code_distance non-zero,
/// code_distance odd, target_parity 0 or 1, the product fits in 64 bits and
/// is at most 24. Throws ValueError with the first failure's message.
MemoryShape validate_memory_shape(std::uint64_t n_logical, std::uint64_t code_distance,
                                  std::uint64_t target_parity);

/// mask[k] = 1 when k is in the code space with logical parity
/// target_parity, else 0, for all 2^n indices; mask holds exactly 2^n bytes
/// (Panic otherwise).
void dla_protected_memory_mask(const MemoryShape& shape, std::span<std::uint8_t> mask);

/// The five weights of one probability vector, in their fixed order.
struct MemoryWeights {
    double memory = 0.0;           // code space, logical parity = target
    double code_space = 0.0;       // every block uniform
    double parity_sector = 0.0;    // popcount(k) mod 2 = target
    double opposite_parity = 0.0;  // every other index
    double total = 0.0;
};

/// The weights of p (2^n values, Panic otherwise), each a sum over k
/// ascending from +0.0 of the probabilities it selects, used as given.
/// Refuses a NaN, infinite or negative entry (−0.0 passes) with
/// "probabilities must contain finite non-negative values".
MemoryWeights dla_protected_memory_metrics(std::span<const double> p, const MemoryShape& shape);

/// The weights of every row of `rows` (2^n columns adjacent in memory,
/// Panic otherwise; rows anywhere, possibly unaligned), row t into element t
/// of each output span, which hold rows.rows values. One bad value in any
/// row refuses the whole trajectory with the one-vector message.
void dla_protected_trajectory_metrics(const Strided2<double>& rows, const MemoryShape& shape,
                                      std::span<double> memory, std::span<double> code_space,
                                      std::span<double> parity_sector,
                                      std::span<double> opposite_parity, std::span<double> total);

}  // namespace oqe::dla

// The forward and inverse number-theoretic transforms of ML-DSA over
// Z_q, q = 8380417, zeta = 1753, for one polynomial of 256 coefficients,
// in plain int64 arithmetic with Euclidean reduction.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace oqe::ml_dsa {

inline constexpr std::int64_t q = 8380417;
inline constexpr std::size_t degree = 256;

using Poly = std::array<std::int64_t, degree>;

/// The 256 coefficients reduced into [0, q); refuses another length:
/// "polynomial must have 256 coefficients, got {}".
Poly load(std::span<const std::int64_t> coefficients);

/// Forward transform (bit-reversed output order), in place.
void ntt(Poly& w) noexcept;

/// Inverse transform including the final scale by 256^-1 mod q, in place.
void intt(Poly& w) noexcept;

}  // namespace oqe::ml_dsa

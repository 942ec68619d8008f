// Signed fixed-point quantisation Q(T-f).f: round half toward +inf, then
// saturate to the code-word range.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace oqe::hls_quantise {

/// A signed fixed-point format: `total_bits` T (sign bit included) and
/// `frac_bits` f.
struct QFormat {
    std::uint32_t total_bits;
    std::uint32_t frac_bits;
};

/// Refuses, in this order, T outside 2..=63 and f >= T.
QFormat checked_format(std::uint32_t frac_bits, std::uint32_t total_bits);

/// y converted to int64 with saturation: NaN gives 0, y >= 2^63 the
/// largest, y < -2^63 the smallest value; other integral y exactly.
std::int64_t saturating_int64(double y) noexcept;

/// Code word of each value: floor(x·2^f + 0.5) (product, then sum, each
/// rounded), saturated to int64, then clamped to [-2^(T-1), 2^(T-1) - 1].
std::vector<std::int64_t> quantise(std::span<const double> values, QFormat format);

}  // namespace oqe::hls_quantise

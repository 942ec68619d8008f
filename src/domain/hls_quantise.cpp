/*
 * Converts doubles to signed fixed-point code words. checked_format must accept (f, T) before
 * quantise uses them, because the shifts in quantise rely on 2 <= T <= 63 and f < T. Each value is
 * scaled by 2^f, rounded half up with floor(x + 0.5), converted to int64 with saturation, then
 * clamped to the T-bit range.
 */
#include "domain/hls_quantise.hpp"

#include <cmath>

#include "core/errors.hpp"

namespace oqe::hls_quantise {

QFormat checked_format(std::uint32_t frac_bits, std::uint32_t total_bits) {
    if (total_bits < 2 || total_bits > 63) fail("total_bits must be in the range 2..=63");
    if (frac_bits >= total_bits) fail("frac_bits must be strictly less than total_bits (one sign bit)");
    return {total_bits, frac_bits};
}

std::int64_t saturating_int64(double y) noexcept {
    // 2^63 is exactly representable as a double. Converting a double outside the int64 range is
    // undefined behaviour, so both bounds are tested first; -2^63 itself passes through and
    // converts exactly.
    constexpr double two_63 = 9223372036854775808.0;
    if (std::isnan(y)) return 0;
    if (y >= two_63) return INT64_MAX;
    if (y < -two_63) return INT64_MIN;
    return static_cast<std::int64_t>(y);
}

std::vector<std::int64_t> quantise(std::span<const double> values, QFormat format) {
    const double scale = static_cast<double>(std::uint64_t{1} << format.frac_bits);
    // For T = 8, hi = 127 and lo = -128. With f = 4, x = 1.03 gives floor(16.48 + 0.5) = 16, and x
    // = -0.03125 gives floor(-0.5 + 0.5) = 0.
    const std::int64_t hi = (std::int64_t{1} << (format.total_bits - 1)) - 1;
    const std::int64_t lo = -hi - 1;
    std::vector<std::int64_t> out;
    out.reserve(values.size());
    for (double x : values) {
        double scaled = x * scale;
        std::int64_t q = saturating_int64(std::floor(scaled + 0.5));
        // NaN ends as 0, and ±inf saturates and then clamps to hi or lo.
        out.push_back(q < lo ? lo : q > hi ? hi : q);
    }
    return out;
}

}  // namespace oqe::hls_quantise

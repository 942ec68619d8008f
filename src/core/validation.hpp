// Shared argument validators over plain values and spans. Each takes the
// value and the parameter's Python name and throws ValueError with one
// formatted message; the first failing check of a function wins. The
// array-layout checks that come before them live in frame/array_checks.hpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/errors.hpp"

namespace oqe::validation {

/// True unless v is infinite or NaN (tested on the bits of |v|).
inline bool is_finite_bits(double v) noexcept {
    return (std::bit_cast<std::uint64_t>(v) & 0x7FFFFFFFFFFFFFFFull) < 0x7FF0000000000000ull;
}

/// Index of the first NaN or infinite element, or values.size() if none.
/// The one finiteness scan: every finiteness check goes through it.
std::size_t first_non_finite(std::span<const double> values) noexcept;

/// True when every value is finite.
inline bool all_finite(std::span<const double> values) noexcept {
    return first_non_finite(values) == values.size();
}

/// "{} must be > 0" when n is 0.
void validate_n(std::uint64_t n, std::string_view name);

/// 0 <= value <= upper, NaN failing: "{} must be in [{}, {}], got {}".
void validate_range(std::string_view name, double value, double upper);

/// First non-finite element: "{}[{}] is not finite ({})".
void validate_finite(std::span<const double> values, std::string_view name);

/// A flat matrix of order n holds n² elements.
void validate_flat_square(std::uint64_t length, std::uint64_t n, std::string_view name);

/// Inclusive [start, end] inside a square matrix of order size.
void validate_domain_range(std::uint64_t start, std::uint64_t end, std::uint64_t size,
                           std::string_view name);

/// 0 < value <= largest finite double: "{} must be positive and finite, got {}".
inline void validate_positive_finite(std::string_view name, double value) {
    if (!(value > 0.0) || !is_finite_bits(value))
        fail("{} must be positive and finite, got {}", name, value);
}

/// Every element finite, checked before any arithmetic; the message shows
/// neither index nor value: "{} must contain only finite values".
void require_finite_values(std::span<const double> values, std::string_view name);

}  // namespace oqe::validation

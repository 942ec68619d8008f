// Overflow-checked size arithmetic for sizes that come from user input.
//
// A result whose size cannot be represented cannot be allocated either, so
// the throwing forms raise std::bad_alloc, which the frame turns into
// MemoryError; the plain forms report overflow to callers that refuse it in
// their own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <vector>

#include "core/huge_pages.hpp"

namespace oqe {

/// a·b into out; false on overflow.
inline bool checked_mul(std::size_t a, std::size_t b, std::size_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}
/// a + b into out; false on overflow.
inline bool checked_add(std::size_t a, std::size_t b, std::size_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}

/// The product of `factors`, or UINT64_MAX where it overflows (beyond every
/// bound a caller compares it with).
inline std::uint64_t saturating_product(std::initializer_list<std::uint64_t> factors) noexcept {
    std::uint64_t p = 1;
    for (std::uint64_t f : factors) {
        if (__builtin_mul_overflow(p, f, &p)) return UINT64_MAX;
    }
    return p;
}

inline std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t s = 0;
    return __builtin_add_overflow(a, b, &s) ? UINT64_MAX : s;
}

/// The product of the dimensions of a result: std::bad_alloc (MemoryError)
/// when its bytes, for elements of `item_size` bytes, exceed PTRDIFF_MAX,
/// the most a NumPy array (or any object) can span.
template <class... D>
std::size_t result_count(std::size_t item_size, std::size_t first, D... rest) {
    std::size_t count = first;
    bool ok = true;
    ((ok = ok && checked_mul(count, static_cast<std::size_t>(rest), count)), ...);
    std::size_t bytes;
    if (!ok || !checked_mul(count, item_size, bytes) ||
        bytes > static_cast<std::size_t>(PTRDIFF_MAX))
        throw std::bad_alloc();
    return count;
}

/// A zero-filled result buffer of the product of the dimensions, sized
/// through result_count; a large one is advised onto huge pages before the
/// zeros first touch it.
template <class T, class... D>
std::vector<T> result_buffer(std::size_t first, D... rest) {
    const std::size_t count = result_count(sizeof(T), first, rest...);
    std::vector<T> v;
    v.reserve(count);
    advise_huge_pages(v.data(), count * sizeof(T));
    v.resize(count);
    return v;
}

}  // namespace oqe

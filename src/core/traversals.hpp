// The index orders that several kernels share, written once. Each takes the
// per-element update as a callable, so the order lives in one place.
#pragma once

#include <cstddef>

namespace oqe {

/// Unordered pairs of n items: f(i, j) for i < j, i ascending, then j
/// ascending (the upper triangle, row by row).
template <class F>
inline void for_each_pair(std::size_t n, F&& f) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) f(i, j);
}

/// Ordered pairs of n distinct items (directed channels): f(i, j) for every
/// i != j, i ascending, then j ascending.
template <class F>
inline void for_each_ordered_pair(std::size_t n, F&& f) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (j != i) f(i, j);
}

/// The partner of basis index k under a flip of qubit q (bit q, least
/// significant first).
constexpr std::size_t bit_flip_partner(std::size_t k, unsigned q) noexcept {
    return k ^ (std::size_t{1} << q);
}

/// The j-th basis index (ascending) whose bit q is clear: j with a zero bit
/// inserted at position q. Its partner under a flip of q is that plus 2^q.
constexpr std::size_t bit_clear_index(std::size_t j, unsigned q) noexcept {
    const std::size_t low = j & ((std::size_t{1} << q) - 1);
    return ((j - low) << 1) | low;
}

/// The amplitude pairs of a state of `dim` = 2^n entries coupled by a flip
/// of qubit q: f(k, k + 2^q) for every k with bit q clear, k ascending (the
/// sum equals k | 2^q there, and lets the partners be read as one block).
template <class F>
inline void for_each_bit_flip_pair(std::size_t dim, unsigned q, F&& f) {
    const std::size_t bit = std::size_t{1} << q;
    for (std::size_t base = 0; base < dim; base += bit << 1)
        for (std::size_t k = base; k < base + bit; ++k) f(k, k + bit);
}

}  // namespace oqe

// Many independent fixed-order sums over the same index range, run in one
// pass. Each sum keeps its own accumulator, its own starting value and its
// own order (index ascending); only the additions of different sums are
// interleaved, so they overlap in time instead of each sum waiting on the
// latency of its own previous addition. Every result is therefore the same,
// bit for bit, as running the sums one after the other.
#pragma once

#include <cstddef>

namespace oqe {

namespace detail {

template <std::size_t W, class Step>
[[gnu::always_inline]] inline void interleaved_group(double* sums, std::size_t first,
                                                     std::size_t begin, std::size_t end,
                                                     Step& step) {
    double s[W];
    for (std::size_t l = 0; l < W; ++l) s[l] = sums[first + l];
    for (std::size_t k = begin; k < end; ++k)
#pragma GCC unroll 16
        for (std::size_t l = 0; l < W; ++l) s[l] = step(s[l], first + l, k);
    for (std::size_t l = 0; l < W; ++l) sums[first + l] = s[l];
}

template <std::size_t W, std::size_t R, std::size_t B, class Fill>
[[gnu::always_inline]] inline void interleaved_block_group(double* sums, std::size_t first,
                                                           std::size_t length, Fill& fill) {
    double s[W * R];
    for (std::size_t l = 0; l < W * R; ++l) s[l] = sums[first * R + l];
    alignas(64) double t[W * R * B];
    for (std::size_t k0 = 0; k0 < length; k0 += B) {
        for (std::size_t l = 0; l < W; ++l) fill(first + l, k0, t + l * R * B);
        for (std::size_t i = 0; i < B; ++i)
#pragma GCC unroll 16
            for (std::size_t l = 0; l < W * R; ++l) s[l] = s[l] + t[l * B + i];
    }
    for (std::size_t l = 0; l < W * R; ++l) sums[first * R + l] = s[l];
}

}  // namespace detail

/// Continues the `count` sums sums[j] over k ascending in [begin, end):
/// sums[j] = step(sums[j], j, k), where step adds k's contribution to sum j
/// in that sum's own fixed way. Up to W sums advance together (W a power of
/// two); the rest run in groups of W/2, W/4, … 1. A caller that blocks k
/// for the cache calls this once per block.
template <std::size_t W, class Step>
[[gnu::always_inline]] inline void interleaved_sums(std::size_t count, std::size_t begin, std::size_t end, double* sums,
                             Step&& step) {
    static_assert(W > 0 && (W & (W - 1)) == 0);
    std::size_t j = 0;
    for (; j + W <= count; j += W) detail::interleaved_group<W>(sums, j, begin, end, step);
    if constexpr (W > 1)
        interleaved_sums<W / 2>(count - j, begin, end, sums + j,
                                [&](double s, std::size_t l, std::size_t k) {
                                    return step(s, j + l, k);
                                });
}

/// The same for sums whose every step is one addition s = s + t, with the
/// terms made B at a time so that their arithmetic can use vectors. The
/// sums come R to an item (say the X and Y sums of one qubit): sum r of item
/// j is sums[j·R + r], and fill(j, k0, t) writes its terms for k0 … k0+B-1
/// to t[r·B + i]. The `items` items continue from their values over
/// k ascending in [0, length), length a multiple of B; up to W items
/// advance together.
template <std::size_t W, std::size_t R, std::size_t B, class Fill>
[[gnu::always_inline]] inline void interleaved_block_sums(std::size_t items, std::size_t length,
                                                          double* sums, Fill&& fill) {
    static_assert(W > 0 && (W & (W - 1)) == 0);
    std::size_t j = 0;
    for (; j + W <= items; j += W) detail::interleaved_block_group<W, R, B>(sums, j, length, fill);
    if constexpr (W > 1)
        interleaved_block_sums<W / 2, R, B>(
            items - j, length, sums + j * R,
            [&](std::size_t item, std::size_t k0, double* t) { fill(j + item, k0, t); });
}

}  // namespace oqe

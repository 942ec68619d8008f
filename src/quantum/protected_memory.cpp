// Protected-memory masks and weights; see protected_memory.hpp.
#include "quantum/protected_memory.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "core/errors.hpp"
#include "core/validation.hpp"

namespace oqe::dla {

namespace {

constexpr std::uint64_t max_dense_qubits = 24;

/// Calls f(k, logical_parity) for every code-space index k, ascending.
/// A code word (bit j = logical bit of block j) spreads to k with block j
/// all ones where its bit j is set; words ascending give k ascending, and
/// each step to the next word clears the trailing all-one blocks and sets
/// the next block.
template <class F>
void for_each_code_word(const MemoryShape& s, F&& f) {
    const std::size_t block = (std::size_t{1} << s.code_distance) - 1;
    const std::size_t words = std::size_t{1} << s.n_logical;
    std::size_t k = 0;
    unsigned parity = 0;
    for (std::size_t word = 0;; ++word) {
        f(k, parity);
        if (word + 1 == words) break;
        const auto trailing = static_cast<unsigned>(std::countr_one(word));
        const unsigned shift = trailing * s.code_distance;
        k = (k & ~((std::size_t{1} << shift) - 1)) | (block << shift);
        parity ^= (trailing + 1) & 1;
    }
}

[[noreturn]] void refuse_probabilities() {
    fail("probabilities must contain finite non-negative values");
}

}  // namespace

MemoryShape validate_memory_shape(std::uint64_t n_logical, std::uint64_t code_distance,
                                  std::uint64_t target_parity) {
    validation::validate_n(n_logical, "n_logical");
    validation::validate_n(code_distance, "code_distance");
    if (code_distance % 2 == 0) fail("code_distance must be odd, got {}", code_distance);
    if (target_parity >= 2) fail("target_parity must be 0 or 1, got {}", target_parity);
    std::uint64_t n = 0;
    if (__builtin_mul_overflow(n_logical, code_distance, &n))
        fail("n_logical*code_distance overflows usize");
    if (n > max_dense_qubits)
        fail("n_logical*code_distance must be <= {} for dense masks, got {}", max_dense_qubits, n);
    return {static_cast<unsigned>(n_logical), static_cast<unsigned>(code_distance),
            static_cast<unsigned>(target_parity), static_cast<unsigned>(n)};
}

void dla_protected_memory_mask(const MemoryShape& shape, std::span<std::uint8_t> mask) {
    if (mask.size() != (std::size_t{1} << shape.n))
        panic("protected-memory mask does not match its qubit count");
    // Only the 2^n_logical code words can be true.
    std::fill(mask.begin(), mask.end(), std::uint8_t{0});
    for_each_code_word(shape, [&](std::size_t k, unsigned parity) {
        mask[k] = parity == shape.target_parity ? 1 : 0;
    });
}

namespace {

/// The weights of R vectors of dim values each, the rows' sums interleaved
/// so that their independent chains overlap; each row's sums keep their own
/// order. Refuses the lot if any value is NaN, infinite or negative.
template <std::size_t R>
std::array<MemoryWeights, R> weights_of(const std::array<const double*, R>& rows, std::size_t dim,
                                        const MemoryShape& shape) {
    // Three running sums per row over every k ascending. Each parity sum
    // takes x or +0.0 through a bit mask, which leaves it unchanged where k
    // is not its own: the sums start at +0.0 and only non-negative values
    // (or −0.0) are ever added, so they are never −0.0. Indices go in
    // blocks of 64, whose parities are the block's own parity XOR that of
    // the offset. A refused value makes the sums irrelevant.
    constexpr std::uint64_t largest_finite = 0x7FEFFFFFFFFFFFFFull;
    constexpr std::uint64_t negative_zero = 0x8000000000000000ull;
    std::uint64_t same_mask[2][64];
    for (unsigned block_parity = 0; block_parity < 2; ++block_parity)
        for (unsigned i = 0; i < 64; ++i)
            same_mask[block_parity][i] =
                (static_cast<unsigned>(std::popcount(i) & 1) ^ block_parity) == shape.target_parity
                    ? ~std::uint64_t{0}
                    : 0;
    double total[R], parity_sector[R], opposite[R];
    for (std::size_t r = 0; r < R; ++r) total[r] = parity_sector[r] = opposite[r] = 0.0;
    bool bad = false;
    for (std::size_t base = 0; base < dim; base += 64) {
        const std::uint64_t* same = same_mask[std::popcount(base >> 6) & 1];
        const std::size_t len = dim - base < 64 ? dim - base : 64;
        for (std::size_t i = 0; i < len; ++i)
            for (std::size_t r = 0; r < R; ++r) {
                const double x = rows[r][base + i];
                const auto bits = std::bit_cast<std::uint64_t>(x);
                bad |= (bits > largest_finite) & (bits != negative_zero);
                parity_sector[r] = parity_sector[r] + std::bit_cast<double>(bits & same[i]);
                opposite[r] = opposite[r] + std::bit_cast<double>(bits & ~same[i]);
                total[r] = total[r] + x;
            }
    }
    if (bad) refuse_probabilities();
    std::array<MemoryWeights, R> w{};
    for (std::size_t r = 0; r < R; ++r) {
        w[r].parity_sector = parity_sector[r];
        w[r].opposite_parity = opposite[r];
        w[r].total = total[r];
    }
    // The code space in k order: the only indices these two sums read.
    for_each_code_word(shape, [&](std::size_t k, unsigned parity) {
        for (std::size_t r = 0; r < R; ++r) {
            w[r].code_space = w[r].code_space + rows[r][k];
            if (parity == shape.target_parity) w[r].memory = w[r].memory + rows[r][k];
        }
    });
    return w;
}

}  // namespace

MemoryWeights dla_protected_memory_metrics(std::span<const double> p, const MemoryShape& shape) {
    if (p.size() != (std::size_t{1} << shape.n))
        panic("probability vector does not match its qubit count");
    return weights_of<1>({p.data()}, p.size(), shape)[0];
}

void dla_protected_trajectory_metrics(const Strided2<double>& rows, const MemoryShape& shape,
                                      std::span<double> memory, std::span<double> code_space,
                                      std::span<double> parity_sector,
                                      std::span<double> opposite_parity, std::span<double> total) {
    const std::size_t dim = std::size_t{1} << shape.n;
    const std::size_t t_count = rows.rows;
    if (rows.cols != dim || (t_count > 0 && rows.col_stride != sizeof(double)) ||
        memory.size() != t_count || code_space.size() != t_count ||
        parity_sector.size() != t_count || opposite_parity.size() != t_count ||
        total.size() != t_count)
        panic("trajectory buffers do not match its shape");
    // Rows go four at a time, then one at a time; an unaligned row is read
    // through an aligned copy.
    constexpr std::size_t group = 4;
    std::vector<double> aligned[group];
    auto row_at = [&](std::size_t t, std::size_t slot) {
        const char* row = rows.data + static_cast<std::ptrdiff_t>(t) * rows.row_stride;
        if (reinterpret_cast<std::uintptr_t>(row) % alignof(double) == 0)
            return reinterpret_cast<const double*>(row);
        aligned[slot].resize(dim);
        std::memcpy(aligned[slot].data(), row, dim * sizeof(double));
        return static_cast<const double*>(aligned[slot].data());
    };
    auto store = [&](std::size_t t, const MemoryWeights& w) {
        memory[t] = w.memory;
        code_space[t] = w.code_space;
        parity_sector[t] = w.parity_sector;
        opposite_parity[t] = w.opposite_parity;
        total[t] = w.total;
    };
    std::size_t t = 0;
    for (; t + group <= t_count; t += group) {
        std::array<const double*, group> ptrs;
        for (std::size_t r = 0; r < group; ++r) ptrs[r] = row_at(t + r, r);
        const auto w = weights_of<group>(ptrs, dim, shape);
        for (std::size_t r = 0; r < group; ++r) store(t + r, w[r]);
    }
    for (; t < t_count; ++t) store(t, weights_of<1>({row_at(t, 0)}, dim, shape)[0]);
}

}  // namespace oqe::dla

// Protected-memory masks and weights; see protected_memory.hpp.
#include "quantum/protected_memory.hpp"

#include <algorithm>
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

MemoryWeights dla_protected_memory_metrics(std::span<const double> p, const MemoryShape& shape) {
    if (p.size() != (std::size_t{1} << shape.n))
        panic("probability vector does not match its qubit count");
    // Three running sums over every k ascending. Each parity sum takes x
    // or +0.0 through a bit mask, which leaves it unchanged where k is not
    // its own: the sums start at +0.0 and only non-negative values (or
    // −0.0) are ever added, so they are never −0.0. Indices go in blocks of
    // 64, whose parities are the block's own parity XOR that of the offset.
    // A refused value makes the sums irrelevant.
    constexpr std::uint64_t largest_finite = 0x7FEFFFFFFFFFFFFFull;
    constexpr std::uint64_t negative_zero = 0x8000000000000000ull;
    std::uint64_t same_mask[2][64];
    for (unsigned block_parity = 0; block_parity < 2; ++block_parity)
        for (unsigned i = 0; i < 64; ++i)
            same_mask[block_parity][i] =
                (static_cast<unsigned>(__builtin_parity(i)) ^ block_parity) == shape.target_parity
                    ? ~std::uint64_t{0}
                    : 0;
    const double* v = p.data();
    const std::size_t dim = p.size();
    double total = 0.0, parity_sector = 0.0, opposite = 0.0;
    bool bad = false;
    for (std::size_t base = 0; base < dim; base += 64) {
        const std::uint64_t* same = same_mask[__builtin_parityll(base >> 6)];
        const std::size_t len = dim - base < 64 ? dim - base : 64;
        for (std::size_t i = 0; i < len; ++i) {
            const double x = v[base + i];
            const auto bits = std::bit_cast<std::uint64_t>(x);
            bad |= (bits > largest_finite) & (bits != negative_zero);
            parity_sector = parity_sector + std::bit_cast<double>(bits & same[i]);
            opposite = opposite + std::bit_cast<double>(bits & ~same[i]);
            total = total + x;
        }
    }
    if (bad) refuse_probabilities();
    MemoryWeights w;
    w.parity_sector = parity_sector;
    w.opposite_parity = opposite;
    w.total = total;
    // The code space in k order: the only indices these two sums read.
    for_each_code_word(shape, [&](std::size_t k, unsigned parity) {
        w.code_space = w.code_space + v[k];
        if (parity == shape.target_parity) w.memory = w.memory + v[k];
    });
    return w;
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
    std::vector<double> aligned;
    for (std::size_t t = 0; t < t_count; ++t) {
        const char* row = rows.data + static_cast<std::ptrdiff_t>(t) * rows.row_stride;
        std::span<const double> p;
        if (reinterpret_cast<std::uintptr_t>(row) % alignof(double) == 0) {
            p = {reinterpret_cast<const double*>(row), dim};
        } else {
            aligned.resize(dim);
            std::memcpy(aligned.data(), row, dim * sizeof(double));
            p = aligned;
        }
        const MemoryWeights w = dla_protected_memory_metrics(p, shape);
        memory[t] = w.memory;
        code_space[t] = w.code_space;
        parity_sector[t] = w.parity_sector;
        opposite_parity[t] = w.opposite_parity;
        total[t] = w.total;
    }
}

}  // namespace oqe::dla

#include "domain/entropy.hpp"

#include <algorithm>
#include <bit>

#include "core/errors.hpp"
#include "core/sizes.hpp"

namespace oqe::entropy {

namespace {

// Bits are scanned in chunks small enough for 32-bit counters; the inner
// loops have no early exit, so they vectorise.
constexpr std::size_t chunk = 1 << 16;

}  // namespace

void check_bits(std::span<const std::int8_t> bits) {
    for (std::size_t start = 0; start < bits.size(); start += chunk) {
        const std::size_t stop = std::min(bits.size(), start + chunk);
        std::uint8_t bad = 0;
        for (std::size_t k = start; k < stop; ++k) bad |= static_cast<std::uint8_t>(bits[k]) > 1;
        if (bad) fail("{} must contain only 0 and 1", "bits");
    }
}

namespace {

std::int64_t count_ones(std::span<const std::int8_t> bits) noexcept {
    std::int64_t ones = 0;
    for (std::size_t start = 0; start < bits.size(); start += chunk) {
        const std::size_t stop = std::min(bits.size(), start + chunk);
        std::uint32_t c = 0;
        for (std::size_t k = start; k < stop; ++k) c += static_cast<std::uint8_t>(bits[k]);
        ones += c;
    }
    return ones;
}

}  // namespace

std::int64_t monobit_sum(std::span<const std::int8_t> bits) noexcept {
    // Σ (2b - 1) = 2·ones - n, exactly, in int64.
    return 2 * count_ones(bits) - static_cast<std::int64_t>(bits.size());
}

RunsCounts runs_counts(std::span<const std::int8_t> bits) noexcept {
    RunsCounts r;
    if (bits.empty()) return r;
    r.ones = count_ones(bits);
    std::int64_t changes = 0;
    for (std::size_t start = 1; start < bits.size(); start += chunk) {
        const std::size_t stop = std::min(bits.size(), start + chunk);
        std::uint32_t c = 0;
        for (std::size_t k = start; k < stop; ++k) c += bits[k] != bits[k - 1];
        changes += c;
    }
    r.v_obs = changes + 1;
    return r;
}

namespace {

using Word = std::uint64_t;

/// 64 bits of `words` starting at bit `pos`; the array carries one zero
/// word of padding past its last bit.
inline Word bits_at(const std::vector<Word>& words, std::size_t pos) noexcept {
    const std::size_t q = pos >> 6, r = pos & 63;
    Word v = words[q] >> r;
    if (r != 0) v |= words[q + 1] << (64 - r);
    return v;
}

}  // namespace

std::int64_t berlekamp_massey(std::span<const std::int8_t> bits) {
    const std::size_t n = bits.size();
    if (n == 0) return 0;
    const std::size_t words = n / 64 + 2;  // n bits plus a padding word
    // rev bit k is s[n-1-k]: the window s[N], s[N-1], ..., s[N-L] of a
    // discrepancy is then the run of rev bits starting at n-1-N.
    std::vector<Word> rev(result_count(sizeof(Word), words)), c(words), b(words), t(words);
    for (std::size_t k = 0; k < n; ++k) rev[k >> 6] |= Word(bits[n - 1 - k] & 1) << (k & 63);
    c[0] = b[0] = 1;
    std::size_t len = 0;
    std::ptrdiff_t m = -1;
    for (std::size_t N = 0; N < n; ++N) {
        // d = s[N] xor (xor over i = 1..L of C[i] & s[N-i]); C[0] = 1.
        const std::size_t base = n - 1 - N;
        const std::size_t last = len >> 6;
        Word acc = 0;
        for (std::size_t w = 0; w < last; ++w) acc ^= c[w] & bits_at(rev, base + 64 * w);
        const std::size_t tail = len & 63;
        const Word mask = tail == 63 ? ~Word{0} : (Word{2} << tail) - 1;
        acc ^= c[last] & bits_at(rev, base + 64 * last) & mask;
        if ((std::popcount(acc) & 1) == 0) continue;
        t = c;
        // C[N-m+j] ^= B[j] for N-m+j < n; bits at n or beyond are never read.
        const std::size_t shift = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(N) - m);
        const std::size_t ws = shift >> 6, bs = shift & 63;
        for (std::size_t w = words - 1; w >= ws; --w) {
            const std::size_t src = w - ws;
            Word v = b[src] << bs;
            if (bs != 0 && src > 0) v |= b[src - 1] >> (64 - bs);
            c[w] ^= v;
            if (w == 0) break;
        }
        if (2 * len <= N) {
            len = N + 1 - len;
            m = static_cast<std::ptrdiff_t>(N);
            b.swap(t);
        }
    }
    return static_cast<std::int64_t>(len);
}

std::vector<std::int64_t> block_longest_runs(std::span<const std::int8_t> bits,
                                             std::uint64_t block_size) {
    if (block_size == 0) fail("block_size must be positive");
    const std::size_t blocks = bits.size() / block_size;
    std::vector<std::int64_t> out(blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
        std::int64_t run = 0, best = 0;
        for (std::int8_t bit : bits.subspan(i * block_size, block_size)) {
            run = (run + 1) & -static_cast<std::int64_t>(bit);  // a 0 resets the run
            best = run > best ? run : best;
        }
        out[i] = best;
    }
    return out;
}

}  // namespace oqe::entropy

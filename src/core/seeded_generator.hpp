// The module's one source of random numbers: a reproducible stream of 64-bit
// words from a 64-bit seed, identical on every machine.
//
// The stream is the keystream of ChaCha with 12 rounds in its original
// layout (64-bit block counter in words 12-13, 64-bit nonce in words 14-15,
// nonce always 0), keyed by the PCG32 expansion of the seed. Blocks are made
// four at a time into a 64-word buffer; a 64-bit draw takes two words, the
// first as the low half.
//
// Usage (one generator per computation; never share one between threads):
//
//     oqe::SeededGenerator rng(seed);
//     std::uint64_t w = rng.draw_u64();   // next 64-bit word
//     double u = rng.draw_unit();         // (w >> 11) * 2^-53, in [0, 1)
//
// A parallel sampler gives item s its own generator seeded with seed + s
// (wrapping modulo 2^64). The stream is part of the module's interface:
// changing anything here changes every seeded result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace oqe {

/// ChaCha key: eight 32-bit words, word t being key bytes 4t..4t+3 read
/// little-endian.
using ChaChaKey = std::array<std::uint32_t, 8>;

/// One ChaCha block with 12 rounds (6 double rounds) for the given key,
/// 64-bit block counter and 64-bit nonce: output word i is the final working
/// word i plus input word i, modulo 2^32.
void chacha12_block(const ChaChaKey& key, std::uint64_t counter, std::uint64_t nonce,
                    std::uint32_t out[16]) noexcept;

/// The four blocks with counters counter .. counter + 3 (modulo 2^64) and
/// nonce 0, block b in out[16b .. 16b + 15]. Runs on AVX2 where the
/// processor has it, else on SSE2 (x86-64) or scalar code; every path gives
/// the same words.
void chacha12_blocks4(const ChaChaKey& key, std::uint64_t counter, std::uint32_t out[64]) noexcept;

/// Number of independent streams chacha12_block_lanes serves at once.
inline constexpr std::size_t chacha_lanes = 8;

/// Block `counter` (nonce 0) of eight streams with their own keys, word-major:
/// key word t of lane l is keys[8t + l], output word i of lane l goes to
/// out[8i + l]. Lane l's block equals chacha12_block(key of lane l, counter, 0).
void chacha12_block_lanes(const std::uint32_t keys[64], std::uint64_t counter,
                          std::uint32_t out[128]) noexcept;

/// The keys of the generators seeded with first_seed + l (mod 2^64), lane
/// l = 0 .. 7, in the word-major layout of chacha12_block_lanes.
void pcg32_key_expansion_lanes(std::uint64_t first_seed, std::uint32_t keys[64]) noexcept;

/// The individual implementations behind chacha12_blocks4 and
/// chacha12_block_lanes, exposed so that each can be checked against the
/// others on any machine.
namespace chacha_paths {
void scalar(const ChaChaKey& key, std::uint64_t counter, std::uint32_t out[64]) noexcept;
void scalar_lanes(const std::uint32_t keys[64], std::uint64_t counter,
                  std::uint32_t out[128]) noexcept;
#if defined(__x86_64__)
#define OQE_CHACHA_X86 1
/// Four blocks side by side in the four lanes of SSE2 registers.
void sse2(const ChaChaKey& key, std::uint64_t counter, std::uint32_t out[64]) noexcept;
void sse2_lanes(const std::uint32_t keys[64], std::uint64_t counter,
                std::uint32_t out[128]) noexcept;
/// Two blocks per 256-bit register, two register sets in flight. Call only
/// when avx2_available(), like avx2_lanes (eight lanes of 256-bit registers).
void avx2(const ChaChaKey& key, std::uint64_t counter, std::uint32_t out[64]) noexcept;
void avx2_lanes(const std::uint32_t keys[64], std::uint64_t counter,
                std::uint32_t out[128]) noexcept;
bool avx2_available() noexcept;
#endif
}  // namespace chacha_paths

/// The eight key words of the PCG32 seed expansion of seed.
ChaChaKey pcg32_key_expansion(std::uint64_t seed) noexcept;

class SeededGenerator {
public:
    /// Every seed is valid; equal seeds give equal streams.
    explicit SeededGenerator(std::uint64_t seed) noexcept : key_(pcg32_key_expansion(seed)) {}

    /// The next 64-bit word of the stream.
    std::uint64_t draw_u64() noexcept {
        if (position_ + 2 <= buffer_.size()) {
            std::uint64_t lo = buffer_[position_];
            std::uint64_t hi = buffer_[position_ + 1];
            position_ += 2;
            return lo | (hi << 32);
        }
        return draw_u64_refill();
    }

    /// A uniform double in [0, 1): the top 53 bits of one draw, scaled exactly.
    double draw_unit() noexcept {
        return static_cast<double>(draw_u64() >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t draw_u64_refill() noexcept;
    void refill() noexcept;

    ChaChaKey key_;
    std::uint64_t counter_ = 0;
    // Left uninitialised: position 64 means nothing is read before the first
    // refill writes all of it, and zeroing it costs a generator made per
    // sample a noticeable share of its time.
    std::array<std::uint32_t, 64> buffer_;
    std::size_t position_ = 64;  // 64: used up
};

}  // namespace oqe

// ChaCha12 keystream generator keyed by the PCG32 seed expansion.
#include "seeded_generator.hpp"

#include <bit>

namespace oqe {

namespace {

// "expand 32-byte k" as four little-endian words.
constexpr std::uint32_t sigma[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};

inline void quarter_round(std::uint32_t* x, int a, int b, int c, int d) noexcept {
    x[a] += x[b]; x[d] ^= x[a]; x[d] = std::rotl(x[d], 16);
    x[c] += x[d]; x[b] ^= x[c]; x[b] = std::rotl(x[b], 12);
    x[a] += x[b]; x[d] ^= x[a]; x[d] = std::rotl(x[d], 8);
    x[c] += x[d]; x[b] ^= x[c]; x[b] = std::rotl(x[b], 7);
}

}  // namespace

void chacha12_block(const ChaChaKey& key, std::uint64_t counter, std::uint64_t nonce,
                    std::uint32_t out[16]) noexcept {
    std::uint32_t input[16];
    for (int i = 0; i < 4; ++i) input[i] = sigma[i];
    for (int i = 0; i < 8; ++i) input[4 + i] = key[i];
    input[12] = static_cast<std::uint32_t>(counter);
    input[13] = static_cast<std::uint32_t>(counter >> 32);
    input[14] = static_cast<std::uint32_t>(nonce);
    input[15] = static_cast<std::uint32_t>(nonce >> 32);

    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = input[i];
    for (int round = 0; round < 6; ++round) {
        quarter_round(x, 0, 4, 8, 12);  // columns
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15);  // diagonals
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    for (int i = 0; i < 16; ++i) out[i] = x[i] + input[i];
}

ChaChaKey pcg32_key_expansion(std::uint64_t seed) noexcept {
    constexpr std::uint64_t multiplier = 6364136223846793005ull;
    constexpr std::uint64_t increment = 11634580027462260723ull;
    ChaChaKey key;
    std::uint64_t s = seed;
    for (auto& word : key) {
        // The state advances before each output word.
        s = s * multiplier + increment;
        auto x = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
        auto r = static_cast<int>(s >> 59);
        word = std::rotr(x, r);
    }
    return key;
}

void SeededGenerator::refill() noexcept {
    for (std::uint64_t b = 0; b < 4; ++b) chacha12_block(key_, counter_ + b, 0, &buffer_[16 * b]);
    counter_ += 4;
}

std::uint64_t SeededGenerator::draw_u64_refill() noexcept {
    if (position_ >= buffer_.size()) {
        refill();
        position_ = 2;
        return std::uint64_t{buffer_[0]} | (std::uint64_t{buffer_[1]} << 32);
    }
    // One word left (only reachable through odd positions, which 64-bit
    // draws never produce): it is the low half, the next refill the high.
    std::uint64_t lo = buffer_[position_];
    refill();
    position_ = 1;
    return lo | (std::uint64_t{buffer_[0]} << 32);
}

}  // namespace oqe

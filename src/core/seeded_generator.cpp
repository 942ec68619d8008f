// ChaCha12 keystream generator keyed by the PCG32 seed expansion.
#include "core/seeded_generator.hpp"

#include <bit>

#if OQE_CHACHA_X86
#include <immintrin.h>
#endif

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

namespace chacha_paths {

void scalar(const ChaChaKey& key, std::uint64_t counter, std::uint32_t out[64]) noexcept {
    for (std::uint64_t b = 0; b < 4; ++b) chacha12_block(key, counter + b, 0, out + 16 * b);
}

void scalar_lanes(const std::uint32_t keys[64], std::uint64_t counter,
                  std::uint32_t out[128]) noexcept {
    for (std::size_t l = 0; l < chacha_lanes; ++l) {
        ChaChaKey key;
        for (std::size_t t = 0; t < 8; ++t) key[t] = keys[8 * t + l];
        std::uint32_t block[16];
        chacha12_block(key, counter, 0, block);
        for (std::size_t i = 0; i < 16; ++i) out[8 * i + l] = block[i];
    }
}

#if OQE_CHACHA_X86

namespace {

// SSE2 has no rotate: a rotation by 16 swaps the 16-bit halves of each word,
// the others are two shifts and an or.
inline __m128i rotl16_sse2(__m128i v) noexcept {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
}

template <int R>
inline __m128i rotl_sse2(__m128i v) noexcept {
    return _mm_or_si128(_mm_slli_epi32(v, R), _mm_srli_epi32(v, 32 - R));
}

inline void quarter_round_sse2(__m128i& a, __m128i& b, __m128i& c, __m128i& d) noexcept {
    a = _mm_add_epi32(a, b); d = rotl16_sse2(_mm_xor_si128(d, a));
    c = _mm_add_epi32(c, d); b = rotl_sse2<12>(_mm_xor_si128(b, c));
    a = _mm_add_epi32(a, b); d = rotl_sse2<8>(_mm_xor_si128(d, a));
    c = _mm_add_epi32(c, d); b = rotl_sse2<7>(_mm_xor_si128(b, c));
}

// The twelve rounds on four blocks held word-major (register i = word i of
// each lane's block).
inline void rounds_sse2(__m128i x[16]) noexcept {
    for (int round = 0; round < 6; ++round) {
        quarter_round_sse2(x[0], x[4], x[8], x[12]);  // columns
        quarter_round_sse2(x[1], x[5], x[9], x[13]);
        quarter_round_sse2(x[2], x[6], x[10], x[14]);
        quarter_round_sse2(x[3], x[7], x[11], x[15]);
        quarter_round_sse2(x[0], x[5], x[10], x[15]);  // diagonals
        quarter_round_sse2(x[1], x[6], x[11], x[12]);
        quarter_round_sse2(x[2], x[7], x[8], x[13]);
        quarter_round_sse2(x[3], x[4], x[9], x[14]);
    }
}

}  // namespace

void sse2(const ChaChaKey& key, std::uint64_t counter, std::uint32_t out[64]) noexcept {
    // Register i holds word i of the four blocks, block b in lane b. The
    // counters are formed in 64 bits so that the carry into word 13 and the
    // wrap at 2^64 are those of the scalar block.
    __m128i input[16];
    for (int i = 0; i < 4; ++i) input[i] = _mm_set1_epi32(static_cast<int>(sigma[i]));
    for (int i = 0; i < 8; ++i) input[4 + i] = _mm_set1_epi32(static_cast<int>(key[i]));
    const std::uint64_t c0 = counter, c1 = counter + 1, c2 = counter + 2, c3 = counter + 3;
    input[12] = _mm_set_epi32(static_cast<int>(static_cast<std::uint32_t>(c3)),
                              static_cast<int>(static_cast<std::uint32_t>(c2)),
                              static_cast<int>(static_cast<std::uint32_t>(c1)),
                              static_cast<int>(static_cast<std::uint32_t>(c0)));
    input[13] = _mm_set_epi32(static_cast<int>(static_cast<std::uint32_t>(c3 >> 32)),
                              static_cast<int>(static_cast<std::uint32_t>(c2 >> 32)),
                              static_cast<int>(static_cast<std::uint32_t>(c1 >> 32)),
                              static_cast<int>(static_cast<std::uint32_t>(c0 >> 32)));
    input[14] = _mm_setzero_si128();
    input[15] = _mm_setzero_si128();

    __m128i x[16];
    for (int i = 0; i < 16; ++i) x[i] = input[i];
    rounds_sse2(x);
    // Transpose each group of four words back into block order.
    for (int g = 0; g < 4; ++g) {
        const __m128i w0 = _mm_add_epi32(x[4 * g], input[4 * g]);
        const __m128i w1 = _mm_add_epi32(x[4 * g + 1], input[4 * g + 1]);
        const __m128i w2 = _mm_add_epi32(x[4 * g + 2], input[4 * g + 2]);
        const __m128i w3 = _mm_add_epi32(x[4 * g + 3], input[4 * g + 3]);
        const __m128i t0 = _mm_unpacklo_epi32(w0, w1);  // lanes 0, 1
        const __m128i t1 = _mm_unpacklo_epi32(w2, w3);
        const __m128i t2 = _mm_unpackhi_epi32(w0, w1);  // lanes 2, 3
        const __m128i t3 = _mm_unpackhi_epi32(w2, w3);
        auto* dst = reinterpret_cast<__m128i*>(out + 4 * g);
        _mm_storeu_si128(dst, _mm_unpacklo_epi64(t0, t1));       // block 0
        _mm_storeu_si128(dst + 4, _mm_unpackhi_epi64(t0, t1));   // block 1
        _mm_storeu_si128(dst + 8, _mm_unpacklo_epi64(t2, t3));   // block 2
        _mm_storeu_si128(dst + 12, _mm_unpackhi_epi64(t2, t3));  // block 3
    }
}

void sse2_lanes(const std::uint32_t keys[64], std::uint64_t counter,
                std::uint32_t out[128]) noexcept {
    // Lanes 0-3, then lanes 4-7; the layout needs no transpose.
    for (int half = 0; half < 2; ++half) {
        __m128i input[16];
        for (int i = 0; i < 4; ++i) input[i] = _mm_set1_epi32(static_cast<int>(sigma[i]));
        for (int t = 0; t < 8; ++t)
            input[4 + t] =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 8 * t + 4 * half));
        input[12] = _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter)));
        input[13] = _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter >> 32)));
        input[14] = _mm_setzero_si128();
        input[15] = _mm_setzero_si128();
        __m128i x[16];
        for (int i = 0; i < 16; ++i) x[i] = input[i];
        rounds_sse2(x);
        for (int i = 0; i < 16; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i + 4 * half),
                             _mm_add_epi32(x[i], input[i]));
    }
}

namespace {

#define OQE_AVX2 __attribute__((target("avx2")))

// Rotations by 16 and 8 move whole bytes: one byte shuffle each.
OQE_AVX2 inline __m256i rotl16_avx2(__m256i v) noexcept {
    const __m256i m = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                       2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    return _mm256_shuffle_epi8(v, m);
}

OQE_AVX2 inline __m256i rotl8_avx2(__m256i v) noexcept {
    const __m256i m = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                       3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
    return _mm256_shuffle_epi8(v, m);
}

template <int R>
OQE_AVX2 inline __m256i rotl_avx2(__m256i v) noexcept {
    return _mm256_or_si256(_mm256_slli_epi32(v, R), _mm256_srli_epi32(v, 32 - R));
}

// The quarter-round on every 32-bit lane: on rows of two blocks it runs the
// four columns (or, with the rows rotated, the four diagonals) at once; on
// word-major registers it runs one quarter-round of eight blocks.
OQE_AVX2 inline void quarter_round_avx2(__m256i& a, __m256i& b, __m256i& c, __m256i& d) noexcept {
    a = _mm256_add_epi32(a, b); d = rotl16_avx2(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d); b = rotl_avx2<12>(_mm256_xor_si256(b, c));
    a = _mm256_add_epi32(a, b); d = rotl8_avx2(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d); b = rotl_avx2<7>(_mm256_xor_si256(b, c));
}

// Rotating row 0 right by one word, row 2 left by one and row 3 by two lines
// the diagonals up as columns (diagonal (0, 5, 10, 15) in lane 1), and the
// inverse rotations restore the layout. Row 1 stays put: it is the last row
// a half-round finishes, so its result feeds the next half-round without a
// shuffle on the critical path.
OQE_AVX2 inline void diagonalise_avx2(__m256i& a, __m256i& c, __m256i& d) noexcept {
    a = _mm256_shuffle_epi32(a, _MM_SHUFFLE(2, 1, 0, 3));
    c = _mm256_shuffle_epi32(c, _MM_SHUFFLE(0, 3, 2, 1));
    d = _mm256_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
}

OQE_AVX2 inline void undiagonalise_avx2(__m256i& a, __m256i& c, __m256i& d) noexcept {
    a = _mm256_shuffle_epi32(a, _MM_SHUFFLE(0, 3, 2, 1));
    c = _mm256_shuffle_epi32(c, _MM_SHUFFLE(2, 1, 0, 3));
    d = _mm256_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
}

OQE_AVX2 inline __m256i counter_row_avx2(std::uint64_t lo_block, std::uint64_t hi_block) noexcept {
    return _mm256_setr_epi32(static_cast<int>(static_cast<std::uint32_t>(lo_block)),
                             static_cast<int>(static_cast<std::uint32_t>(lo_block >> 32)), 0, 0,
                             static_cast<int>(static_cast<std::uint32_t>(hi_block)),
                             static_cast<int>(static_cast<std::uint32_t>(hi_block >> 32)), 0, 0);
}

OQE_AVX2 inline void store_pair_avx2(std::uint32_t* out, __m256i a, __m256i b, __m256i c,
                                     __m256i d) noexcept {
    // The low halves form the first block of the pair, the high halves the second.
    auto* dst = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(dst, _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(dst + 1, _mm256_permute2x128_si256(c, d, 0x20));
    _mm256_storeu_si256(dst + 2, _mm256_permute2x128_si256(a, b, 0x31));
    _mm256_storeu_si256(dst + 3, _mm256_permute2x128_si256(c, d, 0x31));
}

}  // namespace

// Each register holds one row (four words) of the 4x4 state for two blocks,
// one per 128-bit half; blocks 0, 1 and blocks 2, 3 run interleaved so that
// the two dependency chains overlap.
OQE_AVX2 void avx2(const ChaChaKey& key, std::uint64_t counter, std::uint32_t out[64]) noexcept {
    const __m256i row0 = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(sigma)));
    const __m256i row1 = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data())));
    const __m256i row2 = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data() + 4)));
    const __m256i row3_01 = counter_row_avx2(counter, counter + 1);
    const __m256i row3_23 = counter_row_avx2(counter + 2, counter + 3);

    __m256i a0 = row0, b0 = row1, c0 = row2, d0 = row3_01;
    __m256i a1 = row0, b1 = row1, c1 = row2, d1 = row3_23;
    for (int round = 0; round < 6; ++round) {
        quarter_round_avx2(a0, b0, c0, d0);
        quarter_round_avx2(a1, b1, c1, d1);
        diagonalise_avx2(a0, c0, d0);
        diagonalise_avx2(a1, c1, d1);
        quarter_round_avx2(a0, b0, c0, d0);
        quarter_round_avx2(a1, b1, c1, d1);
        undiagonalise_avx2(a0, c0, d0);
        undiagonalise_avx2(a1, c1, d1);
    }
    store_pair_avx2(out, _mm256_add_epi32(a0, row0), _mm256_add_epi32(b0, row1),
                    _mm256_add_epi32(c0, row2), _mm256_add_epi32(d0, row3_01));
    store_pair_avx2(out + 32, _mm256_add_epi32(a1, row0), _mm256_add_epi32(b1, row1),
                    _mm256_add_epi32(c1, row2), _mm256_add_epi32(d1, row3_23));
}

// Register i holds word i of the eight lanes' blocks.
OQE_AVX2 void avx2_lanes(const std::uint32_t keys[64], std::uint64_t counter,
                         std::uint32_t out[128]) noexcept {
    __m256i x[16];
    for (int i = 0; i < 4; ++i) x[i] = _mm256_set1_epi32(static_cast<int>(sigma[i]));
    for (int t = 0; t < 8; ++t)
        x[4 + t] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + 8 * t));
    x[12] = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter)));
    x[13] = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter >> 32)));
    x[14] = _mm256_setzero_si256();
    x[15] = _mm256_setzero_si256();
    for (int round = 0; round < 6; ++round) {
        quarter_round_avx2(x[0], x[4], x[8], x[12]);  // columns
        quarter_round_avx2(x[1], x[5], x[9], x[13]);
        quarter_round_avx2(x[2], x[6], x[10], x[14]);
        quarter_round_avx2(x[3], x[7], x[11], x[15]);
        quarter_round_avx2(x[0], x[5], x[10], x[15]);  // diagonals
        quarter_round_avx2(x[1], x[6], x[11], x[12]);
        quarter_round_avx2(x[2], x[7], x[8], x[13]);
        quarter_round_avx2(x[3], x[4], x[9], x[14]);
    }
    // The input words are formed again rather than kept alive through the
    // rounds, which would need more registers than there are.
    auto* dst = reinterpret_cast<__m256i*>(out);
    for (int i = 0; i < 4; ++i) {
        const __m256i in = _mm256_set1_epi32(static_cast<int>(sigma[i]));
        _mm256_storeu_si256(dst + i, _mm256_add_epi32(x[i], in));
    }
    for (int t = 0; t < 8; ++t) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + 8 * t));
        _mm256_storeu_si256(dst + 4 + t, _mm256_add_epi32(x[4 + t], in));
    }
    const __m256i lo = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter)));
    const __m256i hi =
        _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter >> 32)));
    _mm256_storeu_si256(dst + 12, _mm256_add_epi32(x[12], lo));
    _mm256_storeu_si256(dst + 13, _mm256_add_epi32(x[13], hi));
    _mm256_storeu_si256(dst + 14, x[14]);
    _mm256_storeu_si256(dst + 15, x[15]);
}

#undef OQE_AVX2

bool avx2_available() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif  // OQE_CHACHA_X86

}  // namespace chacha_paths

namespace {

using Blocks4 = void (*)(const ChaChaKey&, std::uint64_t, std::uint32_t*) noexcept;

Blocks4 select_blocks4() noexcept {
#if OQE_CHACHA_X86
    return chacha_paths::avx2_available() ? chacha_paths::avx2 : chacha_paths::sse2;
#else
    return chacha_paths::scalar;
#endif
}

}  // namespace

void chacha12_blocks4(const ChaChaKey& key, std::uint64_t counter, std::uint32_t out[64]) noexcept {
    static const Blocks4 blocks4 = select_blocks4();
    blocks4(key, counter, out);
}

namespace {

using BlockLanes = void (*)(const std::uint32_t*, std::uint64_t, std::uint32_t*) noexcept;

BlockLanes select_block_lanes() noexcept {
#if OQE_CHACHA_X86
    return chacha_paths::avx2_available() ? chacha_paths::avx2_lanes : chacha_paths::sse2_lanes;
#else
    return chacha_paths::scalar_lanes;
#endif
}

}  // namespace

void chacha12_block_lanes(const std::uint32_t keys[64], std::uint64_t counter,
                          std::uint32_t out[128]) noexcept {
    static const BlockLanes block_lanes = select_block_lanes();
    block_lanes(keys, counter, out);
}

namespace {

// PCG32 state after t + 1 steps is A_t·seed + C_t (mod 2^64); with the
// coefficients precomputed the eight states are independent of one another
// instead of a chain of eight dependent multiplications.
struct PcgJump {
    std::uint64_t mul[8];
    std::uint64_t add[8];
};

constexpr PcgJump pcg_jumps() {
    constexpr std::uint64_t multiplier = 6364136223846793005ull;
    constexpr std::uint64_t increment = 11634580027462260723ull;
    PcgJump j{};
    std::uint64_t a = 1, c = 0;
    for (int t = 0; t < 8; ++t) {
        a = a * multiplier;
        c = c * multiplier + increment;
        j.mul[t] = a;
        j.add[t] = c;
    }
    return j;
}

constexpr PcgJump pcg_jump = pcg_jumps();

}  // namespace

ChaChaKey pcg32_key_expansion(std::uint64_t seed) noexcept {
    // The state advances before each output word.
    ChaChaKey key;
    for (int t = 0; t < 8; ++t) {
        const std::uint64_t s = pcg_jump.mul[t] * seed + pcg_jump.add[t];
        auto x = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
        auto r = static_cast<int>(s >> 59);
        key[t] = std::rotr(x, r);
    }
    return key;
}

void pcg32_key_expansion_lanes(std::uint64_t first_seed, std::uint32_t keys[64]) noexcept {
    for (std::size_t l = 0; l < chacha_lanes; ++l) {
        const ChaChaKey key = pcg32_key_expansion(first_seed + l);
        for (std::size_t t = 0; t < 8; ++t) keys[8 * t + l] = key[t];
    }
}

void SeededGenerator::refill() noexcept {
    chacha12_blocks4(key_, counter_, buffer_.data());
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

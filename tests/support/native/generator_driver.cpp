// Prints the seeded generator's building blocks and draws for the tests.
//   key SEED                    eight key words (hex)
//   block KEYHEX COUNTER NONCE  one ChaCha12 block, sixteen words (hex)
//   draws SEED COUNT            COUNT draw_u64 values (decimal)
//   units SEED COUNT            COUNT draw_unit values (C99 hex floats)
//   paths                       the implementations this machine runs (the same
//                               names for the four-block and eight-stream functions)
//   blocks4 PATH KEYHEX COUNTER four blocks from one implementation, 64 words (hex)
//   lanes PATH SEED BLOCKS      the eight-stream block function from one implementation
//                               for seeds SEED + l: per lane, the 8 * BLOCKS draws
//                               its blocks 0 .. BLOCKS - 1 make (decimal)
//   compare COUNT               COUNT pseudo-random keys and counters (many near
//                               the 2^32 and 2^64 carries) through every
//                               implementation, and COUNT / 16 + 1 seeds through
//                               every eight-stream implementation against eight
//                               SeededGenerators;
//                               prints the mismatches, then "checked N"
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/seeded_generator.hpp"

namespace {

using Blocks4 = void (*)(const oqe::ChaChaKey&, std::uint64_t, std::uint32_t*) noexcept;

struct Path {
    const char* name;
    Blocks4 fn;
};

// Every implementation this build has and this processor can run, plus the
// dispatching entry point.
int available_paths(Path* paths) {
    int n = 0;
    paths[n++] = {"scalar", oqe::chacha_paths::scalar};
    paths[n++] = {"dispatch", oqe::chacha12_blocks4};
#ifdef OQE_CHACHA_X86
    paths[n++] = {"sse2", oqe::chacha_paths::sse2};
    if (oqe::chacha_paths::avx2_available()) paths[n++] = {"avx2", oqe::chacha_paths::avx2};
#endif
    return n;
}

using BlockLanes = void (*)(const std::uint32_t*, std::uint64_t, std::uint32_t*) noexcept;

struct LanePath {
    const char* name;
    BlockLanes fn;
};

int available_lane_paths(LanePath* paths) {
    int n = 0;
    paths[n++] = {"scalar", oqe::chacha_paths::scalar_lanes};
    paths[n++] = {"dispatch", oqe::chacha12_block_lanes};
#ifdef OQE_CHACHA_X86
    paths[n++] = {"sse2", oqe::chacha_paths::sse2_lanes};
    if (oqe::chacha_paths::avx2_available()) paths[n++] = {"avx2", oqe::chacha_paths::avx2_lanes};
#endif
    return n;
}

// Draw j of block b of lane l, as a SeededGenerator returns it.
std::uint64_t lane_draw(const std::uint32_t* words, int j, int l) {
    return std::uint64_t{words[8 * (2 * j) + l]} |
           (std::uint64_t{words[8 * (2 * j + 1) + l]} << 32);
}

bool parse_key(const char* hex, oqe::ChaChaKey& key) {
    key = {};
    if (std::strlen(hex) != 64) return false;
    for (int i = 0; i < 32; ++i) {
        char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
        key[i / 4] |= static_cast<std::uint32_t>(std::strtoul(byte, nullptr, 16)) << (8 * (i % 4));
    }
    return true;
}

// splitmix64: the test's own source of keys and counters.
std::uint64_t next(std::uint64_t& s) {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int compare(unsigned long count) {
    Path paths[4];
    const int n = available_paths(paths);
    LanePath lanes[4];
    const int n_lanes = available_lane_paths(lanes);
    std::uint64_t s = 2024;
    unsigned long bad = 0;
    for (unsigned long i = 0; i < count; ++i) {
        oqe::ChaChaKey key;
        for (auto& w : key) w = static_cast<std::uint32_t>(next(s));
        std::uint64_t counter = next(s);
        // Put most counters within 4 of a carry out of word 12 or of the
        // 64-bit wrap, the rest anywhere.
        const auto near = static_cast<std::uint64_t>(next(s) % 8);
        switch (i % 4) {
            case 0: counter = (counter & ~0xFFFFFFFFull) | (0xFFFFFFFFull - near + 4); break;
            case 1: counter = ~std::uint64_t{0} - near + 4; break;
            case 2: counter = (counter >> 40) * 4; break;  // a generator's own counters
            default: break;
        }
        // The eight-stream implementations on the same counter, each lane
        // with a key of its own, against the single block.
        std::uint32_t lane_keys[64];
        for (auto& w : lane_keys) w = static_cast<std::uint32_t>(next(s));
        for (int p = 0; p < n_lanes; ++p) {
            std::uint32_t words[128];
            std::memset(words, 0xA5, sizeof words);
            lanes[p].fn(lane_keys, counter, words);
            for (int l = 0; l < 8; ++l) {
                oqe::ChaChaKey lane_key;
                for (int t = 0; t < 8; ++t) lane_key[t] = lane_keys[8 * t + l];
                std::uint32_t block[16];
                oqe::chacha12_block(lane_key, counter, 0, block);
                for (int w = 0; w < 16; ++w)
                    if (words[8 * w + l] != block[w]) {
                        ++bad;
                        std::printf("mismatch lanes %s counter %" PRIu64 "\n", lanes[p].name,
                                    counter);
                        break;
                    }
            }
        }
        std::uint32_t want[64], got[64];
        paths[0].fn(key, counter, want);
        for (int p = 1; p < n; ++p) {
            std::memset(got, 0xA5, sizeof got);
            paths[p].fn(key, counter, got);
            if (std::memcmp(want, got, sizeof want) != 0) {
                ++bad;
                std::printf("mismatch %s counter %" PRIu64 "\n", paths[p].name, counter);
            }
        }
    }
    // The eight-stream blocks against eight generators, over the first
    // two refills (blocks 0 .. 7), seeds anywhere or next to the wrap.
    for (unsigned long i = 0; i < count / 16 + 1; ++i) {
        std::uint64_t seed = next(s);
        if (i % 2 == 0) seed = ~std::uint64_t{0} - next(s) % 8;
        std::uint32_t keys[64];
        oqe::pcg32_key_expansion_lanes(seed, keys);
        for (int l = 0; l < 8; ++l) {
            const auto key = oqe::pcg32_key_expansion(seed + static_cast<std::uint64_t>(l));
            for (int t = 0; t < 8; ++t)
                if (keys[8 * t + l] != key[t]) {
                    ++bad;
                    std::printf("mismatch key lanes seed %" PRIu64 "\n", seed);
                }
        }
        for (int p = 0; p < n_lanes; ++p) {
            oqe::SeededGenerator gens[8] = {
                oqe::SeededGenerator(seed), oqe::SeededGenerator(seed + 1),
                oqe::SeededGenerator(seed + 2), oqe::SeededGenerator(seed + 3),
                oqe::SeededGenerator(seed + 4), oqe::SeededGenerator(seed + 5),
                oqe::SeededGenerator(seed + 6), oqe::SeededGenerator(seed + 7)};
            for (std::uint64_t b = 0; b < 8; ++b) {
                std::uint32_t words[128];
                std::memset(words, 0xA5, sizeof words);
                lanes[p].fn(keys, b, words);
                for (int j = 0; j < 8; ++j)
                    for (int l = 0; l < 8; ++l)
                        if (lane_draw(words, j, l) != gens[l].draw_u64()) {
                            ++bad;
                            std::printf("mismatch lanes %s seed %" PRIu64 "\n", lanes[p].name,
                                        seed);
                        }
            }
        }
    }
    std::printf("checked %lu\n", count);
    return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* cmd = argv[1];
    if (std::strcmp(cmd, "key") == 0 && argc == 3) {
        auto key = oqe::pcg32_key_expansion(std::strtoull(argv[2], nullptr, 10));
        for (auto w : key) std::printf("%08" PRIx32 "\n", w);
    } else if (std::strcmp(cmd, "block") == 0 && argc == 5) {
        oqe::ChaChaKey key{};
        if (std::strlen(argv[2]) != 64) return 2;
        for (int i = 0; i < 32; ++i) {
            char byte[3] = {argv[2][2 * i], argv[2][2 * i + 1], 0};
            key[i / 4] |= static_cast<std::uint32_t>(std::strtoul(byte, nullptr, 16)) << (8 * (i % 4));
        }
        std::uint32_t out[16];
        oqe::chacha12_block(key, std::strtoull(argv[3], nullptr, 10),
                            std::strtoull(argv[4], nullptr, 10), out);
        for (auto w : out) std::printf("%08" PRIx32 "\n", w);
    } else if (std::strcmp(cmd, "draws") == 0 && argc == 4) {
        oqe::SeededGenerator g(std::strtoull(argv[2], nullptr, 10));
        for (unsigned long i = 0, n = std::strtoul(argv[3], nullptr, 10); i < n; ++i)
            std::printf("%" PRIu64 "\n", g.draw_u64());
    } else if (std::strcmp(cmd, "units") == 0 && argc == 4) {
        oqe::SeededGenerator g(std::strtoull(argv[2], nullptr, 10));
        for (unsigned long i = 0, n = std::strtoul(argv[3], nullptr, 10); i < n; ++i)
            std::printf("%a\n", g.draw_unit());
    } else if (std::strcmp(cmd, "paths") == 0) {
        Path paths[4];
        for (int p = 0, n = available_paths(paths); p < n; ++p) std::printf("%s\n", paths[p].name);
    } else if (std::strcmp(cmd, "blocks4") == 0 && argc == 5) {
        Path paths[4];
        const int n = available_paths(paths);
        int p = 0;
        while (p < n && std::strcmp(paths[p].name, argv[2]) != 0) ++p;
        oqe::ChaChaKey key;
        if (p == n || !parse_key(argv[3], key)) return 2;
        std::uint32_t out[64];
        paths[p].fn(key, std::strtoull(argv[4], nullptr, 10), out);
        for (auto w : out) std::printf("%08" PRIx32 "\n", w);
    } else if (std::strcmp(cmd, "lanes") == 0 && argc == 5) {
        LanePath paths[4];
        const int n = available_lane_paths(paths);
        int p = 0;
        while (p < n && std::strcmp(paths[p].name, argv[2]) != 0) ++p;
        if (p == n) return 2;
        std::uint32_t keys[64];
        oqe::pcg32_key_expansion_lanes(std::strtoull(argv[3], nullptr, 10), keys);
        const unsigned long blocks = std::strtoul(argv[4], nullptr, 10);
        for (int l = 0; l < 8; ++l) {
            for (unsigned long b = 0; b < blocks; ++b) {
                std::uint32_t words[128];
                paths[p].fn(keys, b, words);
                for (int j = 0; j < 8; ++j) std::printf("%" PRIu64 "\n", lane_draw(words, j, l));
            }
        }
    } else if (std::strcmp(cmd, "compare") == 0 && argc == 3) {
        return compare(std::strtoul(argv[2], nullptr, 10));
    } else {
        return 2;
    }
    return 0;
}

// Prints the seeded generator's building blocks and draws for the tests.
//   key SEED                    eight key words (hex)
//   block KEYHEX COUNTER NONCE  one ChaCha12 block, sixteen words (hex)
//   draws SEED COUNT            COUNT draw_u64 values (decimal)
//   units SEED COUNT            COUNT draw_unit values (C99 hex floats)
//   paths                       the four-block implementations this machine runs
//   blocks4 PATH KEYHEX COUNTER four blocks from one implementation, 64 words (hex)
//   compare COUNT               COUNT pseudo-random keys and counters (many near
//                               the 2^32 and 2^64 carries) through every
//                               implementation; prints the mismatches, then "checked N"
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "seeded_generator.hpp"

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
    } else if (std::strcmp(cmd, "compare") == 0 && argc == 3) {
        return compare(std::strtoul(argv[2], nullptr, 10));
    } else {
        return 2;
    }
    return 0;
}

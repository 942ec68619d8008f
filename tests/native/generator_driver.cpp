// Prints the seeded generator's building blocks and draws for the tests.
//   key SEED                    eight key words (hex)
//   block KEYHEX COUNTER NONCE  one ChaCha12 block, sixteen words (hex)
//   draws SEED COUNT            COUNT draw_u64 values (decimal)
//   units SEED COUNT            COUNT draw_unit values (C99 hex floats)
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "seeded_generator.hpp"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const char* cmd = argv[1];
    if (std::strcmp(cmd, "key") == 0) {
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
    } else {
        return 2;
    }
    return 0;
}

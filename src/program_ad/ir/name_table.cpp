// The per-process key of the name hash.
#include "program_ad/ir/name_table.hpp"

#include <chrono>
#include <random>
#include <sys/random.h>

namespace oqe::program_ad::detail {

namespace {

HashKey draw_key() noexcept {
    HashKey key{0, 0};
    // Never blocks: early in boot, before the pool is ready, the fallbacks
    // still give a key that differs between processes.
    if (getrandom(&key, sizeof key, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key)) return key;
    try {
        std::random_device device;
        key.k0 = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        key.k1 = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        return key;
    } catch (...) {
    }
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k0 = now ^ reinterpret_cast<std::uintptr_t>(&key);
    key.k1 = now * 0x9E3779B97F4A7C15ull;
    return key;
}

}  // namespace

const HashKey name_hash_key = draw_key();

}  // namespace oqe::program_ad::detail

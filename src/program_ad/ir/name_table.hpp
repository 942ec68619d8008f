// The one name table of Program AD: every map from a document's names (value
// names, targets, branch labels) to what a replay keeps about them.
//
// Names come from the caller's document, so they are hashed with a keyed
// hash (SipHash-1-3) under a random key drawn once per process, as CPython
// hashes str: a document cannot pick names that collide in another process,
// and a table stays linear in the number of names it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace oqe::program_ad {

/// Byte equality of two ranges of `n` bytes, inline for the short texts
/// (names, labels, literals) that the reader and the replays compare.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) {
        std::uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n >= 4) {
        std::uint32_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 4);
        std::memcpy(&b0, b, 4);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&b1, b + n - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    for (std::size_t k = 0; k < n; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

namespace detail {

struct HashKey {
    std::uint64_t k0, k1;
};

/// Drawn from the operating system's random source when the module loads.
extern const HashKey name_hash_key;

[[gnu::always_inline]] inline std::uint64_t rotl(std::uint64_t x, int b) noexcept {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    [[gnu::always_inline]] void round() noexcept {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    [[gnu::always_inline]] void compress(std::uint64_t m) noexcept {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

}  // namespace detail

/// SipHash-1-3 of `bytes` under the per-process key.
[[gnu::always_inline]] inline std::uint64_t name_hash(std::string_view bytes) noexcept {
    const detail::HashKey& key = detail::name_hash_key;
    detail::SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
                       key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    const std::uint64_t length_byte = static_cast<std::uint64_t>(n) << 56;
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t m;
        std::memcpy(&m, p, 8);  // little-endian hosts only
        s.compress(m);
    }
    std::uint64_t last = length_byte;
    for (std::size_t k = 0; k < n; ++k) last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[k])) << (8 * k);
    s.compress(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

/// The keyed hash for integer keys taken from a document (region indices).
struct IndexHash {
    std::size_t operator()(std::uint64_t v) const noexcept {
        char bytes[8];
        std::memcpy(bytes, &v, 8);
        return static_cast<std::size_t>(name_hash(std::string_view(bytes, 8)));
    }
};

/// Open addressing over names that the caller owns (keys are views and must
/// outlive the table). The probe array holds 8-byte slots (the high half of
/// the hash and an entry number) so that it stays in cache; entries are kept
/// in insertion order. A table reserved for n names moves no entry while it
/// holds at most n; beyond that it grows and entries may move.
template <class V>
class NameTable {
public:
    struct Entry {
        std::string_view name;
        V value;
    };

    NameTable() { reserve(0); }
    explicit NameTable(std::size_t expected_names) { reserve(expected_names); }
    NameTable(NameTable&&) noexcept = default;
    NameTable& operator=(NameTable&&) noexcept = default;
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    void reserve(std::size_t names) {
        if (names >= max_entries) throw std::bad_alloc();  // entry numbers are 32-bit
        entries_.reserve(names);
        hashes_.reserve(names);
        std::size_t capacity = slots_.empty() ? 16 : slots_.size();
        while (capacity - capacity / 4 < names) capacity *= 2;  // load at most 3/4
        if (capacity != slots_.size()) rebuild(capacity);
    }

    std::size_t size() const noexcept { return entries_.size(); }
    const std::vector<Entry>& entries() const noexcept { return entries_; }

    Entry* find_entry(std::string_view name) noexcept {
        const std::uint64_t slot = *probe(name, name_hash(name));
        return slot == 0 ? nullptr : &entries_[(slot & low_half) - 1];
    }
    const Entry* find_entry(std::string_view name) const noexcept {
        return const_cast<NameTable*>(this)->find_entry(name);
    }
    V* find(std::string_view name) noexcept {
        Entry* e = find_entry(name);
        return e == nullptr ? nullptr : &e->value;
    }
    const V* find(std::string_view name) const noexcept {
        const Entry* e = find_entry(name);
        return e == nullptr ? nullptr : &e->value;
    }
    bool contains(std::string_view name) const noexcept { return find_entry(name) != nullptr; }

    /// The entry of `name`, made from `args` when there is none; the flag is
    /// true when it was made.
    template <class... Args>
    std::pair<Entry*, bool> try_emplace(std::string_view name, Args&&... args) {
        const std::uint64_t h = name_hash(name);
        std::uint64_t* slot = probe(name, h);
        if (*slot != 0) return {&entries_[(*slot & low_half) - 1], false};
        if (entries_.size() + 1 > slots_.size() - slots_.size() / 4) {
            reserve(entries_.size() + 1);
            slot = probe(name, h);
        }
        entries_.push_back(Entry{name, V(std::forward<Args>(args)...)});
        hashes_.push_back(h);
        *slot = (h & ~low_half) | static_cast<std::uint64_t>(entries_.size());
        return {&entries_.back(), true};
    }

    /// Stores `value` under `name`, replacing what it held.
    V& insert_or_assign(std::string_view name, V value) {
        auto [entry, made] = try_emplace(name, std::move(value));
        if (!made) entry->value = std::move(value);
        return entry->value;
    }

private:
    static constexpr std::uint64_t low_half = 0xFFFFFFFFull;
    static constexpr std::size_t max_entries = 0xFFFFFFFFu;

    std::uint64_t* probe(std::string_view name, std::uint64_t h) noexcept {
        const std::uint64_t tag = h & ~low_half;
        std::uint64_t* slots = slots_.data();
        for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
            const std::uint64_t s = slots[i];
            if (s == 0) return &slots[i];
            if ((s & ~low_half) == tag) {
                const std::string_view held = entries_[(s & low_half) - 1].name;
                if (held.size() == name.size() && same_bytes(held.data(), name.data(), name.size()))
                    return &slots[i];
            }
        }
    }

    void rebuild(std::size_t capacity) {
        slots_.assign(capacity, 0);
        mask_ = capacity - 1;
        for (std::size_t k = 0; k < hashes_.size(); ++k) {
            const std::uint64_t h = hashes_[k];
            std::size_t i = static_cast<std::size_t>(h) & mask_;
            while (slots_[i] != 0) i = (i + 1) & mask_;
            slots_[i] = (h & ~low_half) | static_cast<std::uint64_t>(k + 1);
        }
    }

    std::vector<std::uint64_t> slots_;  // 0: free
    std::vector<Entry> entries_;
    std::vector<std::uint64_t> hashes_;  // per entry, for growing
    std::size_t mask_ = 0;
};

}  // namespace oqe::program_ad

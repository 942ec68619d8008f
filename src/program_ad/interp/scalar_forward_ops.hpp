// Internal to the forward scalar interpreter: the value table its driver uses.
#pragma once

#include <cstdint>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "program_ad/ir/program_ad_ir.hpp"

namespace oqe::program_ad_ir {

/// Exact byte-wise comparison with a literal of known length.
template <std::size_t N>
inline bool is_label(std::string_view s, const char (&literal)[N]) noexcept {
    return s.size() == N - 1 && std::memcmp(s.data(), literal, N - 1) == 0;
}

/// Byte equality of two ranges of `n` bytes, inline for the short texts
/// (names, labels, literals) that the reader and the replay compare.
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

/// The driver's value table: open addressing over names that the document
/// owns (keys are views and must outlive the table), sized once for the
/// number of effects so that it never rehashes. Same contract as
/// ScalarValueTable: a later store under a name replaces the earlier value.
///
/// The probe array holds 8-byte slots (part of the hash and an entry number)
/// so that it stays in cache; the names and values are entries appended in
/// store order.
class FlatValueTable {
public:
    explicit FlatValueTable(std::size_t max_names) {
        if (max_names >= 0xFFFFFFFFu) throw std::bad_alloc();  // entry numbers are 32-bit
        std::size_t capacity = 16;
        while (capacity - capacity / 4 < max_names) capacity *= 2;  // load at most 3/4
        store_.slots.assign(capacity, 0);
        store_.entries.clear();
        store_.entries.reserve(max_names);
        mask_ = capacity - 1;
    }
    FlatValueTable(const FlatValueTable&) = delete;
    FlatValueTable& operator=(const FlatValueTable&) = delete;

    /// parse_scalar_literal(text), remembered for the last few literal
    /// texts: programs tend to repeat their constants.
    std::optional<double> literal(std::string_view text) const noexcept {
        LiteralMemo& memo = memo_slot(text);
        if (memo.data != nullptr && memo.size == text.size() && same_bytes(memo.data, text.data(), text.size()))
            return memo.value;
        auto value = parse_scalar_literal(text);
        if (value && !text.empty()) memo = LiteralMemo{text.data(), text.size(), *value};
        return value;
    }

    /// The value stored under `text`, else `text` read as a number literal.
    std::optional<double> operand(std::string_view text) const noexcept {
        // Operands mostly name values stored just before.
        for (std::uint32_t r : recent_) {
            if (r == 0) continue;
            const Entry& e = store_.entries[r - 1];
            if (same(e, text)) return e.value;
        }
        // A text read as a literal begins with a sign, a digit, a point or
        // the first letter of inf/infinity/nan. While no stored name begins
        // so, a remembered literal text names no stored value either.
        if (!names_may_be_literals_) {
            const LiteralMemo& memo = memo_slot(text);
            if (memo.data != nullptr && memo.size == text.size() && same_bytes(memo.data, text.data(), text.size()))
                return memo.value;
        }
        if (const double* stored = find(text)) return *stored;
        return literal(text);
    }

    const double* find(std::string_view key) const noexcept {
        const std::uint64_t h = hash(key);
        const std::uint64_t tag = h >> 32;
        const std::uint64_t* slots = store_.slots.data();
        for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
            const std::uint64_t s = slots[i];
            if (s == 0) return nullptr;
            if ((s >> 32) == tag) {
                const Entry& e = store_.entries[(s & 0xFFFFFFFFu) - 1];
                if (same(e, key)) return &e.value;
            }
        }
    }

    void assign(std::string_view key, double value) {
        const std::uint64_t h = hash(key);
        const std::uint64_t tag = h >> 32;
        std::uint64_t* slots = store_.slots.data();
        for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
            const std::uint64_t s = slots[i];
            if (s == 0) {
                auto& entries = store_.entries;
                entries.push_back(Entry{key.data(), key.size(), value});
                slots[i] = (tag << 32) | static_cast<std::uint64_t>(entries.size());
                note_recent(static_cast<std::uint32_t>(entries.size()));
                if (!key.empty() && may_begin_literal(key.front())) names_may_be_literals_ = true;
                return;
            }
            if ((s >> 32) == tag) {
                Entry& e = store_.entries[(s & 0xFFFFFFFFu) - 1];
                if (same(e, key)) {
                    e.value = value;
                    note_recent(static_cast<std::uint32_t>(s & 0xFFFFFFFFu));
                    return;
                }
            }
        }
    }

private:
    struct Entry {
        const char* data;
        std::size_t size;
        double value;
    };
    struct LiteralMemo {
        const char* data = nullptr;  // null: empty
        std::size_t size = 0;
        double value = 0.0;
    };
    struct Store {
        std::vector<std::uint64_t> slots;  // 0: free
        std::vector<Entry> entries;
    };

    static bool may_begin_literal(char c) noexcept {
        return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'i' || c == 'I' ||
               c == 'n' || c == 'N';
    }
    void note_recent(std::uint32_t entry) noexcept {
        if (recent_[0] == entry) return;
        recent_[1] = recent_[0];
        recent_[0] = entry;
    }
    LiteralMemo& memo_slot(std::string_view text) const noexcept {
        const std::size_t last = text.empty() ? 0 : static_cast<unsigned char>(text.back());
        return literals_[(text.size() * 31 + last) % literals_.size()];
    }

    static bool same(const Entry& e, std::string_view key) noexcept {
        return e.size == key.size() && same_bytes(e.data, key.data(), e.size);
    }

    static std::uint64_t hash(std::string_view key) noexcept {
        std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
        for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        return h ^ (h >> 29);
    }

    Store store_;
    std::size_t mask_ = 0;
    mutable std::array<LiteralMemo, 8> literals_{};
    std::array<std::uint32_t, 2> recent_{};  // entry numbers of the last stores; 0: none
    bool names_may_be_literals_ = false;
};

/// evaluate_effect over the driver's table.
Outcome<double> evaluate_effect(const ProgramADEffect& effect, std::string_view operation,
                                std::span<const double> inputs, std::size_t& cursor,
                                const FlatValueTable& values);

}  // namespace oqe::program_ad_ir

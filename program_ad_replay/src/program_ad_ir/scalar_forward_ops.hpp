// Internal to the forward scalar interpreter: the value table its driver uses.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "program_ad_ir.hpp"

namespace oqe::program_ad_ir {

/// Exact byte-wise comparison with a literal of known length.
template <std::size_t N>
inline bool is_label(std::string_view s, const char (&literal)[N]) noexcept {
    return s.size() == N - 1 && std::memcmp(s.data(), literal, N - 1) == 0;
}

/// The driver's value table: open addressing over names that the document
/// owns (keys are views and must outlive the table), sized once for the
/// number of effects so that it never rehashes. Same contract as
/// ScalarValueTable: a later store under a name replaces the earlier value.
class FlatValueTable {
public:
    explicit FlatValueTable(std::size_t max_names) {
        std::size_t capacity = 16;
        while (capacity - capacity / 4 < max_names) capacity *= 2;  // load at most 3/4
        slots_.resize(capacity);
        mask_ = capacity - 1;
    }

    const double* find(std::string_view key) const noexcept {
        std::uint64_t h = hash(key);
        for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.data == nullptr) return nullptr;
            if (s.hash == h && s.size == key.size() && std::memcmp(s.data, key.data(), s.size) == 0)
                return &s.value;
        }
    }

    void assign(std::string_view key, double value) noexcept {
        std::uint64_t h = hash(key);
        for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.data == nullptr) {
                // a view of an empty name may carry no address; any non-null one will do
                s = Slot{key.empty() ? "" : key.data(), key.size(), h, value};
                return;
            }
            if (s.hash == h && s.size == key.size() && std::memcmp(s.data, key.data(), s.size) == 0) {
                s.value = value;
                return;
            }
        }
    }

private:
    struct Slot {
        const char* data = nullptr;  // null: free
        std::size_t size = 0;
        std::uint64_t hash = 0;
        double value = 0.0;
    };

    static std::uint64_t hash(std::string_view key) noexcept {
        std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
        for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        return h ^ (h >> 29);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

/// evaluate_effect over the driver's table.
Outcome<double> evaluate_effect(const ProgramADEffect& effect, std::string_view operation,
                                std::span<const double> inputs, std::size_t& cursor,
                                const FlatValueTable& values);

}  // namespace oqe::program_ad_ir

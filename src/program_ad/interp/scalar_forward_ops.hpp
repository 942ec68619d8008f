// Internal to the forward scalar interpreter: the value table its driver uses.
#pragma once

#include <cstdint>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "program_ad/ir/name_table.hpp"
#include "program_ad/ir/number_literal.hpp"
#include "program_ad/ir/records.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {

/// The driver's value table: the name table sized once for the number of
/// effects, with a cache of the last stores and of literal texts. A later
/// store under a name replaces the earlier value.
class FlatValueTable {
public:
    explicit FlatValueTable(std::size_t max_names) : table_(max_names) {}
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
        for (const Entry* e : recent_) {
            if (e != nullptr && same(*e, text)) return e->value;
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

    const double* find(std::string_view key) const noexcept { return table_.find(key); }

    void assign(std::string_view key, double value) {
        auto [entry, made] = table_.try_emplace(key, value);
        if (made) {
            if (!key.empty() && may_begin_literal(key.front())) names_may_be_literals_ = true;
        } else {
            entry->value = value;
        }
        note_recent(entry);
    }

private:
    // The table holds at most one entry per effect, the number it was made
    // for, so entries never move and the recent-store cache may point at them.
    using Entry = NameTable<double>::Entry;
    struct LiteralMemo {
        const char* data = nullptr;  // null: empty
        std::size_t size = 0;
        double value = 0.0;
    };

    static bool may_begin_literal(char c) noexcept {
        return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'i' || c == 'I' ||
               c == 'n' || c == 'N';
    }
    void note_recent(const Entry* entry) noexcept {
        if (recent_[0] == entry) return;
        recent_[1] = recent_[0];
        recent_[0] = entry;
    }
    LiteralMemo& memo_slot(std::string_view text) const noexcept {
        const std::size_t last = text.empty() ? 0 : static_cast<unsigned char>(text.back());
        return literals_[(text.size() * 31 + last) % literals_.size()];
    }

    static bool same(const Entry& e, std::string_view key) noexcept {
        return e.name.size() == key.size() && same_bytes(e.name.data(), key.data(), key.size());
    }

    NameTable<double> table_;
    mutable std::array<LiteralMemo, 8> literals_{};
    std::array<const Entry*, 2> recent_{};  // the last stores; null: none
    bool names_may_be_literals_ = false;
};

/// 1.0 for a branch taken, 0.0 for one not taken, else the label's refusal.
Expected<double> evaluate_branch_effect(const ProgramADEffect& effect);

struct ScalarContext;

/// Evaluates one effect (which has an operation) to one scalar through its
/// family's rule; `context.cursor` counts the inputs consumed by parameter
/// effects so far and is advanced by them.
Expected<double> evaluate_effect(const ProgramADEffect& effect, ScalarContext& context);

}  // namespace oqe::program_ad

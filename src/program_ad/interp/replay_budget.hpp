// The work and memory one replay of a document may spend, forward and
// reverse together. Every bound per effect still holds; these bound their
// sum, so that a short document of many cheap-looking effects stays short.
#pragma once

#include <cstdint>
#include <utility>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {

/// Element operations: one per element an effect reads or writes (log2 of
/// the group size per element where an order statistic sorts), one per
/// multiply-add of the linear algebra, and one per axis of every coordinate
/// that a transpose or a broadcast between shapes works out. 3·2^25 of them
/// take about a second with the transcendental functions (a few times
/// longer where every product is subnormal), and leave room for the
/// largest single matrix power (2^26 multiply-adds). The inputs the caller
/// passed buy `operations_per_input` each on top, so that the budget bounds
/// what a document adds, not what the caller brings.
inline constexpr std::uint64_t replay_operation_bound = std::uint64_t{3} << 25;
inline constexpr std::uint64_t operations_per_input = 16;

/// The replay holds every value it computes and, in reverse, an adjoint of
/// the same shape, so the elements it holds at once are bounded: a short
/// document may broadcast a scalar to any declared shape. The inputs the
/// caller passed are always admitted on top.
inline constexpr std::uint64_t replay_element_bound = std::uint64_t{1} << 27;

struct ReplayBudget;

/// Elements a rule holds only while it works (a copy, a temporary, a
/// workspace), released when the handle goes.
class [[nodiscard]] ScopedElements {
public:
    ScopedElements(ReplayBudget& budget, std::uint64_t count) noexcept : budget_(&budget), count_(count) {}
    ScopedElements(ScopedElements&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), count_(other.count_) {}
    ScopedElements(const ScopedElements&) = delete;
    ScopedElements& operator=(const ScopedElements&) = delete;
    ScopedElements& operator=(ScopedElements&&) = delete;
    inline ~ScopedElements();

private:
    ReplayBudget* budget_;
    std::uint64_t count_;
};

struct ReplayBudget {
    std::uint64_t operations = 0;
    std::uint64_t elements = 0;  // held now
    std::uint64_t operation_bound;
    std::uint64_t element_bound;

    explicit ReplayBudget(std::uint64_t input_count)
        : operation_bound(replay_operation_bound + operations_per_input * input_count),
          element_bound(replay_element_bound + input_count) {}

    /// Counts `count` operations of effect `effect_index` before they are
    /// done; refuses, counting nothing, what would pass the bound.
    Status charge(std::uint64_t effect_index, std::uint64_t count) {
        const std::uint64_t total = saturating_sum(operations, count);
        if (total > operation_bound) {
            return format("effect {} would bring the replay's element operations to {}, beyond the bound of {}",
                          effect_index, total, operation_bound);
        }
        operations = total;
        return std::nullopt;
    }

    /// Refuses, before they are allocated, `count` more elements that would
    /// take the elements held past their bound.
    Status room(std::uint64_t effect_index, std::uint64_t count) const {
        const std::uint64_t total = saturating_sum(elements, count);
        if (total <= element_bound) return std::nullopt;
        return format("effect {} would bring the replay's array values to {} elements, beyond the bound of {}",
                      effect_index, total, element_bound);
    }

    /// `room`, then holds the elements.
    Status hold(std::uint64_t effect_index, std::uint64_t count) {
        if (Status refused = room(effect_index, count)) return refused;
        elements += count;
        return std::nullopt;
    }

    void release(std::uint64_t count) noexcept { elements -= count; }

    /// Counts `count` elements as held, without refusing them, for as long
    /// as the returned handle lives: copies that the document bounds (one
    /// float per operand it lists), made before the rule's own checks can
    /// run. Whatever the rule holds beside them is refused with them
    /// counted.
    ScopedElements count_scoped(std::uint64_t count) noexcept {
        elements += count;
        return ScopedElements(*this, count);
    }

    /// `hold` for as long as the returned handle lives: a rule's
    /// temporaries count against the same bound as the values it keeps.
    Expected<ScopedElements> hold_scoped(std::uint64_t effect_index, std::uint64_t count) {
        if (Status refused = hold(effect_index, count)) return unexpected(std::move(*refused));
        return ScopedElements(*this, count);
    }
};

inline ScopedElements::~ScopedElements() {
    if (budget_ != nullptr) budget_->release(count_);
}

}  // namespace oqe::program_ad

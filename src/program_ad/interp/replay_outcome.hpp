// The fields that both replays report, and their place in the compact JSON
// result: "supported" and "value" first, the replay's own fields, then the
// counts, the blocked reasons and the claim boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "program_ad/ir/json.hpp"

namespace oqe::program_ad {

struct ReplayOutcome {
    bool supported = false;
    std::optional<double> value;  // null unless supported
    std::uint64_t effect_count = 0;
    std::uint64_t supported_effect_count = 0;
    std::vector<std::string> blocked_reasons;

    /// Supported with `value`, every one of `effect_count` effects evaluated.
    void set_supported(std::uint64_t effects, double result) {
        supported = true;
        value = result;
        effect_count = effects;
        supported_effect_count = effects;
    }
    void set_unsupported(std::uint64_t effects, std::uint64_t evaluated, std::vector<std::string> reasons) {
        effect_count = effects;
        supported_effect_count = evaluated;
        blocked_reasons = std::move(reasons);
    }

    /// Opens the object and writes "supported" and "value".
    void write_head(CompactWriter& w) const;
    /// Writes the counts, the blocked reasons and `claim_boundary`, and
    /// closes the object.
    void write_tail(CompactWriter& w, std::string_view claim_boundary) const;
};

}  // namespace oqe::program_ad

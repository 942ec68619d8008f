// Replay admission rules shared by both interpreters, and their evaluation
// order.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "program_ad/ir/records.hpp"

namespace oqe::program_ad {

/// True when some edge is not one of the three replay-safe alias forms.
bool has_replay_unsafe_alias(std::span<const ProgramADAliasEdge> alias_edges) noexcept;

/// Nothing when the branch effects, control regions and phi nodes describe
/// executed branches only; otherwise the message of the first violated rule.
std::optional<std::string> validate_executed_branch_metadata(const ProgramADEffectIR& ir);

/// Positions of the effects in evaluation order: ascending `ordering`,
/// equal orderings in document order.
std::vector<std::size_t> evaluation_order(std::span<const ProgramADEffect> effects);

}  // namespace oqe::program_ad

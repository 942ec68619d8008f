// The registry dispatch-coverage snapshot: a host's account of which rules
// and metadata each Program AD primitive has. It is read with the effect IR
// reader's JSON stage and record reader, checked for consistency with
// itself (every problem reported, not only the first) and mirrored into a
// metadata-only summary. Nothing here executes or promotes anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "program_ad/ir/records.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {

struct ProgramADRegistryDispatchCoverageRowSnapshot {
    IrText family;
    IrText primitive;
    IrText identity;  // names the row in messages
    std::optional<IrText> derivative_rule;
    bool has_batching_rule = false;
    bool has_lowering_rule = false;
    bool has_lowering_metadata = false;
    bool has_shape_rule = false;
    bool has_dtype_rule = false;
    bool has_static_argument_rule = false;
    std::optional<IrText> nondifferentiable_policy;
    std::optional<IrText> effect;
    IrTextList lowering_metadata_keys;
    bool complete = false;
    IrTextList blocked_reasons;
    IrText claim_boundary;
};

struct ProgramADRegistryDispatchCoverageSnapshot {
    bool supported = false;
    std::uint64_t covered_primitives = 0;
    std::uint64_t total_primitives = 0;
    IrTextList blocked_identities;
    /// Entries in ascending key order, one per key (a repeated key's last
    /// value counts).
    std::vector<std::pair<IrText, std::uint64_t>> family_counts;
    std::vector<ProgramADRegistryDispatchCoverageRowSnapshot> rows;
    IrText claim_boundary;
    IrTextStore texts;  // decoded texts and lists the fields view
};

/// The snapshot read from `text` and checked; then the summary as compact
/// JSON. A reading failure is one message; consistency problems are all
/// reported, in check order, joined by "; ". A consistent snapshot whose
/// summary would list more than 2^24 bytes of blocked-reason text is
/// refused before the summary is built.
Expected<std::string> mirror_program_ad_registry_metadata(std::string_view text);

/// The sorted, distinct primitives of complete rows that the native replay
/// supports.
std::vector<IrText> executable_registry_operations(
    const std::vector<ProgramADRegistryDispatchCoverageRowSnapshot>& rows);

/// The primitive names the native replay supports, ascending.
std::vector<std::string_view> native_supported_registry_primitives();

}  // namespace oqe::program_ad

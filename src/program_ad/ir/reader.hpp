// Reader of "program_ad_effect_ir.v1" documents and their metadata summary.
#pragma once

#include <string>
#include <string_view>

#include "program_ad/ir/records.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {

/// Reads and validates a document. The failure is the first failing check:
/// emptiness, JSON syntax (with byte-based line and column), top-level kind,
/// the six list keys, the record schema, the format name, the record rules.
/// Checks form only; meaning is left to the admission rules and interpreters.
/// The records view `text`, which must outlive them.
Expected<ProgramADEffectIR> parse_program_ad_effect_ir(std::string_view text);

/// Compact JSON of the format and the length of each list, or the reader's
/// failure.
Expected<std::string> program_ad_effect_ir_metadata_summary(std::string_view serialization);

}  // namespace oqe::program_ad

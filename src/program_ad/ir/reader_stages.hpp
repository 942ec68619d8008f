// Internal to the reader: its two ways of reading the records.
#pragma once

#include <string_view>

#include "program_ad/ir/records.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {

/// The canonical reader met something it leaves to the exact reader.
struct Irregular {};

/// Reads a document written in the canonical form that hosts produce, in
/// one pass straight into the records; throws Irregular on anything else.
/// On success the text is valid JSON and the records equal those of
/// read_exactly.
ProgramADEffectIR read_canonical(std::string_view text);

/// Reads through the JSON tree: the syntax message (with byte-based line and
/// column), the top-level kind, the six list keys, then the record schema.
Expected<ProgramADEffectIR> read_exactly(std::string_view text);

}  // namespace oqe::program_ad

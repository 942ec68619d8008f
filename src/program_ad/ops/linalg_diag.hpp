// diag as a compact scalar effect: one effect stands for one element of the
// result, and its one input is the source element that lands there. The
// label 'linalg:diag:<shape>:offset:<k>:<extract|construct>:<source index>'
// records the source shape, the offset, the mode and the source index; the
// value is the input unchanged, once the label has been checked against it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "program_ad/ir/result.hpp"

namespace oqe::program_ad::linalg_diag {

enum class DiagMode { extract, construct };

/// Unsigned pieces joined by 'x'; a zero dimension is refused once every
/// piece has been read. No product is formed.
Expected<std::vector<std::uint64_t>> parse_shape_label(std::uint64_t index, std::string_view text);

/// extract: a rank-2 source and an index below the diagonal's length;
/// construct: a rank-1 source, an index below its length, and a constructed
/// side n + |k| that fits in 64 bits.
Status validate_diag_metadata(std::uint64_t index, std::span<const std::uint64_t> shape, std::int64_t offset,
                              std::uint64_t source_index, DiagMode mode);

/// Length of diagonal `offset` of a rows x cols matrix, counted without
/// visiting the rows.
std::uint64_t diagonal_length(std::uint64_t rows, std::uint64_t cols, std::int64_t offset);

/// The input count and finiteness, then the label; the value is the input.
Expected<double> diag_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs);

}  // namespace oqe::program_ad::linalg_diag

// diagflat as a compact scalar effect: one effect stands for one element of
// the constructed matrix, and its one input is the element of the flattened
// source that lands there. The label
// 'linalg:diagflat:<shape>:offset:<k>:construct:<source index>' is checked
// before the input; the value is the input unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "program_ad/ir/result.hpp"

namespace oqe::program_ad::linalg_diagflat {

/// The flattened size: pieces from the left with a running product from 1;
/// a zero dimension is accepted, a malformed piece or an overflow refused,
/// the first offending piece deciding.
Expected<std::uint64_t> parse_shape_size(std::uint64_t index, std::string_view text);

/// The label, the source index against the flattened size, then the input
/// count and finiteness; the value is the input.
Expected<double> parse_diagflat(std::uint64_t index, std::string_view label, std::span<const double> inputs);

}  // namespace oqe::program_ad::linalg_diagflat

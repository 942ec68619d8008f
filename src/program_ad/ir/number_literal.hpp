// The one reader of number literals: operand texts of both interpreters and
// the float fields of operation labels.
#pragma once

#include <optional>
#include <string_view>

#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {

/// A decimal number literal: optional sign, then digits with at most one
/// point (at least one digit) and an optional exponent with its own digits,
/// or inf / infinity / nan in any letter case. Converts to the nearest
/// double; beyond the largest finite double reads as an infinity and a tiny
/// magnitude as zero. No blanks allowed, no finiteness test.
std::optional<double> parse_scalar_literal(std::string_view text) noexcept;

/// The refusal of an operand text that names no stored value and is no
/// number literal either.
Unexpected unknown_operand(std::string_view text);

/// `text` read as a number literal, else unknown_operand(text): the
/// operand reading of a text that names no stored value.
Expected<double> literal_operand(std::string_view text);

/// Whether an unsigned decimal number (digits, optional point, optional
/// exponent; already validated) whose conversion left the range of doubles
/// lies above 1 in magnitude (overflow) rather than below (underflow).
bool decimal_overflows(std::string_view body) noexcept;

}  // namespace oqe::program_ad

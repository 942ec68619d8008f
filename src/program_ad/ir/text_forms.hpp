// How messages show texts: the blank test of a serialization and the quoted
// form of a text with its non-printable characters escaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oqe::program_ad {

/// Decodes one UTF-8 code point at `pos` (advancing it); a malformed byte
/// reads as itself so that a scan always progresses.
std::uint32_t next_code_point(std::string_view s, std::size_t& pos) noexcept;

/// True when every code point has the White_Space property (or there is none).
bool is_blank_text(std::string_view s) noexcept;

/// Appends `s` between double quotes as the messages show it: '"' and '\\'
/// escaped, \n \r \t \0, and every other non-printable character (the
/// general categories C*, Z* except the space, as Python's str.isprintable)
/// as \u{hex}; so is each byte of a malformed UTF-8 sequence.
void append_quoted(std::string& out, std::string_view s);

/// append_quoted into a fresh string.
std::string quoted(std::string_view text);

}  // namespace oqe::program_ad

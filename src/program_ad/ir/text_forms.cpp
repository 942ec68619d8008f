// Blank test and quoted form of texts in messages.
#include "program_ad/ir/text_forms.hpp"

#include <algorithm>
#include <iterator>

namespace oqe::program_ad {

namespace {

/// The White_Space property.
bool is_unicode_white_space(std::uint32_t cp) noexcept {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

struct CodePointRange {
    std::uint32_t lo, hi;
};

// is_printable searches this table with upper_bound, so the ranges must stay sorted by lo and must
// not overlap; each range includes both of its ends.
constexpr CodePointRange nonprintable_ranges[] = {
#include "program_ad/ir/nonprintable_ranges.inc"
};

bool is_printable(std::uint32_t cp) noexcept {
    // Finds the first range that starts above cp. Only the range just before it can contain cp, so
    // cp is printable when no range starts at or below it, or when it lies past that range's hi.
    auto it = std::upper_bound(std::begin(nonprintable_ranges), std::end(nonprintable_ranges), cp,
                               [](std::uint32_t v, const CodePointRange& r) { return v < r.lo; });
    if (it == std::begin(nonprintable_ranges)) return true;
    --it;
    return cp > it->hi;
}

}  // namespace

std::uint32_t next_code_point(std::string_view s, std::size_t& pos) noexcept {
    auto b0 = static_cast<unsigned char>(s[pos++]);
    if (b0 < 0x80) return b0;
    // The lead byte sets how many continuation bytes follow. A stray continuation byte (extra 0)
    // or a sequence cut short by the end of the text returns the lead byte alone, with pos
    // advanced by one.
    int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
    std::uint32_t cp = extra == 3 ? (b0 & 0x07u) : extra == 2 ? (b0 & 0x0Fu) : (b0 & 0x1Fu);
    if (extra == 0 || s.size() - pos < static_cast<std::size_t>(extra)) return b0;
    for (int k = 0; k < extra; ++k) {
        auto b = static_cast<unsigned char>(s[pos + k]);
        // On a bad continuation byte pos stays just past the lead byte, so the next call rescans
        // that byte as a start of its own. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        if ((b & 0xC0) != 0x80) return b0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    pos += static_cast<std::size_t>(extra);
    return cp;
}

bool is_blank_text(std::string_view s) noexcept {
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (!is_unicode_white_space(next_code_point(s, pos))) return false;
    }
    return true;
}

void append_quoted(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        std::uint32_t cp = next_code_point(s, pos);
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (is_printable(cp) && !(cp >= 0x80 && pos - start == 1)) {
            out.append(s.data() + start, pos - start);
            continue;
        }
        out += "\\u{";
        int shift = 28;
        while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
        for (; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
        out += '}';
    }
    out += '"';
}

std::string quoted(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

}  // namespace oqe::program_ad

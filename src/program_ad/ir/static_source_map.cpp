// Static source maps of index_map labels.
#include "program_ad/ir/static_source_map.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ir/number_literal.hpp"
#include "program_ad/ir/text_forms.hpp"

namespace oqe::program_ad {

namespace {

constexpr std::string_view prefix = "index_map:";

// Reads one token by its first character: 's' gives a source entry whose index is the rest of the
// token read by parse_unsigned_field, and 'c' gives a constant entry from parse_scalar_literal. An
// empty token fails the first test with the 's' or 'c' message; the piece after a trailing ',' is
// such a token.
Expected<StaticSourceEntry> parse_token(std::uint64_t index, std::string_view token) {
    if (token.empty() || (token.front() != 's' && token.front() != 'c')) {
        return unexpected(format("effect {} index_map token {} must start with 's' or 'c'", index, quoted(token)));
    }
    const std::string_view body = token.substr(1);
    if (token.front() == 's') {
        if (body.empty()) {
            return unexpected(format("effect {} index_map source token must include a flattened source index", index));
        }
        auto source = parse_unsigned_field(body);
        if (!source) {
            return unexpected(format("effect {} index_map source token {} is not a usize", index, quoted(token)));
        }
        // A source entry leaves the constant at 0.0 and a constant entry leaves the source at 0;
        // is_source tells which field counts.
        return StaticSourceEntry{true, *source, 0.0};
    }
    if (body.empty()) {
        return unexpected(format("effect {} index_map constant token must include a finite value", index));
    }
    auto constant = parse_scalar_literal(body);
    if (!constant) {
        return unexpected(format("effect {} index_map constant token {} is not finite f64", index, quoted(token)));
    }
    // A literal that parses but is not finite gets its own message, apart from text that does not
    // parse at all.
    if (!std::isfinite(*constant)) {
        return unexpected(format("effect {} index_map constant token {} must be finite", index, quoted(token)));
    }
    return StaticSourceEntry{false, 0, *constant};
}

}  // namespace

Expected<StaticSourceMap> parse_static_source_map(std::uint64_t effect_index, std::string_view label) {
    // The prefix must match exactly, case included, with nothing trimmed before it.
    if (!label.starts_with(prefix)) {
        return unexpected(format(
            "effect {} index_map requires static source-map metadata index_map:<sN|cVALUE,...>", effect_index));
    }
    std::string_view rest = label.substr(prefix.size());
    if (rest.empty()) {
        return unexpected(format("effect {} index_map static source-map metadata must not be empty", effect_index));
    }
    StaticSourceMap map;
    // One entry per ',' plus one: bounded by the label's length.
    std::size_t tokens = 1;
    // Example: for "index_map:s0,c1.5,s2" the rest has two commas, so three entries are reserved,
    // which is exactly how many the loop pushes.
    for (char c : rest) tokens += c == ',';
    map.reserve(tokens);
    // Each pass parses the text up to the next comma, or the whole rest when none is left, since
    // substr with npos takes everything. The first bad token returns its message and drops the
    // entries already read.
    while (true) {
        const std::size_t comma = rest.find(',');
        auto entry = parse_token(effect_index, rest.substr(0, comma));
        if (!entry) return std::move(entry).failure();
        map.push_back(*entry);
        if (comma == std::string_view::npos) return map;
        // Skips the comma itself. After a trailing comma the rest is empty, and the next pass
        // parses an empty token.
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace oqe::program_ad

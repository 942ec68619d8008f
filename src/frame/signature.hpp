// The text-signature reader shared by compile time and registration.
//
// OQE_FUNCTION checks its signature "(a, b=1.5, sep=', ')" with this reader
// in a constant expression, and registration builds the keyword table and
// defaults with the same reader at run time, so the two cannot disagree.
// Knows no Python: a native test drives it directly.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "core/errors.hpp"

namespace oqe {

inline constexpr std::size_t max_params = 24;

/// One parameter as written: its name and, when it has one, the text of its
/// default ("1.5", "None", "', '"), quotes included.
struct SignatureParam {
    std::string_view name;
    std::string_view default_text;
    bool has_default = false;
};

struct ParsedSignature {
    std::size_t count = 0;
    std::size_t required = 0;  // the leading parameters without a default
    std::array<SignatureParam, max_params> params{};
};

namespace signature_error {

// The reasons a text signature is refused. Deliberately not constexpr: met
// while a declaration is checked at compile time, the compiler's error
// names the reason; met at registration, they are an internal failure.
[[noreturn]] inline void not_parenthesised(std::string_view sig) {
    panic(format("text signature {} is not parenthesised", sig));
}
[[noreturn]] inline void empty_parameter(std::string_view sig) {
    panic(format("text signature {} has an empty parameter", sig));
}
[[noreturn]] inline void invalid_parameter_name(std::string_view sig) {
    panic(format("text signature {} has a parameter name that is not an identifier", sig));
}
[[noreturn]] inline void empty_default(std::string_view sig) {
    panic(format("text signature {} has an empty default", sig));
}
[[noreturn]] inline void unterminated_quote(std::string_view sig) {
    panic(format("text signature {} has an unterminated quote", sig));
}
[[noreturn]] inline void too_many_parameters(std::string_view sig) {
    panic(format("text signature {} has more than {} parameters", sig, max_params));
}
[[noreturn]] inline void duplicate_parameter_name(std::string_view sig) {
    panic(format("text signature {} repeats a parameter name", sig));
}
[[noreturn]] inline void required_after_default(std::string_view sig) {
    panic(format("text signature {} has a required parameter after a default", sig));
}

}  // namespace signature_error

namespace detail {

constexpr bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

constexpr std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace detail

/// Splits "(name, name=default, ...)" into its parameters. A comma ends a
/// parameter only outside quotes, so a string default such as ', ' stays
/// whole. Refuses (through signature_error) a missing pair of parentheses,
/// an empty parameter or default, a name that is not an identifier, an
/// unterminated quote, more than max_params parameters, a repeated name and
/// a parameter without a default after one with a default.
constexpr ParsedSignature parse_signature(std::string_view sig) {
    if (sig.size() < 2 || sig.front() != '(' || sig.back() != ')')
        signature_error::not_parenthesised(sig);
    ParsedSignature out;
    std::string_view rest = sig.substr(1, sig.size() - 2);
    if (rest.empty()) return out;
    bool seen_default = false;
    for (bool more = true; more;) {
        std::size_t end = 0;
        char quote = 0;
        for (; end < rest.size(); ++end) {
            const char c = rest[end];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == ',') {
                break;
            }
        }
        if (quote != 0) signature_error::unterminated_quote(sig);
        more = end < rest.size();
        const std::string_view item = detail::trim_spaces(rest.substr(0, end));
        rest = more ? rest.substr(end + 1) : std::string_view{};
        if (item.empty()) signature_error::empty_parameter(sig);
        if (out.count == max_params) signature_error::too_many_parameters(sig);

        SignatureParam p;
        const std::size_t eq = item.find('=');
        p.name = item.substr(0, eq);
        if (!detail::is_identifier(p.name)) signature_error::invalid_parameter_name(sig);
        for (std::size_t i = 0; i < out.count; ++i)
            if (out.params[i].name == p.name) signature_error::duplicate_parameter_name(sig);
        if (eq != std::string_view::npos) {
            p.has_default = true;
            p.default_text = item.substr(eq + 1);
            if (p.default_text.empty()) signature_error::empty_default(sig);
            seen_default = true;
        } else {
            if (seen_default) signature_error::required_after_default(sig);
            out.required = out.count + 1;
        }
        out.params[out.count++] = p;
    }
    return out;
}

}  // namespace oqe

// Number literals: grammar check, then the correctly rounded conversion.
#include "program_ad/ir/number_literal.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "core/errors.hpp"

namespace oqe::program_ad {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Folds only ASCII 'A' to 'Z' in `s`; `lower` must already be lower case.
bool equals_ignoring_case(std::string_view s, std::string_view lower) noexcept {
    if (s.size() != lower.size()) return false;
    for (std::size_t k = 0; k < s.size(); ++k) {
        char c = s[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[k]) return false;
    }
    return true;
}

}  // namespace

// Decimal exponent of the first significant digit, saturated.
bool decimal_overflows(std::string_view body) noexcept {
    std::size_t i = 0;
    std::int64_t magnitude = 0;
    std::int64_t int_digits = 0;
    bool found = false;
    // Counts integer digits from the first non-zero one, so "123.4e400" has magnitude 3 - 1 + 400
    // = 402 and reads as an overflow.
    for (; i < body.size() && is_digit(body[i]); ++i) {
        if (found || body[i] != '0') {
            found = true;
            ++int_digits;
        }
    }
    if (found) {
        magnitude = int_digits - 1;
        if (i < body.size() && body[i] == '.') ++i;
        while (i < body.size() && is_digit(body[i])) ++i;
    } else {
        if (i < body.size() && body[i] == '.') ++i;
        std::int64_t zeros = 0;
        while (i < body.size() && body[i] == '0') {
            ++zeros;
            ++i;
        }
        // With no non-zero integer digit, the leading fractional zeros set the magnitude:
        // "0.0005e-400" gives -(3 + 1) - 400 = -404, an underflow.
        magnitude = -(zeros + 1);
        while (i < body.size() && is_digit(body[i])) ++i;
    }
    if (i < body.size()) {
        // Anything left after the mantissa can only be the exponent, since the body was validated
        // before this call.
        ++i;  // 'e' or 'E'
        bool negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
        std::int64_t e = 0;
        for (; i < body.size(); ++i) {
            // Growth stops once e reaches 10^9, so e stays below 10^10 instead of overflowing
            // while still fixing the sign of the magnitude.
            if (e < 1'000'000'000) e = e * 10 + (body[i] - '0');
        }
        magnitude += negative ? -e : e;
    }
    return magnitude >= 0;
}

// Strips one sign, matches the special words, checks the grammar, then converts the unsigned body
// and applies the sign last, so "-nan" yields a NaN with its sign bit set and "+-5" refuses.
std::optional<double> parse_scalar_literal(std::string_view text) noexcept {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (equals_ignoring_case(body, "nan"))
        return negative ? -std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::quiet_NaN();
    // Grammar: digits with at most one point and at least one digit, then an
    // optional exponent with at least one digit.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    bool point = false;
    for (; i < body.size(); ++i) {
        char c = body[i];
        if (is_digit(c)) {
            ++mantissa_digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (mantissa_digits == 0) return std::nullopt;
    if (i < body.size()) {
        // The mantissa loop stops at the first other character, such as a second point, which must
        // then begin an exponent.
        if (body[i] != 'e' && body[i] != 'E') return std::nullopt;
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        for (; i < body.size() && is_digit(body[i]); ++i) ++exponent_digits;
        if (exponent_digits == 0 || i != body.size()) return std::nullopt;
    }
    double value = 0.0;
    auto res = std::from_chars(body.data(), body.data() + body.size(), value,
                               std::chars_format::general);
    // An out-of-range conversion becomes infinity or zero as decimal_overflows decides, rather
    // than a refusal.
    if (res.ec == std::errc::result_out_of_range) {
        value = decimal_overflows(body) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
        // "5." and ".5" are valid literals that the conversion may stop short
        // of; read them through the equivalent "5.0" / "0.5" spelling.
        std::string spelled;
        spelled.reserve(body.size() + 2);
        for (std::size_t k = 0; k < body.size(); ++k) {
            char c = body[k];
            // Inserts a '0' on each side of a point that lacks a digit there: "5.e3" becomes
            // "5.0e3" and ".5" becomes "0.5".
            if (c == '.' && (k == 0 || !is_digit(body[k - 1]))) spelled += '0';
            spelled += c;
            if (c == '.' && (k + 1 == body.size() || !is_digit(body[k + 1]))) spelled += '0';
        }
        auto again = std::from_chars(spelled.data(), spelled.data() + spelled.size(), value,
                                     std::chars_format::general);
        if (again.ec == std::errc::result_out_of_range) {
            value = decimal_overflows(body) ? std::numeric_limits<double>::infinity() : 0.0;
        } else if (again.ec != std::errc() || again.ptr != spelled.data() + spelled.size()) {
            return std::nullopt;
        }
    }
    return negative ? -value : value;
}

Unexpected unknown_operand(std::string_view text) {
    return unexpected(format("operand {} is neither an SSA value nor a scalar literal", text));
}

Expected<double> literal_operand(std::string_view text) {
    // A text the literal reader refuses becomes the unknown_operand refusal, carrying the text as
    // given.
    if (auto literal = parse_scalar_literal(text)) return *literal;
    return unknown_operand(text);
}

}  // namespace oqe::program_ad

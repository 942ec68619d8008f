// Operation-label field forms and row-major index arithmetic.
#include "program_ad/ir/program_ad_labels.hpp"

#include <clocale>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <locale.h>

#include "core/errors.hpp"

namespace oqe::program_ad_ir {

// Copies `index` without the entry at position `axis`, keeping the order: [2, 5, 7] with axis 1
// gives [2, 7]. An axis at or past the end drops nothing.
std::vector<std::uint64_t> index_without_axis(std::span<const std::uint64_t> index,
                                              std::uint64_t axis) {
    std::vector<std::uint64_t> out;
    out.reserve(index.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (i != axis) out.push_back(index[i]);
    }
    return out;
}

}  // namespace oqe::program_ad_ir

namespace oqe::program_ad {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `a` is lowered, so `b` must already be lower case: "INF" matches "inf", but "inf" does not
// match "INF".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != b[i]) return false;
    }
    return true;
}

// Plain ASCII digits only, with no sign or blanks. Empty text, any other character, or a value
// past 2^64 - 1 (for example "18446744073709551616") gives nothing instead of a wrapped number.
std::optional<std::uint64_t> parse_digits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

// The decimal form: digits with at most one '.', at least one digit, then an
// optional exponent with its own digits.
bool is_decimal_body(std::string_view s) {
    std::size_t i = 0;
    std::size_t digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (is_digit(s[i])) {
            ++digits;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // A body with no digit is refused, such as "." or ".e5".
    if (digits == 0) return false;
    if (i == s.size()) return true;
    // Any text left after the mantissa must start an exponent. "1.2.3" stops at the second point
    // and "1.5x" stops at 'x', so both are refused here.
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // An exponent needs at least one digit, so "1e" and "1e+" are refused.
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
        if (!is_digit(s[i])) return false;
    }
    return true;
}

// One C locale is made on the first call and shared by every later call, so the decimal point does
// not depend on the process locale.
locale_t c_numeric_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

// Always yields at least one field, with empty fields kept: "a::b" gives "a", "", "b", "a:" ends
// with an empty field, and "" gives one empty field.
std::vector<std::string_view> split_fields(std::string_view label) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = label.find(':', start);
        if (colon == std::string_view::npos) {
            fields.push_back(label.substr(start));
            return fields;
        }
        fields.push_back(label.substr(start, colon - start));
        start = colon + 1;
    }
}

// One leading '+' is accepted and '-' is not, so "+7" reads 7 and "-0" is refused.
std::optional<std::uint64_t> parse_unsigned_field(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_digits(text);
}

std::optional<std::int64_t> parse_signed_field(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The magnitude is read unsigned, so "-9223372036854775808" can reach INT64_MIN even though
    // its positive magnitude does not fit in int64_t.
    auto magnitude = parse_digits(text);
    if (!magnitude) return std::nullopt;
    constexpr std::uint64_t max_positive = 9223372036854775807ULL;
    if (negative) {
        // A negative magnitude may be one larger than the positive limit: 9223372036854775808
        // becomes INT64_MIN and is not negated, and anything larger is refused.
        if (*magnitude > max_positive + 1) return std::nullopt;
        return *magnitude == max_positive + 1 ? INT64_MIN : -static_cast<std::int64_t>(*magnitude);
    }
    if (*magnitude > max_positive) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

// The sign is split off first so that the infinity and nan words match in any case. The decimal
// form is checked before strtod_l sees the text, so strtod_l never accepts hex or partial input.
std::optional<double> parse_float_field(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (equals_ignoring_case(body, "nan")) {
        return negative ? -std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::quiet_NaN();
    }
    if (!is_decimal_body(body)) return std::nullopt;
    // strtod in the C locale rounds correctly and saturates to an infinity or
    // zero beyond the double range, which is the documented reading.
    std::string copy(text);
    // The whole text, sign included, is copied so strtod_l gets a NUL-terminated string. The C
    // locale fixes '.' as the decimal point.
    return strtod_l(copy.c_str(), nullptr, c_numeric_locale());
}

// Writes items as "[1, 2, 3]"; an empty span gives "[]".
std::string format_list(std::span<const std::uint64_t> items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ", ";
        detail::append_arg(out, items[i]);
    }
    out += ']';
    return out;
}

std::string quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    auto append_code = [&](std::string& out, std::uint32_t cp) {
        out += "\\u{";
        char buf[8];
        int n = 0;
        do {
            buf[n++] = hex[cp & 0xF];
            cp >>= 4;
        } while (cp != 0);
        while (n > 0) out += buf[--n];
        out += '}';
    };
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            append_code(out, c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 control characters are not printable either.
            append_code(out, static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Reads 'x'-separated dimensions, for example "2x3" gives [2, 3]. Each piece goes through
// parse_unsigned_field, so "+2x3" passes, while "2x", "2X3" and "x3" fail as a bad piece. On any
// fault the dims are cleared, so callers never see a partial shape.
ShapeLabel parse_shape_label(std::string_view text, bool allow_zero) {
    ShapeLabel out;
    if (text.empty()) {
        out.fault = ShapeLabelFault::empty;
        return out;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t x = text.find('x', start);
        std::string_view piece =
            text.substr(start, x == std::string_view::npos ? std::string_view::npos : x - start);
        auto dim = parse_unsigned_field(piece);
        if (!dim) {
            out.dims.clear();
            out.fault = ShapeLabelFault::bad_piece;
            return out;
        }
        out.dims.push_back(*dim);
        if (x == std::string_view::npos) break;
        start = x + 1;
    }
    // The zero check runs only after every piece has parsed, so "0xq" reports bad_piece rather
    // than zero_dimension.
    if (!allow_zero) {
        for (auto d : out.dims) {
            if (d == 0) {
                out.dims.clear();
                out.fault = ShapeLabelFault::zero_dimension;
                return out;
            }
        }
    }
    return out;
}

// Negative axes count from the end: axis -1 with rank 3 gives 2. Axis 3 and axis -4 are both
// outside rank 3 and are refused with the original axis in the message.
Expected<std::uint64_t> normalise_signed_axis(std::int64_t axis, std::uint64_t rank) {
    if (rank == 0) return unexpected("rank must be positive");
    // Ranks come from shapes held in memory, far below 2^63.
    std::int64_t r = static_cast<std::int64_t>(rank);
    std::int64_t normalised = axis;
    if (axis < 0) normalised = axis + r;
    if (normalised < 0 || normalised >= r) {
        return unexpected(format("axis {} is outside rank {}", axis, rank));
    }
    return static_cast<std::uint64_t>(normalised);
}

// With refuse_zero set, a zero dimension is reported before it is multiplied in. Without it, a
// zero makes the product zero, and the product then stays zero, so later dimensions cannot
// overflow.
ShapeSize shape_size(std::span<const std::uint64_t> shape, bool refuse_zero) {
    ShapeSize out;
    for (auto d : shape) {
        if (refuse_zero && d == 0) {
            out.fault = SizeFault::zero_dimension;
            return out;
        }
        if (__builtin_mul_overflow(out.size, d, &out.size)) {
            out.fault = SizeFault::overflow;
            return out;
        }
    }
    return out;
}

// Row-major ravel built from the last axis inward: shape [2, 3, 4] with coordinate [1, 2, 3] gives
// 3*1 + 2*4 + 1*12 = 23. Within each axis the coordinate check runs before the stride overflow
// check. axis_from_end is 0 for the last axis.
Ravel ravel_index(std::span<const std::uint64_t> coordinate, std::span<const std::uint64_t> shape) {
    Ravel out;
    if (coordinate.size() != shape.size()) {
        out.fault = RavelFault::rank;
        return out;
    }
    std::uint64_t stride = 1;
    std::uint64_t sum = 0;
    for (std::size_t k = shape.size(); k-- > 0;) {
        const std::uint64_t dim = shape[k];
        const std::uint64_t c = coordinate[k];
        if (c >= dim) {
            out.fault = RavelFault::coordinate;
            out.axis_from_end = shape.size() - 1 - k;
            out.coordinate = c;
            out.dimension = dim;
            return out;
        }
        std::uint64_t next_stride = 0;
        if (__builtin_mul_overflow(stride, dim, &next_stride)) {
            out.fault = RavelFault::stride;
            return out;
        }
        // c < dim and the running sum stays below stride, so neither the
        // product nor the sum can exceed stride * dim.
        sum += c * stride;
        stride = next_stride;
    }
    out.flat = sum;
    return out;
}

// Inverse of ravel_index: 23 in shape [2, 3, 4] gives [1, 2, 3]. `coordinate` needs an entry for
// each axis of `shape`, and every dimension must be nonzero because it is used as a divisor.
void unravel_index(std::uint64_t flat, std::span<const std::uint64_t> shape,
                   std::span<std::uint64_t> coordinate) {
    for (std::size_t k = shape.size(); k-- > 0;) {
        coordinate[k] = flat % shape[k];
        flat /= shape[k];
    }
}

}  // namespace oqe::program_ad

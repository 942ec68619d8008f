// Operation-label field forms and row-major index arithmetic.
#include "program_ad/ir/labels.hpp"

#include "core/errors.hpp"

namespace oqe::program_ad {

std::vector<std::uint64_t> index_without_axis(std::span<const std::uint64_t> index,
                                              std::uint64_t axis) {
    std::vector<std::uint64_t> out;
    out.reserve(index.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
        // Positions are compared with `axis` as given, so an axis at or past the length drops
        // nothing; index {4, 5, 6} with axis 1 gives {4, 6}.
        if (i != axis) out.push_back(index[i]);
    }
    return out;
}


namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Builds the value as value * 10 + digit with both steps overflow-checked and refuses an empty
// text or any non-digit; leading zeros are accepted, so "007" reads 7, while
// "18446744073709551616" fails on its last addition.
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

}  // namespace

// The fields are views into `label` and live only as long as its storage; the result is never
// empty, so "" gives one empty field and "a:" gives "a" and an empty field.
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

std::optional<std::uint64_t> parse_unsigned_field(std::string_view text) {
    // Only one '+' is stripped, so "++1" refuses at the second '+', and a '-' is never accepted.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_digits(text);
}

std::optional<std::int64_t> parse_signed_field(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto magnitude = parse_digits(text);
    if (!magnitude) return std::nullopt;
    // max_positive is INT64_MAX; a negative field may reach one more, 2^63, which is returned as
    // INT64_MIN directly because 2^63 does not fit in int64 before negation.
    constexpr std::uint64_t max_positive = 9223372036854775807ULL;
    if (negative) {
        if (*magnitude > max_positive + 1) return std::nullopt;
        return *magnitude == max_positive + 1 ? INT64_MIN : -static_cast<std::int64_t>(*magnitude);
    }
    if (*magnitude > max_positive) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

std::string format_list(std::span<const std::uint64_t> items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ", ";
        detail::append_arg(out, items[i]);
    }
    out += ']';
    return out;
}

ShapeLabel parse_shape_label(std::string_view text, bool allow_zero) {
    ShapeLabel out;
    if (text.empty()) {
        out.fault = ShapeLabelFault::empty;
        return out;
    }
    // Each 'x' ends a piece, so "2x" leaves an empty last piece and refuses as bad_piece; on any
    // fault dims is cleared, and a bad piece wins over a zero, as in "0xq".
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

Expected<std::uint64_t> normalise_signed_axis(std::int64_t axis, std::uint64_t rank) {
    if (rank == 0) return unexpected("rank must be positive");
    // Ranks come from shapes held in memory, far below 2^63.
    std::int64_t r = static_cast<std::int64_t>(rank);
    std::int64_t normalised = axis;
    // Axis -1 with rank 3 gives 2, while -4 normalises to -1 and 3 stays 3, both refused; the
    // message keeps the axis as written.
    if (axis < 0) normalised = axis + r;
    if (normalised < 0 || normalised >= r) {
        return unexpected(format("axis {} is outside rank {}", axis, rank));
    }
    return static_cast<std::uint64_t>(normalised);
}

Expected<std::uint64_t> parse_static_axis(std::string_view label, std::string_view word, std::uint64_t rank) {
    // The size test runs first so both substr calls stay in range; a label ending right after
    // ":axis:" passes it and then refuses as a non-integer, while "sum:axis:-1" with rank 2 yields
    // 1.
    if (label.size() < word.size() + 6 || label.substr(0, word.size()) != word ||
        label.substr(word.size(), 6) != ":axis:") {
        return unexpected(format("{} operation requires static axis metadata {0}:axis:<int>", word));
    }
    auto axis = parse_signed_field(label.substr(word.size() + 6));
    if (!axis) return unexpected(format("{} axis metadata must be an integer", word));
    auto normalised = normalise_signed_axis(*axis, rank);
    if (!normalised) return unexpected(format("{} axis metadata is invalid: {}", word, normalised.error()));
    return *normalised;
}

ShapeSize shape_size(std::span<const std::uint64_t> shape, bool refuse_zero) {
    ShapeSize out;
    // Without refuse_zero a zero makes the size 0, after which no later product can overflow; {2,
    // 3, 4} gives 24.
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

Ravel ravel_coordinate(std::span<const std::uint64_t> coordinate, std::span<const std::uint64_t> shape) {
    Ravel out;
    if (coordinate.size() != shape.size()) {
        out.fault = RavelFault::rank;
        return out;
    }
    std::uint64_t stride = 1;
    std::uint64_t sum = 0;
    // Stride is the product of the later dimensions: shape {2, 3} with coordinate {1, 2} adds 2 *
    // 1, then 1 * 3, giving flat 5 and final stride 6, so the whole size must fit in 64 bits.
    for (std::size_t k = shape.size(); k-- > 0;) {
        const std::uint64_t dim = shape[k];
        const std::uint64_t c = coordinate[k];
        if (c >= dim) {
            out.fault = RavelFault::coordinate;
            // axis_from_end is 0 for the last axis; a stride fault leaves the axis, coordinate and
            // dimension fields at zero.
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

void unravel_index(std::uint64_t flat, std::span<const std::uint64_t> shape,
                   std::span<std::uint64_t> coordinate) {
    // Peels the last axis first by remainder and quotient, undoing ravel_coordinate: flat 5 in
    // shape {2, 3} gives 5 % 3 = 2, then 1 % 2 = 1, coordinate {1, 2}; coordinate must hold at
    // least shape.size() entries.
    for (std::size_t k = shape.size(); k-- > 0;) {
        coordinate[k] = flat % shape[k];
        flat /= shape[k];
    }
}

}  // namespace oqe::program_ad

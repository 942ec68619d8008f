// diagflat elements.
#include "program_ad/ops/linalg_diagflat.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"

namespace oqe::program_ad::linalg_diagflat {

// Multiplies the pieces left to right, starting from 1. "2x3" gives 6. "2x0x3" gives 0, which
// later refuses every source index. An overflow is detected at the first piece that causes it,
// even if a later piece is zero.
Expected<std::uint64_t> parse_shape_size(std::uint64_t index, std::string_view text) {
    auto malformed = [index] { return unexpected(format("effect {} diagflat shape metadata is malformed", index)); };
    if (text.empty()) return malformed();
    std::uint64_t size = 1;
    while (true) {
        const std::size_t x = text.find('x');
        auto dim = parse_unsigned_field(text.substr(0, x));
        if (!dim) return malformed();
        if (__builtin_mul_overflow(size, *dim, &size)) {
            return unexpected(format("effect {} diagflat shape metadata overflows", index));
        }
        if (x == std::string_view::npos) return size;
        text = text.substr(x + 1);
    }
}

// Checks run in this order: the label keywords, the shape size, the offset's form, the source
// index against the size, and only then the input. For 'linalg:diagflat:2x3:offset:-1:construct:5'
// the size is 6, so index 5 is accepted.
Expected<double> parse_diagflat(std::uint64_t index, std::string_view label, std::span<const double> inputs) {
    const auto f = split_fields(label);
    if (f.size() != 7 || f[0] != "linalg" || f[1] != "diagflat" || f[3] != "offset" || f[5] != "construct") {
        return unexpected(format("effect {} diagflat operation metadata is malformed", index));
    }
    auto size = parse_shape_size(index, f[2]);
    if (!size) return std::move(size).failure();
    // The offset must parse as a signed field, but its value is not used: diagflat places every
    // flattened element regardless of where the diagonal lies.
    if (!parse_signed_field(f[4])) return unexpected(format("effect {} diagflat offset metadata is malformed", index));
    auto source_index = parse_unsigned_field(f[6]);
    if (!source_index) return unexpected(format("effect {} diagflat source index metadata is malformed", index));
    if (*source_index >= *size) {
        return unexpected(format("effect {} diagflat source index is outside the flattened source shape", index));
    }
    if (inputs.size() != 1) {
        return unexpected(format("effect {} diagflat replay requires exactly one source operand", index));
    }
    if (!std::isfinite(inputs[0])) return unexpected(format("effect {} diagflat input must be finite", index));
    // The value is the single finite input, unchanged.
    return inputs[0];
}

}  // namespace oqe::program_ad::linalg_diagflat

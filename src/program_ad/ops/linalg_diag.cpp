// diag elements.
#include "program_ad/ops/linalg_diag.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"

namespace oqe::program_ad::linalg_diag {

// Maps the shared shape parser's fault kinds to diag messages. An empty label and a bad piece
// share the "malformed" message, and a zero dimension gets its own.
Expected<std::vector<std::uint64_t>> parse_shape_label(std::uint64_t index, std::string_view text) {
    const ShapeLabel shape = program_ad::parse_shape_label(text);
    switch (shape.fault) {
        case ShapeLabelFault::empty:
        case ShapeLabelFault::bad_piece:
            return unexpected(format("effect {} diag shape metadata is malformed", index));
        case ShapeLabelFault::zero_dimension:
            return unexpected(format("effect {} diag dimensions must be positive", index));
        case ShapeLabelFault::none: break;
    }
    return shape.dims;
}

// For k >= 0 the diagonal starts at column k and has min(rows, cols - k) entries, or none once k
// reaches cols. For example, 2x3 with k = 1 gives min(2, 2) = 2, and k = 3 gives 0.
std::uint64_t diagonal_length(std::uint64_t rows, std::uint64_t cols, std::int64_t offset) {
    if (offset >= 0) {
        const auto k = static_cast<std::uint64_t>(offset);
        return k >= cols ? 0 : std::min(rows, cols - k);
    }
    // Rows r >= |k| with r + k < cols; |k| of INT64_MIN is 2^63, exact in u64.
    const std::uint64_t k = std::uint64_t{0} - static_cast<std::uint64_t>(offset);
    // For a 3x2 matrix with k = -1, |k| = 1 and the length is min(3 - 1, 2) = 2. With |k| >= rows
    // it is 0.
    return k >= rows ? 0 : std::min(rows - k, cols);
}

Status validate_diag_metadata(std::uint64_t index, std::span<const std::uint64_t> shape, std::int64_t offset,
                              std::uint64_t source_index, DiagMode mode) {
    // Extract reads one element of a diagonal of a matrix. An offset past the matrix edge gives
    // length 0, so every source index is refused for it.
    if (mode == DiagMode::extract) {
        if (shape.size() != 2) return format("effect {} diag extract requires rank-2 source metadata", index);
        if (source_index >= diagonal_length(shape[0], shape[1], offset)) {
            return format("effect {} diag extract source index is outside diagonal shape", index);
        }
        return std::nullopt;
    }
    // Construct places a vector element on a diagonal, so the source must be rank 1 and the index
    // must be below its length.
    if (shape.size() != 1 || source_index >= shape[0]) {
        return format("effect {} diag construct source index is outside vector shape", index);
    }
    std::uint64_t side = 0;
    // INT64_MIN is refused separately because negating it would overflow the signed type. `side`
    // is computed only to detect an overflowing n + |k|.
    if (offset == INT64_MIN ||
        __builtin_add_overflow(shape[0], static_cast<std::uint64_t>(offset < 0 ? -offset : offset), &side)) {
        return format("effect {} diag construct shape overflows", index);
    }
    return std::nullopt;
}

// The single input is checked, for count and then for finiteness, before the label. The label has
// seven fields, for example 'linalg:diag:2x3:offset:1:extract:0': shape, offset value, mode and
// source index at 2, 4, 5 and 6.
Expected<double> diag_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs) {
    if (inputs.size() != 1) return unexpected(format("effect {} diag replay requires exactly one source operand", index));
    if (!std::isfinite(inputs[0])) return unexpected(format("effect {} diag input must be finite", index));
    const auto f = split_fields(label);
    if (f.size() != 7 || f[0] != "linalg" || f[1] != "diag" || f[3] != "offset") {
        return unexpected(format("effect {} diag operation metadata is malformed", index));
    }
    auto shape = parse_shape_label(index, f[2]);
    if (!shape) return std::move(shape).failure();
    auto offset = parse_signed_field(f[4]);
    if (!offset) return unexpected(format("effect {} diag offset metadata is malformed", index));
    DiagMode mode;
    if (f[5] == "extract") {
        mode = DiagMode::extract;
    } else if (f[5] == "construct") {
        mode = DiagMode::construct;
    } else {
        return unexpected(format("effect {} diag mode metadata is malformed", index));
    }
    auto source_index = parse_unsigned_field(f[6]);
    if (!source_index) return unexpected(format("effect {} diag source index metadata is malformed", index));
    if (auto refused = validate_diag_metadata(index, *shape, *offset, *source_index, mode)) {
        return unexpected(std::move(*refused));
    }
    // Every check passed, so the effect's value is the source element itself.
    return inputs[0];
}

}  // namespace oqe::program_ad::linalg_diag

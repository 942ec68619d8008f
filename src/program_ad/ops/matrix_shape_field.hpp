// The "RxC" field of the matrix operators' labels: exactly two pieces
// around one lower-case 'x', each an unsigned integer field.
#pragma once

#include <cstdint>
#include <string_view>

#include "program_ad/ir/labels.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {

struct MatrixShapeField {
    std::uint64_t rows = 0, cols = 0;
};

/// The two sizes, or `fail(what)` in the operator's words with `what`
/// "shape metadata is malformed", "row metadata is malformed" or
/// "column metadata is malformed".
template <class Fail>
Expected<MatrixShapeField> read_matrix_shape_field(std::string_view field, Fail fail) {
    const std::size_t x = field.find('x');
    if (x == std::string_view::npos || field.find('x', x + 1) != std::string_view::npos)
        return fail("shape metadata is malformed");
    auto rows = parse_unsigned_field(field.substr(0, x));
    if (!rows) return fail("row metadata is malformed");
    auto cols = parse_unsigned_field(field.substr(x + 1));
    if (!cols) return fail("column metadata is malformed");
    return MatrixShapeField{*rows, *cols};
}

}  // namespace oqe::program_ad

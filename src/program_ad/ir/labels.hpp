// Operation-label conventions shared by the Program AD operator library and
// the interpreters: field splitting, the integer and shape field forms, axis
// normalisation, row-major index arithmetic and the message form of lists.
// Float fields are number literals (number_literal.hpp); quoted label fields
// use the messages' quoting (text_forms.hpp).
//
// Every routine is pure and reports a refusal as a value; each operator wraps
// the fault kinds in its own wording.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "program_ad/ir/number_literal.hpp"
#include "program_ad/ir/result.hpp"
#include "program_ad/ir/text_forms.hpp"

namespace oqe::program_ad {

/// The entries of `index` in order without the one at position `axis`; a
/// full copy when `axis` is not below the length. Maps a source coordinate to
/// the coordinate of its reduced group.
std::vector<std::uint64_t> index_without_axis(std::span<const std::uint64_t> index,
                                              std::uint64_t axis);


/// Splits at every ':'; empty fields count ('a::b' has three fields).
std::vector<std::string_view> split_fields(std::string_view label);

/// Optional single '+', then one or more ASCII digits, at most 2^64 - 1.
std::optional<std::uint64_t> parse_unsigned_field(std::string_view text);

/// Optional '+' or '-', then one or more ASCII digits, within int64.
std::optional<std::int64_t> parse_signed_field(std::string_view text);

/// "[2, 3]"; "[]" for the empty list.
std::string format_list(std::span<const std::uint64_t> items);

enum class ShapeLabelFault { none, empty, bad_piece, zero_dimension };

struct ShapeLabel {
    std::vector<std::uint64_t> dims;
    ShapeLabelFault fault = ShapeLabelFault::none;
};

/// Unsigned pieces joined by 'x' ("2x3", "4"). The first failing piece
/// decides; a zero dimension is refused after all pieces parsed unless
/// `allow_zero`.
ShapeLabel parse_shape_label(std::string_view text, bool allow_zero = false);

/// Signed-form axis normalisation: a negative axis counts from the end.
/// Refusals are the inner texts "rank must be positive" and
/// "axis {} is outside rank {}", which the caller wraps.
Expected<std::uint64_t> normalise_signed_axis(std::int64_t axis, std::uint64_t rank);

/// The interpreter's axis of '<word>:axis:<int>' (sum, mean, prod, stack,
/// concatenate): the whole rest of the label is one signed field, normalised
/// against `rank`. Messages begin with `word` and carry no effect index.
Expected<std::uint64_t> parse_static_axis(std::string_view label, std::string_view word, std::uint64_t rank);

enum class SizeFault { none, zero_dimension, overflow };

struct ShapeSize {
    std::uint64_t size = 1;
    SizeFault fault = SizeFault::none;
};

/// Product of the dimensions, first to last, with an overflow check; the
/// empty shape has size 1. With `refuse_zero`, a zero dimension is tested
/// before its multiplication and the first offending dimension decides.
ShapeSize shape_size(std::span<const std::uint64_t> shape, bool refuse_zero);

enum class RavelFault { none, rank, coordinate, stride };

struct Ravel {
    std::uint64_t flat = 0;
    RavelFault fault = RavelFault::none;
    std::uint64_t axis_from_end = 0;  // the offending axis for `coordinate`
    std::uint64_t coordinate = 0;
    std::uint64_t dimension = 0;
};

/// Validating row-major ravel of the operator modules: axes from the last to
/// the first with a running stride; the stride test covers the first axis too.
Ravel ravel_coordinate(std::span<const std::uint64_t> coordinate, std::span<const std::uint64_t> shape);

/// Row-major coordinate of `flat` (below the size; no zero dimension).
void unravel_index(std::uint64_t flat, std::span<const std::uint64_t> shape,
                   std::span<std::uint64_t> coordinate);

}  // namespace oqe::program_ad

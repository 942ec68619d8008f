// The array value of the value-and-gradient replay and the shape arithmetic
// that its forward and reverse rules share.
//
// Every operation returns its result or a refusal text; the replay turns a
// refusal into its one blocked reason.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "program_ad/ir/result.hpp"
#include "program_ad/ir/name_table.hpp"
#include "program_ad/ir/number_literal.hpp"
#include "program_ad/ir/records.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {


using Shape = std::vector<std::uint64_t>;

/// A shape (outermost axis first, empty for a scalar) and its elements in
/// row-major order. Values built by `create` or `filled` have no zero
/// dimension, exactly the shape's size as element count and finite entries;
/// `scalar` and number-literal operands may hold any float.
struct ProgramADNumericValue {
    Shape shape;
    std::vector<double> values;

    static Expected<ProgramADNumericValue> create(Shape shape, std::vector<double> values);
    static ProgramADNumericValue scalar(double value);
    static Expected<ProgramADNumericValue> filled(const Shape& shape, double value);
    /// The one element of a value of empty shape.
    Expected<double> scalar_value() const;
};

/// Keys view the document's texts, which outlive every table of a replay.
template <class V>
using TextMap = NameTable<V>;

/// SSA name -> declared shape; a later declaration replaces an earlier one.
using ShapeTable = TextMap<Shape>;
/// Target name -> latest value stored under it.
using ValueTable = TextMap<ProgramADNumericValue>;

/// "[2, 3]", "[]".
std::string format_shape(std::span<const std::uint64_t> shape);

/// Element count; refuses a zero dimension and an overflow, first offending
/// dimension first.
Expected<std::uint64_t> shape_size(std::span<const std::uint64_t> shape);

/// Row-major flat index, first axis to last, bounds before arithmetic.
Expected<std::uint64_t> ravel_index(std::span<const std::uint64_t> coordinate,
                                    std::span<const std::uint64_t> shape);

Expected<Shape> broadcast_shape(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);

/// The source flat index that output coordinate `out` reads under broadcasting.
Expected<std::uint64_t> broadcast_source_flat_index(std::span<const std::uint64_t> source,
                                                    std::span<const std::uint64_t> out);

Expected<ProgramADNumericValue> broadcast_to(const ProgramADNumericValue& value, const Shape& target);

/// The refusal of ProgramADNumericValue::create for these values in this
/// shape, for a rule that checks a value before it builds it.
Status value_refusal(std::span<const std::uint64_t> shape, std::span<const double> values);

/// The refusal of transpose_reversed_axes for a value of `shape`.
Status transpose_refusal(std::span<const std::uint64_t> shape, std::span<const std::uint64_t> target);

/// Output element (i, j, k) is source element (k, j, i).
Expected<ProgramADNumericValue> transpose_reversed_axes(const ProgramADNumericValue& value,
                                                        const Shape& target);

Expected<ProgramADNumericValue> scale_value(const ProgramADNumericValue& value, double factor);

/// The declared shape of an effect's target.
Expected<Shape> target_shape(std::uint64_t effect_index, std::string_view target,
                             const ShapeTable& shapes);

/// The operand named by `text`, or the scalar of a number literal.
Expected<ProgramADNumericValue> numeric_operand(std::string_view text, const ValueTable& values);

/// Every input in input order; an effect without inputs is refused.
Expected<std::vector<ProgramADNumericValue>> numeric_operands(std::uint64_t effect_index,
                                                              std::span<const IrText> inputs,
                                                              const ValueTable& values);

/// The step in `source`'s flat index along each of `rank` output axes when
/// the output is a broadcast of `source` (0 along the axes it repeats).
inline std::vector<std::uint64_t> broadcast_strides(std::span<const std::uint64_t> source, std::size_t rank) {
    const std::size_t offset = rank - source.size();
    std::vector<std::uint64_t> stride(rank, 0);
    std::uint64_t step = 1;
    for (std::size_t j = source.size(); j-- > 0;) {
        if (source[j] != 1) stride[offset + j] = step;
        step *= source[j];
    }
    return stride;
}

/// Calls visit(output flat index, source flat index) for every position of
/// `out` in ascending order, where `out` is a broadcast of `source` (as
/// broadcast_shape checks) of `size` elements: the flat-index form of
/// broadcast_source_flat_index, walked with one stride per output axis.
template <class Visit>
void for_each_broadcast(std::span<const std::uint64_t> source, std::span<const std::uint64_t> out,
                        std::uint64_t size, Visit visit) {
    const std::size_t rank = out.size();
    const std::vector<std::uint64_t> stride = broadcast_strides(source, rank);
    std::vector<std::uint64_t> coordinate(rank, 0);
    std::uint64_t from = 0;
    for (std::uint64_t i = 0; i < size; ++i) {
        visit(i, from);
        for (std::size_t k = rank; k-- > 0;) {
            from += stride[k];
            if (++coordinate[k] < out[k]) break;
            from -= stride[k] * out[k];
            coordinate[k] = 0;
        }
    }
}

/// for_each_broadcast over two sources at once: calls visit(output flat
/// index, flat index in `a`, flat index in `b`) for every position of `out`
/// in ascending order, where `out` is the broadcast of `a` and `b` (as
/// broadcast_shape gives it) of `size` elements. The last axis is walked as
/// one run with a fixed step in each source.
template <class Visit>
void for_each_broadcast_pair(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                             std::span<const std::uint64_t> out, std::uint64_t size, Visit visit) {
    const std::size_t rank = out.size();
    if (rank == 0) {
        visit(std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{0});
        return;
    }
    const std::vector<std::uint64_t> stride_a = broadcast_strides(a, rank);
    const std::vector<std::uint64_t> stride_b = broadcast_strides(b, rank);
    const std::uint64_t run = out[rank - 1];
    const std::uint64_t step_a = stride_a[rank - 1];
    const std::uint64_t step_b = stride_b[rank - 1];
    std::vector<std::uint64_t> coordinate(rank, 0);
    std::uint64_t from_a = 0;
    std::uint64_t from_b = 0;
    for (std::uint64_t i = 0; i < size; i += run) {
        for (std::uint64_t j = 0; j < run; ++j) visit(i + j, from_a + j * step_a, from_b + j * step_b);
        for (std::size_t k = rank - 1; k-- > 0;) {
            from_a += stride_a[k];
            from_b += stride_b[k];
            if (++coordinate[k] < out[k]) break;
            from_a -= stride_a[k] * out[k];
            from_b -= stride_b[k] * out[k];
            coordinate[k] = 0;
        }
    }
}

/// Storage for `count` doubles; a count no allocation can hold is a
/// MemoryError rather than a wrapped byte size.
std::vector<double> allocate_values(std::uint64_t count);

}  // namespace oqe::program_ad

// The array value of the value-and-gradient replay and the shape arithmetic
// that its forward and reverse rules share.
//
// Every operation returns its result or a refusal text; the replay turns a
// refusal into its one blocked reason.
#pragma once

#include <array>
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

namespace detail {

/// The axes a broadcast walk steps through, outermost first, each with the
/// step of every source's flat index along it: the output's axes of size
/// one dropped (their coordinate is always 0) and neighbouring axes merged
/// where every source steps through them as one axis (contiguous in it, or
/// repeated along both). A walk of one element has one axis of one. The
/// positions, their order and the source indices are those of the full
/// shape; only the carries between them go, so a walk costs its elements
/// whatever the rank.
template <std::size_t Sources>
struct BroadcastAxes {
    std::vector<std::uint64_t> extent;
    std::vector<std::array<std::uint64_t, Sources>> stride;
};

template <std::size_t Sources>
BroadcastAxes<Sources> broadcast_axes(const std::array<std::span<const std::uint64_t>, Sources>& sources,
                                      std::span<const std::uint64_t> out) {
    std::array<std::vector<std::uint64_t>, Sources> full;
    for (std::size_t s = 0; s < Sources; ++s) full[s] = broadcast_strides(sources[s], out.size());
    BroadcastAxes<Sources> axes;
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (out[k] == 1) continue;
        std::array<std::uint64_t, Sources> step;
        bool merges = !axes.extent.empty();
        for (std::size_t s = 0; s < Sources; ++s) {
            step[s] = full[s][k];
            // No overflow: a step times its extent is at most the source's size.
            merges = merges && axes.stride.back()[s] == step[s] * out[k];
        }
        if (merges) {
            axes.extent.back() *= out[k];
            axes.stride.back() = step;
        } else {
            axes.extent.push_back(out[k]);
            axes.stride.push_back(step);
        }
    }
    if (axes.extent.empty()) {
        axes.extent.push_back(1);
        axes.stride.push_back({});
    }
    return axes;
}

/// Calls run(output flat index, source flat indices, length, source steps)
/// for each run of the last simplified axis in ascending order: the run
/// covers output positions i to i + length - 1, source s read at
/// from[s] + j * step[s] for the j-th of them.
template <std::size_t Sources, class Run>
void for_each_broadcast_run(const std::array<std::span<const std::uint64_t>, Sources>& sources,
                            std::span<const std::uint64_t> out, std::uint64_t size, Run run) {
    const BroadcastAxes<Sources> axes = broadcast_axes(sources, out);
    const std::size_t last = axes.extent.size() - 1;
    const std::uint64_t length = axes.extent[last];
    std::vector<std::uint64_t> coordinate(last, 0);
    std::array<std::uint64_t, Sources> from{};
    for (std::uint64_t i = 0; i < size; i += length) {
        run(i, from, length, axes.stride[last]);
        for (std::size_t k = last; k-- > 0;) {
            for (std::size_t s = 0; s < Sources; ++s) from[s] += axes.stride[k][s];
            if (++coordinate[k] < axes.extent[k]) break;
            for (std::size_t s = 0; s < Sources; ++s) from[s] -= axes.stride[k][s] * axes.extent[k];
            coordinate[k] = 0;
        }
    }
}

}  // namespace detail

/// Calls visit(output flat index, source flat index) for every position of
/// `out` in ascending order, where `out` is a broadcast of `source` (as
/// broadcast_shape checks) of `size` elements: the flat-index form of
/// broadcast_source_flat_index.
template <class Visit>
void for_each_broadcast(std::span<const std::uint64_t> source, std::span<const std::uint64_t> out,
                        std::uint64_t size, Visit visit) {
    detail::for_each_broadcast_run<1>({source}, out, size, [&](std::uint64_t i, const auto& from,
                                                               std::uint64_t length, const auto& step) {
        const std::uint64_t p = from[0];
        const std::uint64_t dp = step[0];
        for (std::uint64_t j = 0; j < length; ++j) visit(i + j, p + j * dp);
    });
}

/// for_each_broadcast over two sources at once: calls visit(output flat
/// index, flat index in `a`, flat index in `b`) for every position of `out`
/// in ascending order, where `out` is the broadcast of `a` and `b` (as
/// broadcast_shape gives it) of `size` elements.
template <class Visit>
void for_each_broadcast_pair(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                             std::span<const std::uint64_t> out, std::uint64_t size, Visit visit) {
    detail::for_each_broadcast_run<2>({a, b}, out, size, [&](std::uint64_t i, const auto& from,
                                                             std::uint64_t length, const auto& step) {
        const std::uint64_t p = from[0];
        const std::uint64_t q = from[1];
        const std::uint64_t dp = step[0];
        const std::uint64_t dq = step[1];
        for (std::uint64_t j = 0; j < length; ++j) visit(i + j, p + j * dp, q + j * dq);
    });
}

/// Storage for `count` doubles; a count no allocation can hold is a
/// MemoryError rather than a wrapped byte size.
std::vector<double> allocate_values(std::uint64_t count);

}  // namespace oqe::program_ad

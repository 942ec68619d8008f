// Shape and index routines of the reduction operators, each operator giving
// its own wording, and the row-major layout of the groups of an axis
// reduction.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {

using Dims = std::vector<std::uint64_t>;

/// The refusal texts of one operator's shape and index routines.
struct IndexWording {
    std::string zero_dimension;  // empty: zero dimensions pass the size walk
    std::string size_overflow;
    std::string rank_template;        // "... {} ... {}": coordinate length, rank
    std::string coordinate_template;  // "... {} ... {}": coordinate, dimension
    std::string stride_overflow;
};

/// "W shaped values must have non-zero dimensions", "W shaped value size
/// overflowed", "W index rank {} ...", "W coordinate {} ...", "W ravel stride
/// overflowed": the wording of prod, var, std and the order statistics.
IndexWording reduction_wording(std::string_view word);

/// Product of the dimensions, first to last; the empty shape has size 1.
Expected<std::uint64_t> worded_shape_size(std::span<const std::uint64_t> shape, const IndexWording& wording);

/// Validating row-major ravel: axes from the last to the first.
Expected<std::uint64_t> worded_ravel(std::span<const std::uint64_t> coordinate,
                                     std::span<const std::uint64_t> shape, const IndexWording& wording);

/// `shape` without the entry at `axis`.
Dims without_axis(std::span<const std::uint64_t> shape, std::uint64_t axis);

/// The groups of a reduction along `axis` of a shape that holds its size in
/// memory (no zero dimension, no overflow): group g = o * inner + i collects
/// the source flat indices (o * extent + j) * inner + i for j ascending,
/// which is the row-major position of the coordinate without the axis in the
/// reduced shape and ascending source order within the group.
struct AxisLayout {
    std::uint64_t outer = 1;   // product of the dimensions before the axis
    std::uint64_t extent = 1;  // the axis dimension: members per group
    std::uint64_t inner = 1;   // product of the dimensions after the axis

    static AxisLayout of(std::span<const std::uint64_t> shape, std::uint64_t axis);
    std::uint64_t groups() const { return outer * inner; }
    /// Source flat index of member j of group g.
    std::uint64_t member(std::uint64_t g, std::uint64_t j) const {
        return ((g / inner) * extent + j) * inner + g % inner;
    }
};

}  // namespace oqe::program_ad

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
    /// All `count` values as one group.
    static AxisLayout whole(std::uint64_t count) { return AxisLayout{1, count, 1}; }
    std::uint64_t groups() const { return outer * inner; }
    /// Source flat index of member j of group g.
    std::uint64_t member(std::uint64_t g, std::uint64_t j) const {
        return ((g / inner) * extent + j) * inner + g % inner;
    }
};

/// Calls visit(g, first) for every group g of `layout` in group order, where
/// `first` is the source flat index of its first member; the first refusal
/// stops it.
template <class Visit>
Status for_each_group(const AxisLayout& layout, Visit visit) {
    const std::uint64_t block = layout.extent * layout.inner;
    std::uint64_t g = 0;
    for (std::uint64_t o = 0; o < layout.outer; ++o) {
        for (std::uint64_t i = 0; i < layout.inner; ++i, ++g) {
            if (Status refused = visit(g, o * block + i)) return refused;
        }
    }
    return std::nullopt;
}

/// The members of one reduction group read in place: member j is
/// data[j * stride]. Groups are read where they lie rather than gathered.
struct GroupView {
    const double* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t stride = 1;

    double operator[](std::uint64_t j) const { return data[j * stride]; }
    /// Every value, in order.
    static GroupView whole(std::span<const double> values) { return {values.data(), values.size(), 1}; }
    /// The group of `layout` whose first member is values[first].
    static GroupView at(const AxisLayout& layout, std::span<const double> values, std::uint64_t first) {
        return {values.data() + first, layout.extent, layout.inner};
    }
};

/// The entries of one reduction group in a buffer of the source's shape,
/// written in place: entry j is data[j * stride].
struct GroupSlots {
    double* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t stride = 1;

    double& operator[](std::uint64_t j) const { return data[j * stride]; }
    static GroupSlots whole(std::span<double> values) { return {values.data(), values.size(), 1}; }
    static GroupSlots at(const AxisLayout& layout, std::span<double> values, std::uint64_t first) {
        return {values.data() + first, layout.extent, layout.inner};
    }
};

}  // namespace oqe::program_ad

// Worded shape and index routines of the reduction operators.
#include "program_ad/ops/reduction_shapes.hpp"

#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"

namespace oqe::program_ad {

// The rank and coordinate texts are joined rather than formatted, so their {} placeholders stay
// for worded_ravel to fill later. The zero-dimension text is never empty here, so zero dimensions
// are refused.
IndexWording reduction_wording(std::string_view word) {
    return IndexWording{
        format("{} shaped values must have non-zero dimensions", word),
        format("{} shaped value size overflowed", word),
        std::string(word) + " index rank {} does not match shape rank {}",
        std::string(word) + " coordinate {} is outside dimension {}",
        format("{} ravel stride overflowed", word),
    };
}

Expected<std::uint64_t> worded_shape_size(std::span<const std::uint64_t> shape, const IndexWording& wording) {
    // shape_size is asked to refuse zero dimensions only when a wording for that refusal exists.
    const ShapeSize size = shape_size(shape, !wording.zero_dimension.empty());
    switch (size.fault) {
        case SizeFault::zero_dimension: return unexpected(wording.zero_dimension);
        case SizeFault::overflow: return unexpected(wording.size_overflow);
        case SizeFault::none: break;
    }
    return size.size;
}

Expected<std::uint64_t> worded_ravel(std::span<const std::uint64_t> coordinate,
                                     std::span<const std::uint64_t> shape, const IndexWording& wording) {
    const Ravel r = ravel_coordinate(coordinate, shape);
    switch (r.fault) {
        // Both templates take two values: the coordinate length and the rank, or the offending
        // coordinate and its dimension.
        case RavelFault::rank: return unexpected(format(wording.rank_template, coordinate.size(), shape.size()));
        case RavelFault::coordinate: return unexpected(format(wording.coordinate_template, r.coordinate, r.dimension));
        case RavelFault::stride: return unexpected(wording.stride_overflow);
        case RavelFault::none: break;
    }
    return r.flat;
}

Dims without_axis(std::span<const std::uint64_t> shape, std::uint64_t axis) {
    return index_without_axis(shape, axis);
}

// Shape {2, 3, 4} with axis 1 gives outer 2, extent 3, inner 4, which is 8 groups of 3. An axis
// past the last dimension leaves extent at 1 and folds every dimension into outer.
AxisLayout AxisLayout::of(std::span<const std::uint64_t> shape, std::uint64_t axis) {
    AxisLayout layout;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (k < axis) layout.outer *= shape[k];
        else if (k == axis) layout.extent = shape[k];
        else layout.inner *= shape[k];
    }
    return layout;
}

}  // namespace oqe::program_ad

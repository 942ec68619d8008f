// Finite-difference gradient of an n-dimensional array along one axis as a
// compact scalar effect: one effect yields the derivative estimate at one
// element. Central differences inside, first- or second-order one-sided
// differences at the ends, with a uniform spacing or explicit coordinates.
// The inputs are the source's values in row-major order; the label
// ('stencil:gradient:shape:2x5:axis:1:edge:2:spacing:scalar=0.5:out:7')
// carries the shape, the axis, the edge order, the spacing and the output's
// flat index.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "program_ad/ir/result.hpp"

namespace oqe::program_ad::stencil_reduction {

struct StencilSpec {
    std::vector<std::uint64_t> shape;  // rank >= 1, no zero dimension
    bool uniform = true;               // scalar spacing, else coordinates
    double spacing = 1.0;              // finite, non-zero
    std::vector<double> coordinates;   // >= 2 finite, strictly monotonic
    std::uint64_t axis = 0;
    std::uint64_t edge_order = 1;  // 1 or 2
    std::uint64_t output_index = 0;
};

/// A position along the axis and its coefficient.
struct Term {
    std::uint64_t position = 0;
    double coefficient = 0.0;
};

/// Twelve positional fields; then shape, axis, edge order, spacing and
/// output index, the first failure deciding.
Expected<StencilSpec> parse_stencil_operation(std::uint64_t index, std::string_view label);

/// Size (overflow-checked), input count, finite inputs, axis below the rank,
/// enough samples for the edge order, coordinates matching the axis, output
/// index below the size, in that order.
Status validate_source(std::uint64_t index, const StencilSpec& spec, std::span<const double> inputs);

/// Row-major coordinate of `flat` in `shape`, the size recomputed.
Expected<std::vector<std::uint64_t>> unravel_index(std::uint64_t index, std::span<const std::uint64_t> shape,
                                                   std::uint64_t flat);

/// The two or three terms at position i (below the axis length) of a
/// validated spec; every coefficient must be finite.
Expected<std::vector<Term>> gradient_coefficients(std::uint64_t index, const StencilSpec& spec, std::uint64_t i);

/// Row-major flat index of `coordinate` with its `axis` entry replaced by
/// `position` (inside a validated shape).
std::uint64_t flat_with_axis(std::span<const std::uint64_t> shape, std::span<const std::uint64_t> coordinate,
                             std::uint64_t axis, std::uint64_t position);

/// Parse, validate, then -0.0 plus coefficient * input over the terms in
/// order; a non-finite value is refused.
Expected<double> stencil_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs);

/// The work of `stencil_output_value` beyond its one pass over the inputs:
/// the output's coordinate and the flat index of each of its at most three
/// terms, one operation per axis, and a multiply-add per term. A label that
/// does not parse is refused as the operator refuses it; a source the
/// operator refuses costs nothing.
Expected<std::uint64_t> stencil_work(std::uint64_t index, std::string_view label, std::span<const double> inputs);

}  // namespace oqe::program_ad::stencil_reduction

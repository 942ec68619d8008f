// One-dimensional piecewise-linear interpolation as a compact scalar effect:
// one effect yields the interpolated value at one sample point. The inputs
// are the sample points followed by the function values at the knots; the
// label ('interpolation:interp:samples:3:grid:0,1,2:left:none:right:99:out:2')
// carries the knots, the optional fill values and the sample's index. A
// sample on a knot is refused: the derivative with respect to it is
// undefined there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "program_ad/ir/result.hpp"

namespace oqe::program_ad::interpolation_reduction {

struct InterpolationSpec {
    std::optional<double> left, right;  // finite when given
    std::vector<double> grid;           // >= 2 finite, strictly increasing
    std::uint64_t samples = 1;          // S >= 1
    std::uint64_t output_index = 0;
};

/// Where a sample lies: left or right of the grid, or inside segment k with
/// weight t = (s - grid[k]) / (grid[k + 1] - grid[k]).
struct Segment {
    enum class Where { left, right, inside } where = Where::inside;
    std::uint64_t k = 0;
    double t = 0.0;
};

/// Twelve positional fields; then the sample count, the grid, the left and
/// right fill values and the output index, the first failure deciding.
Expected<InterpolationSpec> parse_interpolation_operation(std::uint64_t index, std::string_view label);

/// S + G fits in 64 bits, then the input count S + G, the output index below
/// S and finite inputs, in that order.
Status validate_source(std::uint64_t index, const InterpolationSpec& spec, std::span<const double> inputs);

/// Locates a finite sample: on a knot is refused, then left, right, or the
/// segment found by bisection.
Expected<Segment> interpolation_segment(std::uint64_t index, std::span<const double> grid, double sample);

/// Parse, validate, locate; the fill value or end knot value outside the
/// grid, (1 - t) f[k] + t f[k + 1] inside; a non-finite value is refused.
Expected<double> interpolation_output_value(std::uint64_t index, std::string_view label,
                                            std::span<const double> inputs);

/// The work of `interpolation_output_value` beyond its one pass over the
/// inputs: every knot compared with the sample, the bisection's steps (at
/// most the bit width of G - 1) and two multiply-adds. A label that does
/// not parse is refused as the operator refuses it; a source the operator
/// refuses costs nothing.
Expected<std::uint64_t> interpolation_work(std::uint64_t index, std::string_view label,
                                           std::span<const double> inputs);

}  // namespace oqe::program_ad::interpolation_reduction

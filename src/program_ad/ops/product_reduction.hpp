// Arithmetic of the "prod" reduction of the value-and-gradient replay: the
// product of all elements, the product along one axis and the cotangent of
// one product group. The interpreter reads the label and the operand; every
// refusal here begins "prod" or "effect {} prod".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "program_ad/ir/result.hpp"
#include "program_ad/ops/reduction_shapes.hpp"

namespace oqe::program_ad::product_reduction {

/// Size with "prod shaped values must have non-zero dimensions" and "prod
/// shaped value size overflowed", first offending dimension first.
Expected<std::uint64_t> shape_size(std::span<const std::uint64_t> shape);

/// The shape's size must equal `count`: "prod source shape {} expects {}
/// values, got {}".
Status validate_source_size(std::span<const std::uint64_t> shape, std::uint64_t count);

/// `shape` without `axis`; "prod axis {} is outside rank {}".
Expected<Dims> axis_reduction_shape(std::span<const std::uint64_t> shape, std::uint64_t axis);

/// Row-major coordinate of `flat` (below the size of an accepted shape).
Dims unravel_index(std::uint64_t flat, std::span<const std::uint64_t> shape);

/// Validating ravel with the prod wording.
Expected<std::uint64_t> ravel_index(std::span<const std::uint64_t> coordinate, std::span<const std::uint64_t> shape);

/// 1.0 times each value in order; a non-finite final product is refused.
Expected<double> product_all_value(std::uint64_t index, std::span<const double> values);

/// Products along `axis` (normalised, below the rank) of a source whose
/// shape and count were accepted: every output starts at 1.0 and is
/// multiplied by its members in ascending source order; the first
/// non-finite partial product is refused.
Expected<std::vector<double>> product_axis_values(std::uint64_t index, std::span<const std::uint64_t> shape,
                                                  std::uint64_t axis, std::span<const double> values);

/// Writes the cotangents of one group x_1..x_n with cotangent c into `out`:
/// with no zero member (c * P) / x_i, P the group's product from 1.0; with
/// one zero member c * q to it (q the product of the others) and +0.0 to the
/// rest; two or more zeros (-0.0 included) are refused. Two passes over the
/// group.
Status product_group_cotangent(std::uint64_t index, const GroupView& group, double c, const GroupSlots& out);

}  // namespace oqe::program_ad::product_reduction

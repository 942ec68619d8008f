// Composite trapezoidal rule along one axis of one operand, for the
// "trapezoid" reduction of the value-and-gradient replay: a uniform spacing
// ('trapezoid:dx:0.5'), one coordinate per position along the axis
// ('trapezoid:x:0,1,3') or one coordinate per element ('trapezoid:xfull:...'),
// with 'axis:<int>' choosing the axis (the last by default).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "program_ad/ir/result.hpp"
#include "program_ad/ops/reduction_shapes.hpp"

namespace oqe::program_ad::trapezoid_reduction {

enum class GridKind { dx, x, xfull };

struct TrapezoidSpec {
    GridKind grid = GridKind::dx;
    double dx = 1.0;
    std::vector<double> coordinates;  // x or xfull
    std::uint64_t axis = 0;           // normalised, below the operand's rank

    /// Width of segment k (positions k and k + 1, source flat indices p and
    /// q); refused when not finite. Widths may be zero or negative.
    Expected<double> width(std::uint64_t index, std::uint64_t k, std::uint64_t p, std::uint64_t q) const;
};

/// "trapezoid" or "trapezoid:..." .
bool is_trapezoid_operation(std::string_view label);

/// Reads the keys axis and one of dx, x, xfull, in any order.
Expected<TrapezoidSpec> parse_trapezoid_operation(std::uint64_t index, std::string_view label, std::uint64_t rank);

/// Comma-separated finite floats of the x or xfull key.
Expected<std::vector<double>> parse_grid_values(std::uint64_t index, std::string_view key, std::string_view text);

/// A ranked shape whose size equals the value count, and finite values.
Status validate_source(std::uint64_t index, std::span<const std::uint64_t> shape, std::span<const double> values);

/// At least two positions along the axis, and a grid list of the right length.
Status validate_grid(std::uint64_t index, const TrapezoidSpec& spec, std::span<const std::uint64_t> shape,
                     std::uint64_t count);

/// Every segment width that trapezoid_values would take, tested as it tests
/// them, without computing an integral.
Status validate_widths(std::uint64_t index, const TrapezoidSpec& spec, std::span<const std::uint64_t> shape);

/// Size with the trapezoid wording; 1 for the empty shape.
Expected<std::uint64_t> shape_size(std::span<const std::uint64_t> shape);

/// Row-major coordinate of `flat` in `shape`.
Dims unravel_index(std::uint64_t flat, std::span<const std::uint64_t> shape);

/// The source flat index of position k along `axis` of the reduced coordinate.
Expected<std::uint64_t> source_flat_from_reduced_index(std::span<const std::uint64_t> reduced,
                                                       std::span<const std::uint64_t> shape, std::uint64_t axis,
                                                       std::uint64_t k);

/// One integral per reduced position in ascending order, each accumulated
/// from +0.0 as (width * 0.5) * (x_p + x_q) + integral over the segments;
/// a failing width stops at once, then the integrals are checked finite.
Expected<std::vector<double>> trapezoid_values(std::uint64_t index, const TrapezoidSpec& spec,
                                               std::span<const std::uint64_t> shape, std::span<const double> values);

/// Gradient of the integrals: (width * 0.5) * cotangent[r] added to both ends
/// of every segment of reduced position r; one entry per source element.
Expected<std::vector<double>> trapezoid_cotangent(std::uint64_t index, const TrapezoidSpec& spec,
                                                  std::span<const std::uint64_t> shape,
                                                  std::span<const double> cotangent);

}  // namespace oqe::program_ad::trapezoid_reduction

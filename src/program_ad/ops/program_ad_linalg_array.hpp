// The chained matrix product of vectors and matrices, strictly left to
// right, one entry of the result per effect. Operands arrive flat, one after
// another in chain order; their shapes and the wanted entry are label
// metadata ("linalg:multi_dot:3__3x4__4:out:scalar",
// "linalg:multi_dot:2x3__3x4:out:2x4:5").
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "program_ad/ir/result.hpp"

namespace oqe::program_ad::program_ad_linalg_array {

using Shape = std::vector<std::uint64_t>;

/// A scalar (empty shape), vector or matrix with finite values, row-major.
struct TensorValue {
    Shape shape;
    std::vector<double> values;

    /// Refuses a value count other than the shape's product and any
    /// non-finite value.
    static Expected<TensorValue> make(Shape shape, std::vector<double> values);
};

struct MultiDotMetadata {
    std::vector<Shape> operand_shapes;  // at least two, ranks 1 or 2
    std::uint64_t output_index = 0;     // flat, row-major
    std::uint64_t output_size = 1;
    /// Multiply-adds of one evaluation of the chain, and the largest
    /// intermediate or final result; both bounded by the reader.
    std::uint64_t work = 0;
};

/// Operand shapes, rank rules, operand count, output metadata and the
/// inferred result shape, in this order; then the replay's bounds on one
/// evaluation (multiply-adds and result sizes).
Expected<MultiDotMetadata> parse_multi_dot_metadata(std::uint64_t index, std::string_view label,
                                                    std::uint64_t input_count);

/// The whole chain folded from the left; each entry a sum from +0.0 in
/// ascending inner index (a vector·vector step is `dot`). Every operand and
/// intermediate must be finite.
Expected<std::vector<double>> multi_dot_flat_values(std::uint64_t index, std::span<const Shape> shapes,
                                                    std::span<const double> values);

/// Entry `output index` of the chain's result.
Expected<double> multi_dot_output_value(std::uint64_t index, std::string_view label,
                                        std::span<const double> values);

/// Σ a[i]·b[i] from -0.0 in ascending i; refused unless finite.
Expected<double> dot(std::span<const double> a, std::span<const double> b);

/// Multiply-adds of one evaluation, times the number of operand entries, that
/// the reverse rule may spend (one evaluation per entry).
inline constexpr std::uint64_t reverse_work_bound = std::uint64_t{1} << 30;

}  // namespace oqe::program_ad::program_ad_linalg_array

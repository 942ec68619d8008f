// Cumulative sum, cumulative product and n-th order forward difference as
// compact scalar effects: one effect yields one output element, its inputs
// are the source array's values in row-major order and its label
// ('cumsum:axis:1:shape:2x3:out:4', 'diff:n:1:axis:0:shape:4:out:2') carries
// the source shape, the axis (or "flat"), the output's flat index and, for
// diff, the order n.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "program_ad/ir/result.hpp"
#include "program_ad/ops/reduction_shapes.hpp"

namespace oqe::program_ad::cumulative_reduction {

enum class CumulativeKind { cumsum, cumprod, diff };

/// "cumsum", "cumprod", "diff".
std::string_view kind_word(CumulativeKind kind);

struct CumulativeSpec {
    std::optional<std::uint64_t> axis;  // none: over the flattened source
    Dims shape;                         // no zero dimension, rank >= 1
    std::uint64_t n = 0;                // diff order; 0 for cumsum and cumprod
    std::uint64_t output_index = 0;
    CumulativeKind kind = CumulativeKind::cumsum;
};

/// The label's first ':'-field is cumsum, cumprod or diff.
bool is_cumulative_operation(std::string_view label);

/// Reads the label's keys (axis, shape, out, and n for diff) in any order,
/// each at most once; the first failing field decides, then the required
/// keys in the order shape, axis, ranked axis for diff, axis range, n, out.
Expected<CumulativeSpec> parse_cumulative_operation(std::uint64_t index, std::string_view label);

/// The source size (overflow-checked), the input count, finite inputs, the
/// diff order against the axis length and the output index against the
/// output size, in that order.
Status validate_source(std::uint64_t index, const CumulativeSpec& spec, std::span<const double> inputs);

/// The source shape (cumsum/cumprod along an axis), [size] (flat), or the
/// source shape with the axis shortened by n (diff).
Expected<Dims> output_shape(std::uint64_t index, const CumulativeSpec& spec);

/// Source flat indices first + k * stride for k below `length`.
struct IndexRun {
    std::uint64_t first = 0;
    std::uint64_t stride = 1;
    std::uint64_t length = 0;

    std::uint64_t operator[](std::uint64_t k) const { return first + k * stride; }
};

/// cumsum, cumprod: the source flat indices of the output's prefix in
/// ascending order, the output position last. Only for a validated spec.
IndexRun prefix_run(const CumulativeSpec& spec);

/// diff: the n + 1 terms of one output, term l at source flat index
/// positions[l] with coefficient (-1)^(n-l) C(n, l). Binomials are exact
/// while they fit in 64 bits.
struct DiffTerms {
    IndexRun positions;
    std::uint64_t n = 0;
    std::vector<double> half;  // C(n, k) for k = 0..n/2

    double coefficient(std::uint64_t l) const {
        const double c = half[l < n - l ? l : n - l];
        return (n - l) % 2 == 1 ? -c : c;
    }
};

/// Only for a validated spec.
DiffTerms diff_terms(const CumulativeSpec& spec);

/// Parse, validate, then cumsum from -0.0, cumprod from 1.0 or diff from
/// -0.0 over the terms in list order; a non-finite result is refused.
Expected<double> cumulative_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs);

}  // namespace oqe::program_ad::cumulative_reduction

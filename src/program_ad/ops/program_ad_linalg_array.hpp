// The chained matrix product of vectors and matrices, strictly left to
// right, one entry of the result per effect. Operands arrive flat, one after
// another in chain order; their shapes and the wanted entry are label
// metadata ("linalg:multi_dot:3__3x4__4:out:scalar",
// "linalg:multi_dot:2x3__3x4:out:2x4:5").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "program_ad/interp/replay_budget.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad::program_ad_linalg_array {

using Shape = std::vector<std::uint64_t>;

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

/// The chain folded from the left; each entry a sum from +0.0 in ascending
/// inner index (a vector·vector step is `dot`). Every operand and every
/// intermediate must be finite, tested in chain order. The results live in
/// two buffers that every fold reuses (step k writes buffer k mod 2, sized
/// to the largest result it receives), so that a fold allocates nothing.
class ChainFold {
public:
    /// Reads the operand shapes of `meta`, which must outlive the fold.
    explicit ChainFold(const MultiDotMetadata& meta);

    /// Entries of the two buffers together, to hold before constructing.
    static std::uint64_t workspace_size(const MultiDotMetadata& meta);

    /// The result of the chain over the flat operand `values`, operand
    /// `replaced` (if below the operand count) read from `replacement`
    /// instead; valid until the next fold.
    Expected<std::span<const double>> fold(std::span<const double> values, std::size_t replaced = SIZE_MAX,
                                           std::span<const double> replacement = {});

    /// Where operand k starts in the flat values, and its entry count.
    std::size_t offset(std::size_t k) const { return offsets_[k]; }
    std::size_t size(std::size_t k) const { return offsets_[k + 1] - offsets_[k]; }

private:
    std::span<const Shape> shapes_;
    std::vector<std::size_t> offsets_;  // operand count + 1
    std::vector<double> buffers_[2];
};

/// Entry `output index` of the chain's result: the label, the chain's
/// multiply-adds charged, its two result buffers held, then the fold.
Expected<double> multi_dot_output_value(std::uint64_t index, std::string_view label, std::span<const double> values,
                                        ReplayBudget& budget);

/// Σ a[i]·b[i] from -0.0 in ascending i; refused unless finite.
Expected<double> dot(std::span<const double> a, std::span<const double> b);

/// Multiply-adds of one evaluation, times the number of operand entries, that
/// the reverse rule may spend (one evaluation per entry).
inline constexpr std::uint64_t reverse_work_bound = std::uint64_t{1} << 30;

}  // namespace oqe::program_ad::program_ad_linalg_array

// Piecewise-linear interpolation elements.
#include "program_ad/ops/interpolation_reduction.hpp"

#include <bit>
#include <cmath>

#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ir/number_literal.hpp"

namespace oqe::program_ad::interpolation_reduction {

namespace {

// The sample count must parse as an unsigned field and be nonzero. A parse failure takes
// precedence over the zero check, and each gets its own message.
Expected<std::uint64_t> parse_positive_usize(std::uint64_t index, std::string_view name, std::string_view text) {
    auto v = parse_unsigned_field(text);
    if (!v) return unexpected(format("effect {} interpolation {} must be a positive integer", index, name));
    if (*v == 0) return unexpected(format("effect {} interpolation {} must be positive", index, name));
    return *v;
}

// Splits the text at each comma and parses every piece as a scalar literal. For "0,1,2" the grid
// is {0, 1, 2}. The first failure decides, in this order: empty text, an unparsable piece, fewer
// than two points, a non-finite point, then a pair out of order.
Expected<std::vector<double>> parse_grid(std::uint64_t index, std::string_view text) {
    if (text.empty()) return unexpected(format("effect {} interpolation grid metadata must not be empty", index));
    std::vector<double> grid;
    while (true) {
        const std::size_t comma = text.find(',');
        auto v = parse_scalar_literal(text.substr(0, comma));
        if (!v) return unexpected(format("effect {} interpolation grid values must be finite floats", index));
        grid.push_back(*v);
        // The last piece has no comma after it, so `find` returns npos and `substr(0, npos)` takes
        // the rest. The loop ends here after that piece is stored.
        if (comma == std::string_view::npos) break;
        text = text.substr(comma + 1);
    }
    // A single value such as "5" parses but is refused here: at least one segment needs two knots.
    if (grid.size() < 2) return unexpected(format("effect {} interpolation grid requires at least two points", index));
    for (double g : grid) {
        if (!std::isfinite(g)) return unexpected(format("effect {} interpolation grid values must be finite", index));
    }
    for (std::size_t i = 1; i < grid.size(); ++i) {
        // The negated `>` also refuses equal neighbours, so "0,1,1" fails. This strict order is
        // what the bisection and the knot test in `interpolation_segment` rely on.
        if (!(grid[i] > grid[i - 1])) {
            return unexpected(format("effect {} interpolation grid must be strictly increasing", index));
        }
    }
    return grid;
}

// "none" yields an empty optional. The output value then falls back to the end knot's function
// value instead of a fill value.
Expected<std::optional<double>> parse_boundary(std::uint64_t index, std::string_view side, std::string_view text) {
    if (text == "none") return std::optional<double>{};
    auto v = parse_scalar_literal(text);
    if (!v) return unexpected(format("effect {} interpolation {} boundary must be a finite float", index, side));
    if (!std::isfinite(*v)) return unexpected(format("effect {} interpolation {} boundary must be finite", index, side));
    return std::optional<double>{*v};
}

}  // namespace

// The field positions are fixed. For
// 'interpolation:interp:samples:3:grid:0,1,2:left:none:right:99:out:2' the values sit at 3, 5, 7,
// 9 and 11, and the other fields must match their keywords exactly.
Expected<InterpolationSpec> parse_interpolation_operation(std::uint64_t index, std::string_view label) {
    const auto f = split_fields(label);
    if (f.size() != 12 || f[0] != "interpolation" || f[1] != "interp" || f[2] != "samples" || f[4] != "grid" ||
        f[6] != "left" || f[8] != "right" || f[10] != "out") {
        return unexpected(format("effect {} interpolation operation metadata is malformed", index));
    }
    InterpolationSpec spec;
    auto samples = parse_positive_usize(index, "sample count", f[3]);
    if (!samples) return std::move(samples).failure();
    spec.samples = *samples;
    auto grid = parse_grid(index, f[5]);
    if (!grid) return std::move(grid).failure();
    spec.grid = std::move(*grid);
    auto left = parse_boundary(index, "left", f[7]);
    if (!left) return std::move(left).failure();
    spec.left = *left;
    auto right = parse_boundary(index, "right", f[9]);
    if (!right) return std::move(right).failure();
    spec.right = *right;
    // Any unsigned value is accepted here. The bound against the sample count is checked only in
    // `validate_source`.
    auto out = parse_unsigned_field(f[11]);
    if (!out) return unexpected(format("effect {} interpolation output index must be non-negative", index));
    spec.output_index = *out;
    return spec;
}

// The inputs are the S samples followed by the G function values at the knots. With S = 3 and a
// three-knot grid, exactly 6 inputs are expected.
Status validate_source(std::uint64_t index, const InterpolationSpec& spec, std::span<const double> inputs) {
    std::uint64_t count = 0;
    // Refused before any input is read.
    if (__builtin_add_overflow(spec.samples, static_cast<std::uint64_t>(spec.grid.size()), &count)) {
        return format("effect {} interpolation sample count and grid length overflow", index);
    }
    if (inputs.size() != count) {
        return format("effect {} interpolation expects {} inputs, got {}", index, count,
                      static_cast<std::uint64_t>(inputs.size()));
    }
    // The output index selects one of the first S inputs, that is, a sample and never a knot
    // value.
    if (spec.output_index >= spec.samples) {
        return format("effect {} interpolation output index {} is outside sample count {}", index, spec.output_index,
                      spec.samples);
    }
    // Every input is tested, including the samples and knot values the chosen output never reads.
    for (double x : inputs) {
        if (!std::isfinite(x)) return format("effect {} interpolation inputs must be finite", index);
    }
    return std::nullopt;
}

// The whole grid is scanned for an exact knot hit before any side or segment is chosen. A left or
// right result carries k = 0 and t = 0, which are not used.
Expected<Segment> interpolation_segment(std::uint64_t index, std::span<const double> grid, double sample) {
    for (double g : grid) {
        if (sample == g) return unexpected(format("effect {} interpolation samples must avoid grid knots", index));
    }
    if (sample < grid.front()) return Segment{Segment::Where::left, 0, 0.0};
    if (sample > grid.back()) return Segment{Segment::Where::right, 0, 0.0};
    // grid[lo] < sample < grid[hi] throughout.
    std::size_t lo = 0, hi = grid.size() - 1;
    // The loop ends when hi = lo + 1, so lo is the segment. For grid {0, 1, 2} and sample 1.5: mid
    // = 1, grid[1] = 1 < 1.5, so lo = 1. The loop stops with t = (1.5 - 1) / (2 - 1) = 0.5.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (grid[mid] < sample) {
            // Knot hits were refused above, so when this branch is not taken, grid[mid] is
            // strictly above the sample and the invariant holds.
            lo = mid;
        } else {
            hi = mid;
        }
    }
    // Because the sample lies strictly between two knots, t is strictly between 0 and 1.
    return Segment{Segment::Where::inside, lo, (sample - grid[lo]) / (grid[lo + 1] - grid[lo])};
}

Expected<double> interpolation_output_value(std::uint64_t index, std::string_view label,
                                            std::span<const double> inputs) {
    auto spec = parse_interpolation_operation(index, label);
    if (!spec) return std::move(spec).failure();
    if (auto refused = validate_source(index, *spec, inputs)) return unexpected(std::move(*refused));
    // Validation has already proved that output_index < S and that the input count is S + G, so
    // this read and the reads through `f` stay in range.
    auto segment = interpolation_segment(index, spec->grid, inputs[spec->output_index]);
    if (!segment) return std::move(segment).failure();
    // `f` points at the knot values, which follow the S samples. It holds exactly G entries.
    const double* f = inputs.data() + spec->samples;
    const std::size_t g = spec->grid.size();
    double value = 0.0;
    switch (segment->where) {
        // With left 'none', a sample below the first knot takes f[0]. With right '99', a sample
        // above the last knot takes 99.
        case Segment::Where::left: value = spec->left ? *spec->left : f[0]; break;
        case Segment::Where::right: value = spec->right ? *spec->right : f[g - 1]; break;
        case Segment::Where::inside:
            // With k = 1 and t = 0.5 this gives 0.5 * f[1] + 0.5 * f[2].
            value = (1.0 - segment->t) * f[segment->k] + segment->t * f[segment->k + 1];
            break;
    }
    // Finite inputs can still combine into a non-finite value, for example a finite fill value is
    // returned as is but the weighted sum of very large knot values can overflow. Either way, only
    // finite values leave this function.
    if (!std::isfinite(value)) {
        return unexpected(format("effect {} interpolation compact value must be finite", index));
    }
    return value;
}

// This parses the label exactly as the operator does, so a parse failure gives the same error. The
// size and index checks of `validate_source` are repeated here, and a mismatch yields 0 instead of
// an error.
Expected<std::uint64_t> interpolation_work(std::uint64_t index, std::string_view label,
                                           std::span<const double> inputs) {
    auto spec = parse_interpolation_operation(index, label);
    if (!spec) return std::move(spec).failure();
    const std::uint64_t knots = spec->grid.size();
    std::uint64_t count = 0;
    if (__builtin_add_overflow(spec->samples, knots, &count) || inputs.size() != count ||
        spec->output_index >= spec->samples) {
        return 0;
    }
    // G >= 2 after parsing, so G - 1 never wraps. For G = 3: 3 knot comparisons + bit_width(2) = 2
    // bisection steps + 2 = 7. For G = 2 the result is 2 + 1 + 2 = 5.
    return knots + static_cast<std::uint64_t>(std::bit_width(knots - 1)) + 2;
}

}  // namespace oqe::program_ad::interpolation_reduction

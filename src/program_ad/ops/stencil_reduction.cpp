// Gradient stencil elements.
#include "program_ad/ops/stencil_reduction.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ir/number_literal.hpp"

namespace oqe::program_ad::stencil_reduction {

namespace {

Unexpected malformed(std::uint64_t index) {
    return unexpected(format("effect {} stencil gradient operation metadata is malformed", index));
}

// Each fault from parse_shape_label maps to its own refusal; only a fault of none passes the
// dimensions through.
Expected<std::vector<std::uint64_t>> parse_shape(std::uint64_t index, std::string_view text) {
    const ShapeLabel shape = parse_shape_label(text);
    switch (shape.fault) {
        case ShapeLabelFault::empty:
            return unexpected(format("effect {} stencil gradient shape metadata must not be empty", index));
        case ShapeLabelFault::bad_piece:
            return unexpected(format("effect {} stencil gradient shape must be positive integers", index));
        case ShapeLabelFault::zero_dimension:
            return unexpected(format("effect {} stencil gradient shape dimensions must be positive", index));
        case ShapeLabelFault::none: break;
    }
    return shape.dims;
}

// Fills spec from the spacing field. "scalar=" (7 characters) sets a uniform step h, and
// "coordinates=" (12 characters) sets one coordinate per sample along the axis; text shorter than
// 7 characters, or with neither prefix, is malformed.
Status parse_spacing(std::uint64_t index, std::string_view text, StencilSpec& spec) {
    auto fail = [index](const char* what) { return format("effect {} stencil gradient {}", index, what); };
    if (text.size() < 7) return fail("spacing metadata is malformed");
    if (text.starts_with("scalar=")) {
        auto h = parse_scalar_literal(text.substr(7));
        if (!h) return fail("scalar spacing must be finite");
        // A parsed literal is still refused when it is infinite, NaN or zero, since every uniform
        // coefficient divides by h.
        if (!std::isfinite(*h) || *h == 0.0) return fail("scalar spacing must be finite and non-zero");
        spec.uniform = true;
        spec.spacing = *h;
        return std::nullopt;
    }
    if (text.size() >= 12 && text.starts_with("coordinates=")) {
        std::string_view rest = text.substr(12);
        if (rest.empty()) return fail("coordinates must not be empty");
        std::vector<double> x;
        while (true) {
            // rest.substr(0, npos) takes everything that is left, so the last piece needs no
            // trailing comma; for "coordinates=0,1,3" the loop collects 0, 1 and 3.
            const std::size_t comma = rest.find(',');
            auto v = parse_scalar_literal(rest.substr(0, comma));
            if (!v) return fail("coordinates must be finite");
            x.push_back(*v);
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
        // Fewer than two samples fails the same check as a non-finite sample.
        bool finite = x.size() >= 2;
        for (double v : x) finite = finite && std::isfinite(v);
        if (!finite) return fail("coordinates must be finite with at least two samples");
        // Both flags start true and at least two samples exist, so equal neighbours or a change of
        // direction clear both: 0,1,3 and 3,1,0 pass, 0,1,1 does not. Decreasing coordinates give
        // negative differences, which the coefficient formulas accept.
        bool increasing = true, decreasing = true;
        for (std::size_t i = 1; i < x.size(); ++i) {
            increasing = increasing && x[i] > x[i - 1];
            decreasing = decreasing && x[i] < x[i - 1];
        }
        if (!increasing && !decreasing) return fail("coordinates must be strictly monotonic");
        spec.uniform = false;
        spec.coordinates = std::move(x);
        return std::nullopt;
    }
    return fail("spacing metadata is malformed");
}

// Any fault reported by shape_size is refused as an overflow.
Expected<std::uint64_t> checked_size(std::uint64_t index, std::span<const std::uint64_t> shape) {
    const ShapeSize size = shape_size(shape, false);
    if (size.fault != SizeFault::none) {
        return unexpected(format("effect {} stencil gradient shape size overflowed", index));
    }
    return size.size;
}

}  // namespace

// Twelve fields with fixed keys, then shape, axis, edge order (1 or 2 only), spacing and output
// index, with the first failure deciding. The axis and output index are bounded against the shape
// only later, by validate_source.
Expected<StencilSpec> parse_stencil_operation(std::uint64_t index, std::string_view label) {
    const auto f = split_fields(label);
    if (f.size() != 12 || f[0] != "stencil" || f[1] != "gradient" || f[2] != "shape" || f[4] != "axis" ||
        f[6] != "edge" || f[8] != "spacing" || f[10] != "out") {
        return malformed(index);
    }
    StencilSpec spec;
    auto shape = parse_shape(index, f[3]);
    if (!shape) return std::move(shape).failure();
    spec.shape = std::move(*shape);
    auto axis = parse_unsigned_field(f[5]);
    if (!axis) return unexpected(format("effect {} stencil gradient axis must be non-negative", index));
    spec.axis = *axis;
    auto edge = parse_unsigned_field(f[7]);
    if (!edge || (*edge != 1 && *edge != 2)) {
        return unexpected(format("effect {} stencil gradient edge order must be 1 or 2", index));
    }
    spec.edge_order = *edge;
    if (auto refused = parse_spacing(index, f[9], spec)) return unexpected(std::move(*refused));
    auto out = parse_unsigned_field(f[11]);
    if (!out) return unexpected(format("effect {} stencil gradient output index must be non-negative", index));
    spec.output_index = *out;
    return spec;
}

// Checks in this order: the shape's element count, the input count against it, finite inputs, axis
// below rank, enough samples for the edge order (2 for order 1, 3 for order 2), a coordinate list
// matching the axis length, and the output index within the source.
Status validate_source(std::uint64_t index, const StencilSpec& spec, std::span<const double> inputs) {
    auto size = checked_size(index, spec.shape);
    if (!size) return size.error();
    if (inputs.size() != *size) {
        return format("effect {} stencil gradient expects {} inputs, got {}", index, *size,
                      static_cast<std::uint64_t>(inputs.size()));
    }
    for (double x : inputs) {
        if (!std::isfinite(x)) return format("effect {} stencil gradient inputs must be finite", index);
    }
    if (spec.axis >= spec.shape.size()) return format("effect {} stencil gradient axis is outside source rank", index);
    const std::uint64_t n = spec.shape[spec.axis];
    if (n < spec.edge_order + 1) {
        return format("effect {} stencil gradient edge order {} requires at least {} samples", index, spec.edge_order,
                      spec.edge_order + 1);
    }
    if (!spec.uniform && spec.coordinates.size() != n) {
        return format("effect {} stencil gradient coordinates must match axis size", index);
    }
    if (spec.output_index >= *size) {
        return format("effect {} stencil gradient output index is outside source shape", index);
    }
    return std::nullopt;
}

// Re-checks the size and the range itself, so it holds even without validate_source, before the
// namespace-level unravel_index fills one coordinate per axis.
Expected<std::vector<std::uint64_t>> unravel_index(std::uint64_t index, std::span<const std::uint64_t> shape,
                                                   std::uint64_t flat) {
    auto size = checked_size(index, shape);
    if (!size) return std::move(size).failure();
    if (flat >= *size) return unexpected(format("effect {} stencil gradient output index is outside source shape", index));
    std::vector<std::uint64_t> coordinate(shape.size());
    program_ad::unravel_index(flat, shape, coordinate);
    return coordinate;
}

// Returns (position along the axis, coefficient) pairs for sample i: one-sided rules at the ends,
// chosen by edge order, and a central rule inside. validate_source guarantees n >= edge_order + 1,
// so n - 3 is in range for order 2, and n >= 2, so i == 0 and i == n - 1 never coincide. With
// uniform h = 0.5 and n = 4, i = 0 at order 2 gives {0, -3}, {1, 4}, {2, -1}, and i = 1 gives {0,
// -1}, {2, 1}.
Expected<std::vector<Term>> gradient_coefficients(std::uint64_t index, const StencilSpec& spec, std::uint64_t i) {
    const std::uint64_t n = spec.shape[spec.axis];
    const bool second = spec.edge_order == 2;
    std::vector<Term> terms;
    if (spec.uniform) {
        const double h = spec.spacing;
        if (i == 0) {
            if (second) {
                terms = {{0, -1.5 / h}, {1, 2.0 / h}, {2, -0.5 / h}};
            } else {
                terms = {{0, -1.0 / h}, {1, 1.0 / h}};
            }
        } else if (i == n - 1) {
            if (second) {
                terms = {{n - 3, 0.5 / h}, {n - 2, -2.0 / h}, {n - 1, 1.5 / h}};
            } else {
                terms = {{n - 2, -1.0 / h}, {n - 1, 1.0 / h}};
            }
        } else {
            // The uniform interior rule has two terms, while the non-uniform interior rule below
            // has three.
            terms = {{i - 1, -0.5 / h}, {i + 1, 0.5 / h}};
        }
    } else {
        // Each end reads only the coordinates its own terms name.
        const std::vector<double>& x = spec.coordinates;
        if (i == 0) {
            const double d1 = x[1] - x[0];
            if (second) {
                const double d2 = x[2] - x[1];
                terms = {{0, -((d1 + d1) + d2) / (d1 * (d1 + d2))},
                         {1, (d1 + d2) / (d1 * d2)},
                         {2, -d1 / (d2 * (d1 + d2))}};
            } else {
                terms = {{0, -1.0 / d1}, {1, 1.0 / d1}};
            }
        } else if (i == n - 1) {
            const double d2 = x[n - 1] - x[n - 2];
            if (second) {
                const double d1 = x[n - 2] - x[n - 3];
                terms = {{n - 3, d2 / (d1 * (d1 + d2))},
                         {n - 2, -(d1 + d2) / (d1 * d2)},
                         {n - 1, ((d2 + d2) + d1) / ((d1 + d2) * d2)}};
            } else {
                terms = {{n - 2, -1.0 / d2}, {n - 1, 1.0 / d2}};
            }
        } else {
            // d1 and d2 are the steps before and after i. For x = 0, 1, 3 at i = 1, d1 = 1 and d2
            // = 2 give -2/3, 1/2 and 1/6, which sum to zero as the derivative of a constant must.
            const double d1 = x[i] - x[i - 1];
            const double d2 = x[i + 1] - x[i];
            terms = {{i - 1, -d2 / (d1 * (d1 + d2))}, {i, (d2 - d1) / (d1 * d2)}, {i + 1, d1 / ((d1 + d2) * d2)}};
        }
    }
    // Finite, non-zero spacing can still overflow here: h = 1e-308 makes 2.0 / h infinite, and
    // tiny coordinate steps can drive d1 * d2 to zero.
    for (const Term& t : terms) {
        if (!std::isfinite(t.coefficient)) {
            return unexpected(format("effect {} stencil gradient coefficients must be finite", index));
        }
    }
    return terms;
}

// Row-major flat index of coordinate with its axis entry replaced by position; shape {2, 3},
// coordinate {1, 2}, axis 1, position 0 gives 1 * 3 + 0 = 3.
std::uint64_t flat_with_axis(std::span<const std::uint64_t> shape, std::span<const std::uint64_t> coordinate,
                             std::uint64_t axis, std::uint64_t position) {
    std::uint64_t flat = 0;
    for (std::size_t a = 0; a < shape.size(); ++a) flat = flat * shape[a] + (a == axis ? position : coordinate[a]);
    return flat;
}

// Parse, validate, find the output's coordinate, take the coefficients for its position along the
// axis, then sum each coefficient times the input at that term's position on the same line through
// the source.
Expected<double> stencil_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs) {
    auto spec = parse_stencil_operation(index, label);
    if (!spec) return std::move(spec).failure();
    if (auto refused = validate_source(index, *spec, inputs)) return unexpected(std::move(*refused));
    auto coordinate = unravel_index(index, spec->shape, spec->output_index);
    if (!coordinate) return std::move(coordinate).failure();
    auto terms = gradient_coefficients(index, *spec, (*coordinate)[spec->axis]);
    if (!terms) return std::move(terms).failure();
    // Starting from -0.0 keeps a sum of only -0.0 products at -0.0.
    double value = -0.0;
    for (const Term& t : *terms) {
        value += t.coefficient * inputs[flat_with_axis(spec->shape, *coordinate, spec->axis, t.position)];
    }
    // Finite inputs and finite coefficients can still overflow the sum.
    if (!std::isfinite(value)) {
        return unexpected(format("effect {} stencil gradient compact value must be finite", index));
    }
    return value;
}

Expected<std::uint64_t> stencil_work(std::uint64_t index, std::string_view label, std::span<const double> inputs) {
    auto spec = parse_stencil_operation(index, label);
    if (!spec) return std::move(spec).failure();
    const ShapeSize size = shape_size(spec->shape, false);
    // Only an unparsable label is refused. A size fault, a wrong input count, an axis beyond the
    // rank or an out-of-range output index costs zero, and finiteness, edge order and coordinates
    // are not examined.
    if (size.fault != SizeFault::none || inputs.size() != size.size || spec->axis >= spec->shape.size() ||
        spec->output_index >= size.size) {
        return 0;
    }
    const std::uint64_t rank = spec->shape.size();
    // 4 * rank + 3 through the saturating helpers, regardless of edge order and spacing; for
    // example, 11 for a rank-2 shape.
    return saturating_sum(saturating_product({4, rank}), 3);
}

}  // namespace oqe::program_ad::stencil_reduction

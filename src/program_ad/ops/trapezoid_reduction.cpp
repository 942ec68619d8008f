// Trapezoid integration: label, checks, integrals and cotangents.
#include "program_ad/ops/trapezoid_reduction.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ir/number_literal.hpp"
#include "program_ad/ir/text_forms.hpp"

namespace oqe::program_ad::trapezoid_reduction {

namespace {

/// One float field of the grid: parsed, then finite.
Expected<double> grid_float(std::uint64_t index, std::string_view key, std::string_view text) {
    // A literal that does not parse and a parsed literal that is infinite or NaN get two different
    // messages, both naming the key.
    auto v = parse_scalar_literal(text);
    if (!v) return unexpected(format("effect {} trapezoid {} metadata must be a finite float", index, key));
    if (!std::isfinite(*v)) return unexpected(format("effect {} trapezoid {} metadata must be finite", index, key));
    return *v;
}

// This is an Unexpected so that the parsers can return it directly; validate_source takes its
// message to make a Status.
Unexpected unranked(std::uint64_t index) {
    return unexpected(format("effect {} trapezoid requires ranked source values", index));
}

/// Source flat index of the first position of reduced position r, and the
/// stride between positions along the axis (the shape holds its size in memory).
struct Segments {
    // first(r) is the flat index of position 0 of reduced position r, and stride() is the flat
    // distance between neighbouring positions along the axis. So a segment's ends are p and p +
    // stride().
    AxisLayout layout;
    std::uint64_t first(std::uint64_t r) const { return layout.member(r, 0); }
    std::uint64_t stride() const { return layout.inner; }
};

}  // namespace

// The default dx applies to every segment. x takes its width from the axis position k, so every
// reduced position gets the same widths. xfull takes it from the flat indices p and q, so each
// element has its own coordinate. For example, x = 0,1,3 gives widths 1 and 2. Coordinates are
// indexed without a bounds check, so validate_grid must have accepted the spec first.
Expected<double> TrapezoidSpec::width(std::uint64_t index, std::uint64_t k, std::uint64_t p, std::uint64_t q) const {
    double w = dx;
    if (grid == GridKind::x) w = coordinates[k + 1] - coordinates[k];
    if (grid == GridKind::xfull) w = coordinates[q] - coordinates[p];
    if (!std::isfinite(w)) return unexpected(format("effect {} trapezoid segment width must be finite", index));
    return w;
}

// Only the bare word or the word followed by ':' matches; a label such as "trapezoidal" does not.
bool is_trapezoid_operation(std::string_view label) {
    return label == "trapezoid" || label.starts_with("trapezoid:");
}

// Empty text is refused here. An empty piece between commas is left to grid_float.
Expected<std::vector<double>> parse_grid_values(std::uint64_t index, std::string_view key, std::string_view text) {
    if (text.empty()) {
        return unexpected(format("effect {} trapezoid {} metadata must contain comma-separated floats", index, key));
    }
    std::vector<double> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // When no comma is left, npos as the count takes the rest of the text. For example,
        // "0,1,3" yields "0", "1" and "3", with start moving to 2 and then to 4.
        auto v = grid_float(index, key, text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!v) return std::move(v).failure();
        out.push_back(*v);
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

// The first field must be exactly "trapezoid". The rest are read as key/value pairs from field 1,
// and the first bad field ends parsing.
Expected<TrapezoidSpec> parse_trapezoid_operation(std::uint64_t index, std::string_view label, std::uint64_t rank) {
    const auto fields = split_fields(label);
    if (fields[0] != "trapezoid") {
        return unexpected(format("effect {} operation {} is not a trapezoid reduction", index, label));
    }
    TrapezoidSpec spec;
    bool has_grid = false, has_axis = false;
    for (std::size_t i = 1; i < fields.size(); i += 2) {
        const std::string_view key = fields[i];
        // A key with no value is reported before an empty key is.
        if (i + 1 >= fields.size()) {
            return unexpected(format("effect {} trapezoid metadata field {} must include a value", index, quoted(key)));
        }
        const std::string_view value = fields[i + 1];
        if (key.empty()) return unexpected(format("effect {} trapezoid metadata field must be non-empty", index));
        // dx, x and xfull share one flag, so a second grid key of any kind is refused. dx leaves
        // grid at its default GridKind::dx.
        if (key == "dx" || key == "x" || key == "xfull") {
            if (has_grid) return unexpected(format("effect {} trapezoid metadata accepts only one of dx, x, or xfull", index));
            has_grid = true;
            if (key == "dx") {
                auto dx = grid_float(index, key, value);
                if (!dx) return std::move(dx).failure();
                spec.dx = *dx;
            } else {
                auto list = parse_grid_values(index, key, value);
                if (!list) return std::move(list).failure();
                spec.grid = key == "x" ? GridKind::x : GridKind::xfull;
                spec.coordinates = std::move(*list);
            }
        } else if (key == "axis") {
            if (has_axis) return unexpected(format("effect {} trapezoid axis metadata must appear only once", index));
            auto axis = parse_signed_field(value);
            if (!axis) return unexpected(format("effect {} trapezoid axis metadata must be an integer", index));
            // The signed axis is normalised against the operand's rank, and a refusal carries
            // normalise_signed_axis's own message.
            auto normalised = normalise_signed_axis(*axis, rank);
            if (!normalised) {
                return unexpected(format("effect {} trapezoid axis metadata is invalid: {}", index, normalised.error()));
            }
            spec.axis = *normalised;
            has_axis = true;
        } else {
            return unexpected(format("effect {} trapezoid metadata field {} is unsupported; expected axis, dx, x, or xfull",
                                     index, quoted(key)));
        }
    }
    // A rank-0 operand is refused here only when no axis was given; with an axis, normalisation
    // against rank 0 decides instead.
    if (!has_axis) {
        if (rank == 0) return unranked(index);
        spec.axis = rank - 1;
    }
    return spec;
}

Expected<std::uint64_t> shape_size(std::span<const std::uint64_t> shape) {
    // The wording is built once and shared by every call.
    static const IndexWording wording{
        "trapezoid shaped values must have non-zero dimensions", "trapezoid shaped value size overflowed",
        "trapezoid index is outside shape bounds", "trapezoid index is outside shape bounds",
        "trapezoid flat index overflowed"};
    return worded_shape_size(shape, wording);
}

// The checks run in order: rank, then size (zero dimension or overflow), then value count, then
// finiteness. nullopt means accepted.
Status validate_source(std::uint64_t index, std::span<const std::uint64_t> shape, std::span<const double> values) {
    if (shape.empty()) return unranked(index).message;
    auto size = shape_size(shape);
    if (!size) return size.error();
    if (*size != values.size()) {
        return format("effect {} trapezoid source shape {} expects {} values, got {}", index, format_list(shape), *size,
                      values.size());
    }
    for (double x : values) {
        if (!std::isfinite(x)) return format("effect {} trapezoid source values must be finite", index);
    }
    return std::nullopt;
}

Status validate_grid(std::uint64_t index, const TrapezoidSpec& spec, std::span<const std::uint64_t> shape,
                     std::uint64_t count) {
    // spec.axis must be below the shape's rank, which holds when the spec was parsed with this
    // shape's rank. With fewer than two positions there is no segment to integrate.
    const std::uint64_t m = shape[spec.axis];
    if (m < 2) return format("effect {} trapezoid integration axis size must be at least 2", index);
    // x needs one coordinate per axis position, while xfull needs one per source element (count).
    if (spec.grid == GridKind::x && spec.coordinates.size() != m) {
        return format("effect {} trapezoid x metadata length must match integration axis size {}, got {}", index, m,
                      spec.coordinates.size());
    }
    if (spec.grid == GridKind::xfull && spec.coordinates.size() != count) {
        return format("effect {} trapezoid xfull metadata length must match source value count {}, got {}", index,
                      count, spec.coordinates.size());
    }
    return std::nullopt;
}

// The coordinate has one entry per dimension, filled by the shared row-major unravel.
Dims unravel_index(std::uint64_t flat, std::span<const std::uint64_t> shape) {
    Dims coordinate(shape.size());
    program_ad::unravel_index(flat, shape, coordinate);
    return coordinate;
}

Expected<std::uint64_t> source_flat_from_reduced_index(std::span<const std::uint64_t> reduced,
                                                       std::span<const std::uint64_t> shape, std::uint64_t axis,
                                                       std::uint64_t k) {
    // k is inserted at the axis, clamped to the end when the axis exceeds the reduced rank. A
    // reduced coordinate of the wrong length then fails the rank check. For example, reduced {2},
    // shape {3,4}, axis 1 and k 3 give {2,3}, and the flat index is (0*3+2)*4+3 = 11.
    Dims full(reduced.begin(), reduced.end());
    full.insert(full.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(axis, full.size())), k);
    if (full.size() != shape.size()) return unexpected("trapezoid index is outside shape bounds");
    std::uint64_t flat = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (full[i] >= shape[i]) return unexpected("trapezoid index is outside shape bounds");
        // Each step multiplies and adds with overflow checks, so a huge shape is refused instead
        // of wrapping.
        if (__builtin_mul_overflow(flat, shape[i], &flat) || __builtin_add_overflow(flat, full[i], &flat)) {
            return unexpected("trapezoid flat index overflowed");
        }
    }
    return flat;
}

Status validate_widths(std::uint64_t index, const TrapezoidSpec& spec, std::span<const std::uint64_t> shape) {
    if (spec.grid == GridKind::dx) return std::nullopt;  // parsed finite
    const Segments seg{AxisLayout::of(shape, spec.axis)};
    // The x grid gives every reduced position the same widths.
    const std::uint64_t groups = spec.grid == GridKind::x ? 1 : seg.layout.groups();
    // The same p, q and k walk as trapezoid_values means that a spec passing here cannot fail on a
    // width there.
    for (std::uint64_t r = 0; r < groups; ++r) {
        std::uint64_t p = seg.first(r);
        for (std::uint64_t k = 0; k + 1 < seg.layout.extent; ++k) {
            const std::uint64_t q = p + seg.stride();
            if (auto w = spec.width(index, k, p, q); !w) return w.error();
            p = q;
        }
    }
    return std::nullopt;
}

Expected<std::vector<double>> trapezoid_values(std::uint64_t index, const TrapezoidSpec& spec,
                                               std::span<const std::uint64_t> shape, std::span<const double> values) {
    const Segments seg{AxisLayout::of(shape, spec.axis)};
    const std::uint64_t m = seg.layout.extent;
    // There is one output per reduced position, and each integrates its m positions over m - 1
    // segments.
    std::vector<double> out(seg.layout.groups());
    for (std::uint64_t r = 0; r < out.size(); ++r) {
        double integral = 0.0;
        std::uint64_t p = seg.first(r);
        for (std::uint64_t k = 0; k + 1 < m; ++k) {
            const std::uint64_t q = p + seg.stride();
            auto w = spec.width(index, k, p, q);
            if (!w) return std::move(w).failure();
            // The evaluation order is fixed: half the width times the pair sum, added before the
            // running integral. For example, values 1,2,4 on x = 0,1,3 give 1.5, then 6 + 1.5 =
            // 7.5.
            integral = (*w * 0.5) * (values[p] + values[q]) + integral;
            p = q;
        }
        out[r] = integral;
    }
    // Finiteness is tested only after all groups are done. A width failure in any group is
    // therefore reported before an infinite integral in an earlier group.
    for (double v : out) {
        if (!std::isfinite(v)) return unexpected(format("effect {} trapezoid value must be finite", index));
    }
    return out;
}

Expected<std::vector<double>> trapezoid_cotangent(std::uint64_t index, const TrapezoidSpec& spec,
                                                  std::span<const std::uint64_t> shape,
                                                  std::span<const double> cotangent) {
    const Segments seg{AxisLayout::of(shape, spec.axis)};
    const std::uint64_t m = seg.layout.extent;
    // The result has one slot per source element (groups * m), starting at zero so that
    // contributions can accumulate.
    std::vector<double> out(seg.layout.groups() * m, 0.0);
    // cotangent must hold one entry per reduced position, because its size drives the loop and
    // indexes the groups.
    for (std::uint64_t r = 0; r < cotangent.size(); ++r) {
        std::uint64_t p = seg.first(r);
        for (std::uint64_t k = 0; k + 1 < m; ++k) {
            const std::uint64_t q = p + seg.stride();
            auto w = spec.width(index, k, p, q);
            if (!w) return std::move(w).failure();
            const double t = (*w * 0.5) * cotangent[r];
            // Interior positions receive a share from both adjacent segments, while the ends
            // receive one. For example, widths 1 and 2 with cotangent 1 give 0.5, 1.5 and 1.0.
            out[p] = out[p] + t;
            out[q] = out[q] + t;
            p = q;
        }
    }
    return out;
}

}  // namespace oqe::program_ad::trapezoid_reduction

// Cumulative reductions as compact scalar effects.
#include "program_ad/ops/cumulative_reduction.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ir/text_forms.hpp"

namespace oqe::program_ad::cumulative_reduction {

namespace {

const IndexWording& wording() {
    // A function-local static: built on the first call, and every later call returns the same
    // object by reference.
    static const IndexWording w{
        "",
        "cumulative shaped value size overflowed",
        "cumulative index rank {} does not match shape rank {}",
        "cumulative coordinate {} is outside dimension {}",
        "cumulative stride overflowed",
    };
    return w;
}

std::optional<CumulativeKind> kind_of(std::string_view word) {
    if (word == "cumsum") return CumulativeKind::cumsum;
    if (word == "cumprod") return CumulativeKind::cumprod;
    if (word == "diff") return CumulativeKind::diff;
    return std::nullopt;
}

// Text before the first ':', or the whole label when it has none, because find returns npos and
// substr then takes everything.
std::string_view first_field(std::string_view label) { return label.substr(0, label.find(':')); }

}  // namespace

std::string_view kind_word(CumulativeKind kind) {
    switch (kind) {
        case CumulativeKind::cumsum: return "cumsum";
        case CumulativeKind::cumprod: return "cumprod";
        // diff breaks out so that its word comes from the return after the switch.
        case CumulativeKind::diff: break;
    }
    return "diff";
}

bool is_cumulative_operation(std::string_view label) { return kind_of(first_field(label)).has_value(); }

// The label's first field names the kind, and the fields after it are key and value pairs in any
// order. Each key may appear once, and an unknown key or a key without a value is refused as soon
// as it is met.
Expected<CumulativeSpec> parse_cumulative_operation(std::uint64_t index, std::string_view label) {
    const auto fields = split_fields(label);
    const auto kind = kind_of(fields[0]);
    if (!kind) return unexpected(format("effect {} operation {} is not cumulative", index, label));
    const std::string_view word = kind_word(*kind);
    if (fields.size() == 1) return unexpected(format("effect {} {} requires source shape metadata", index, word));

    CumulativeSpec spec;
    spec.kind = *kind;
    bool has_axis = false, has_shape = false, has_n = false, has_out = false;
    for (std::size_t i = 1; i < fields.size(); i += 2) {
        const std::string_view key = fields[i];
        if (i + 1 >= fields.size()) {
            return unexpected(format("effect {} cumulative metadata field {} must include a value", index, quoted(key)));
        }
        const std::string_view value = fields[i + 1];
        if (key.empty()) return unexpected(format("effect {} cumulative metadata field must be non-empty", index));
        if (key == "n") {
            if (*kind != CumulativeKind::diff) {
                return unexpected(format("effect {} cumulative n metadata is valid only for diff", index));
            }
            if (has_n) return unexpected(format("effect {} diff order metadata must appear once", index));
            auto n = parse_unsigned_field(value);
            if (!n) return unexpected(format("effect {} diff order metadata must be non-negative", index));
            spec.n = *n;
            has_n = true;
        } else if (key == "out") {
            if (has_out) return unexpected(format("effect {} cumulative output metadata must appear once", index));
            auto out = parse_unsigned_field(value);
            if (!out) return unexpected(format("effect {} cumulative output index must be non-negative", index));
            spec.output_index = *out;
            has_out = true;
        } else if (key == "axis") {
            if (has_axis) return unexpected(format("effect {} cumulative axis metadata must appear once", index));
            // "flat" leaves spec.axis empty, so the reduction runs over the flattened source. A
            // number sets a ranked axis.
            if (value != "flat") {
                auto axis = parse_unsigned_field(value);
                if (!axis) {
                    return unexpected(format("effect {} cumulative axis metadata must be flat or non-negative", index));
                }
                spec.axis = *axis;
            }
            has_axis = true;
        } else if (key == "shape") {
            if (has_shape) return unexpected(format("effect {} cumulative shape metadata must appear once", index));
            ShapeLabel shape = parse_shape_label(value);
            switch (shape.fault) {
                case ShapeLabelFault::empty:
                    return unexpected(format("effect {} {} source shape metadata must be non-empty", index, word));
                case ShapeLabelFault::bad_piece:
                    return unexpected(format("effect {} {} source shape dimension must be non-negative", index, word));
                case ShapeLabelFault::zero_dimension:
                    return unexpected(format("effect {} {} source shape dimensions must be positive", index, word));
                case ShapeLabelFault::none: break;
            }
            spec.shape = std::move(shape.dims);
            has_shape = true;
        } else {
            return unexpected(format("effect {} cumulative metadata field {} is unsupported", index, quoted(key)));
        }
    }
    // Checked after the loop in a fixed order, so the first failing rule decides the message:
    // shape, axis, a ranked axis for diff, axis below rank, n for diff, out.
    if (!has_shape) return unexpected(format("effect {} {} requires source shape metadata", index, word));
    if (!has_axis) return unexpected(format("effect {} {} requires axis metadata", index, word));
    if (*kind == CumulativeKind::diff && !spec.axis) {
        return unexpected(format("effect {} diff requires a ranked static axis", index));
    }
    if (spec.axis && *spec.axis >= spec.shape.size()) {
        return unexpected(format("effect {} {} axis {} is outside rank {}", index, word, *spec.axis, spec.shape.size()));
    }
    if (*kind == CumulativeKind::diff && !has_n) {
        return unexpected(format("effect {} diff requires order metadata n:<int>", index));
    }
    if (!has_out) return unexpected(format("effect {} {} requires output index metadata", index, word));
    return spec;
}

Expected<Dims> output_shape(std::uint64_t index, const CumulativeSpec& spec) {
    // A flat reduction yields a one-dimensional output of the source's total size.
    if (!spec.axis) {
        auto size = worded_shape_size(spec.shape, wording());
        if (!size) return std::move(size).failure();
        return Dims{*size};
    }
    Dims out = spec.shape;
    if (spec.kind == CumulativeKind::diff) {
        const std::uint64_t length = out[*spec.axis];
        // Order n shortens the axis by n: length 5 with n 2 gives 3. n equal to the length gives
        // an empty axis, and a larger n is refused.
        if (length < spec.n) return unexpected(format("effect {} diff order {} exceeds axis length {}", index, spec.n, length));
        out[*spec.axis] = length - spec.n;
    }
    return out;
}

// Checks in order: the source size matches the input count, every input is finite, the output
// shape can be formed, and the output index lies inside it. nullopt means the source is accepted.
Status validate_source(std::uint64_t index, const CumulativeSpec& spec, std::span<const double> inputs) {
    const std::string_view word = kind_word(spec.kind);
    auto size = worded_shape_size(spec.shape, wording());
    if (!size) return size.error();
    if (*size != inputs.size()) {
        return format("effect {} {} source shape {} expects {} values, got {}", index, word, format_list(spec.shape),
                      *size, inputs.size());
    }
    for (double x : inputs) {
        if (!std::isfinite(x)) return format("effect {} {} source values must be finite", index, word);
    }
    auto out_shape = output_shape(index, spec);
    if (!out_shape) return out_shape.error();
    // The output is never larger than the source, so its size cannot overflow.
    const std::uint64_t out_size = shape_size(*out_shape, false).size;
    if (spec.output_index >= out_size) {
        return format("effect {} {} output index {} is outside output size {}", index, word, spec.output_index, out_size);
    }
    return std::nullopt;
}

namespace {

/// Distance between neighbours along `axis` of a row-major `shape`.
std::uint64_t axis_stride(std::span<const std::uint64_t> shape, std::uint64_t axis) {
    // Product of the dimensions after axis. For shape {2,3,4} this is 12 for axis 0 and 1 for axis
    // 2.
    std::uint64_t stride = 1;
    for (std::size_t k = axis + 1; k < shape.size(); ++k) stride *= shape[k];
    return stride;
}

}  // namespace

IndexRun prefix_run(const CumulativeSpec& spec) {
    // Flat: the prefix is elements 0 through output_index with stride 1.
    if (!spec.axis) return IndexRun{0, 1, spec.output_index + 1};
    // The prefix differs from the output's coordinate only along the axis:
    // one coordinate worked out, then a stride.
    Dims coordinate(spec.shape.size());
    // Example: shape {2,3}, output 4 gives coordinate (1,1). Axis 1 has stride 1, so the run
    // starts at 4 - 1 = 3 with length 2, covering 3 and 4. Axis 0 has stride 3, so the run starts
    // at 4 - 3 = 1, covering 1 and 4.
    unravel_index(spec.output_index, spec.shape, coordinate);
    const std::uint64_t last = coordinate[*spec.axis];
    const std::uint64_t stride = axis_stride(spec.shape, *spec.axis);
    return IndexRun{spec.output_index - last * stride, stride, last + 1};
}

namespace {

/// C(n, k) for k = 0..n/2, exact while it fits in 64 bits: each step
/// t * (n - j) / (j + 1) divides exactly, and a 128-bit product cannot wrap
/// while t fits. Larger coefficients go on in double precision.
std::vector<double> half_binomials(std::uint64_t n) {
    // Stores only C(n,0) to C(n,n/2). Example: n 4 gives half 2 and steps 1, 4*4/1... more exactly
    // 1, then 1*4/1 = 4, then 4*3/2 = 6, so {1,4,6}.
    const std::uint64_t half = n / 2;
    std::vector<double> out;
    out.reserve(half + 1);
    unsigned __int128 t = 1;
    bool exact = true;
    double approx = 1.0;
    out.push_back(1.0);
    for (std::uint64_t j = 0; j < half; ++j) {
        if (exact) {
            const unsigned __int128 next = t * (n - j) / (j + 1);
            if (next >> 64 == 0) {
                t = next;
                out.push_back(static_cast<double>(static_cast<std::uint64_t>(t)));
                continue;
            }
            exact = false;
            // The first step that would pass 64 bits seeds approx with the last exact value.
            // Control then falls through, so that same step j is redone in double precision.
            approx = static_cast<double>(static_cast<std::uint64_t>(t));
        }
        approx = approx * static_cast<double>(n - j) / static_cast<double>(j + 1);
        out.push_back(approx);
    }
    return out;
}

}  // namespace

// Needs a validated spec: it dereferences the axis, and n must not exceed the axis length. The
// output index is unravelled in the shortened shape and ravelled back in the source shape to find
// the first term. Example: shape {5}, n 2, output 1 gives positions 1, 2 and 3.
DiffTerms diff_terms(const CumulativeSpec& spec) {
    const std::uint64_t axis = *spec.axis;
    Dims out_shape = spec.shape;
    out_shape[axis] -= spec.n;
    Dims coordinate(spec.shape.size());
    unravel_index(spec.output_index, out_shape, coordinate);
    const std::uint64_t first = ravel_coordinate(coordinate, spec.shape).flat;
    return DiffTerms{IndexRun{first, axis_stride(spec.shape, axis), spec.n + 1}, spec.n, half_binomials(spec.n)};
}

// Computes only the one requested output element from the parsed, validated spec, never the whole
// output array.
Expected<double> cumulative_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs) {
    auto spec = parse_cumulative_operation(index, label);
    if (!spec) return std::move(spec).failure();
    if (auto refused = validate_source(index, *spec, inputs)) return unexpected(std::move(*refused));
    double value = 0.0;
    switch (spec->kind) {
        case CumulativeKind::cumsum: {
            const IndexRun prefix = prefix_run(*spec);
            // Starting from -0.0 keeps signed zeros: a sum of -0.0 terms stays -0.0, whereas
            // starting from 0.0 would turn it into +0.0.
            value = -0.0;
            for (std::uint64_t k = 0; k < prefix.length; ++k) value += inputs[prefix[k]];
            break;
        }
        case CumulativeKind::cumprod: {
            const IndexRun prefix = prefix_run(*spec);
            value = 1.0;
            for (std::uint64_t k = 0; k < prefix.length; ++k) value *= inputs[prefix[k]];
            break;
        }
        case CumulativeKind::diff: {
            const DiffTerms terms = diff_terms(*spec);
            value = -0.0;
            // Sums the n + 1 source elements along the axis, each weighted by
            // terms.coefficient(l).
            for (std::uint64_t l = 0; l <= terms.n; ++l) value += terms.coefficient(l) * inputs[terms.positions[l]];
            break;
        }
    }
    // Finite inputs can still overflow: a cumprod over 1e200 and 1e200 reaches infinity, and is
    // refused here.
    if (!std::isfinite(value)) {
        return unexpected(format("effect {} {} compact value must be finite", index, kind_word(spec->kind)));
    }
    return value;
}

}  // namespace oqe::program_ad::cumulative_reduction

// Variance and standard deviation: values and group cotangents.
#include "program_ad/ops/variance_reduction.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ir/number_literal.hpp"
#include "program_ad/ir/text_forms.hpp"

namespace oqe::program_ad::variance_reduction {

namespace {

// Each kind's wording is built once, on first use.
const IndexWording& wording(MomentReduction kind) {
    static const IndexWording var = reduction_wording("var");
    static const IndexWording std_ = reduction_wording("std");
    return kind == MomentReduction::variance ? var : std_;
}

}  // namespace

std::string_view moment_word(MomentReduction kind) { return kind == MomentReduction::variance ? "var" : "std"; }

Expected<MomentReductionSpec> parse_moment_reduction_metadata(std::string_view label, std::string_view word,
                                                              std::uint64_t rank) {
    MomentReductionSpec spec;
    // The bare word gives no axis (reduce all elements) and correction 0.
    if (label == word) return spec;
    // The label must be longer than the word, start with it and have ':' right after. So
    // "variance" does not match the word "var".
    if (label.size() <= word.size() || label.substr(0, word.size()) != word || label[word.size()] != ':') {
        return unexpected(format("{} operation requires static metadata {0}[:axis:<int>][:ddof:<nonnegative>] or "
                                 "{0}[:axis:<int>][:correction:<nonnegative>]",
                                 word));
    }
    const auto fields = split_fields(label.substr(word.size() + 1));
    bool has_correction = false;
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        const std::string_view key = fields[i];
        if (i + 1 >= fields.size()) {
            return unexpected(format("{} metadata field {} must include a value", word, quoted(key)));
        }
        const std::string_view value = fields[i + 1];
        if (key == "axis") {
            // The optional axis doubles as its own seen flag. The correction needs has_correction
            // because its default 0.0 looks the same as an explicit 0.
            if (spec.axis) return unexpected(format("{} axis metadata must appear only once", word));
            auto axis = parse_signed_field(value);
            if (!axis) return unexpected(format("{} axis metadata must be an integer", word));
            auto normalised = normalise_signed_axis(*axis, rank);
            if (!normalised) return unexpected(format("{} axis metadata is invalid: {}", word, normalised.error()));
            spec.axis = *normalised;
        } else if (key == "ddof" || key == "correction") {
            if (has_correction) return unexpected(format("{} correction metadata must appear only once", word));
            auto d = parse_scalar_literal(value);
            // Zero is accepted. Negative, non-finite or unparsable values are refused with one
            // message.
            if (!d || !std::isfinite(*d) || *d < 0.0) {
                return unexpected(format("{} correction metadata must be a finite non-negative scalar", word));
            }
            spec.correction = *d;
            has_correction = true;
        } else if (key.empty()) {
            return unexpected(format("{} metadata field must be non-empty", word));
        } else {
            return unexpected(
                format("{} metadata field {} is unsupported; expected axis, ddof, or correction", word, quoted(key)));
        }
    }
    return spec;
}

Status correction_refusal(std::uint64_t index, std::string_view word, double n, double correction) {
    // The correction must be strictly below n. For example, n = 1 with correction 1 is refused,
    // and n = 3 with 2.5 leaves a denominator of 0.5. Because the correction is never negative, an
    // empty group (n = 0) is always refused.
    if (correction < n) return std::nullopt;
    return format("effect {} {} correction must be less than reduction group size {}, got {}", index, word, n,
                  correction);
}

Expected<Moments> corrected_moments(std::uint64_t index, std::string_view word, const GroupView& values,
                                    double correction) {
    // Non-finite values are refused before the correction check, so they take priority over it.
    for (std::uint64_t i = 0; i < values.size; ++i) {
        if (!std::isfinite(values[i])) {
            return unexpected(format("effect {} {} source values must be finite", index, word));
        }
    }
    const double n = static_cast<double>(values.size);
    if (auto refused = correction_refusal(index, word, n, correction)) return unexpected(std::move(*refused));
    // Both sums start from -0.0, and mean and deviations take two passes. For example, 1,2,3 with
    // correction 1 give sum 6, mean 2, squares 2, denominator 2 and variance 1.
    double sum = -0.0;
    for (std::uint64_t i = 0; i < values.size; ++i) sum += values[i];
    const double mean = sum / n;
    double squares = -0.0;
    for (std::uint64_t i = 0; i < values.size; ++i) squares += (values[i] - mean) * (values[i] - mean);
    const double denominator = n - correction;
    const double variance = squares / denominator;
    // The negated comparison also catches a NaN variance.
    if (!(variance >= 0.0) || !std::isfinite(variance)) {
        return unexpected(format("effect {} {} corrected variance must be finite and non-negative", index, word));
    }
    return Moments{mean, variance, denominator};
}

Expected<double> group_value(MomentReduction kind, std::uint64_t index, const GroupView& values,
                             double correction) {
    auto m = corrected_moments(index, moment_word(kind), values, correction);
    if (!m) return std::move(m).failure();
    return kind == MomentReduction::variance ? m->variance : std::sqrt(m->variance);
}

Status group_cotangent(MomentReduction kind, std::uint64_t index, const GroupView& values, double c,
                       double correction, const GroupSlots& out) {
    const std::string_view word = moment_word(kind);
    auto m = corrected_moments(index, word, values, correction);
    if (!m) return m.error();
    const std::uint64_t n = values.size;
    if (kind == MomentReduction::variance) {
        // For the example group (1,2,3, correction 1) with c = 1, the variance cotangents are -1,
        // 0 and 1.
        const double twice = 2.0 * c;
        for (std::uint64_t i = 0; i < n; ++i) out[i] = ((values[i] - m->mean) * twice) / m->denominator;
    } else {
        // A zero variance is refused because sqrt has no finite derivative at zero. For the
        // example group, the scale is 2 * 1 and the results are -0.5, 0 and 0.5.
        if (!(m->variance > 0.0)) {
            return format("effect {} std gradient requires positive variance per reduction group", index);
        }
        const double scale = m->denominator * std::sqrt(m->variance);
        for (std::uint64_t i = 0; i < n; ++i) out[i] = ((values[i] - m->mean) * c) / scale;
    }
    // Every slot is written before this check, so a refused group still leaves its values in out.
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!std::isfinite(out[i])) return format("effect {} {} adjoint contribution must be finite", index, word);
    }
    return std::nullopt;
}

Status validate_source_size(MomentReduction kind, std::span<const std::uint64_t> shape, std::uint64_t count) {
    // Zero dimensions and overflow are reported in the var or std wording.
    auto size = worded_shape_size(shape, wording(kind));
    if (!size) return size.error();
    if (*size != count) {
        return format("{} source shape {} expects {} values, got {}", moment_word(kind), format_list(shape), *size, count);
    }
    return std::nullopt;
}

Expected<Dims> axis_reduction_shape(MomentReduction kind, std::span<const std::uint64_t> shape, std::uint64_t axis) {
    if (axis >= shape.size()) {
        return unexpected(format("{} axis {} is outside rank {}", moment_word(kind), axis, shape.size()));
    }
    return without_axis(shape, axis);
}

Status check_axis_target(std::uint64_t index, std::span<const std::uint64_t> shape, std::uint64_t axis,
                         std::span<const std::uint64_t> declared, std::uint64_t count, MomentReduction kind) {
    if (auto refused = validate_source_size(kind, shape, count)) return refused;
    auto reduced = axis_reduction_shape(kind, shape, axis);
    if (!reduced) return reduced.error();
    // The four-iterator std::equal also compares lengths, so a declared shape of a different rank
    // fails.
    if (!std::equal(reduced->begin(), reduced->end(), declared.begin(), declared.end())) {
        return format("effect {} {} axis reduction target shape must be {}, got {}", index, moment_word(kind),
                      format_list(*reduced), format_list(declared));
    }
    return std::nullopt;
}

Expected<std::vector<double>> moment_axis_values(std::uint64_t index, std::span<const std::uint64_t> shape,
                                                 std::uint64_t axis, double correction, std::span<const double> values,
                                                 MomentReduction kind) {
    const AxisLayout layout = AxisLayout::of(shape, axis);
    std::vector<double> out(layout.groups());
    // Each group's value lands at its group index g. The first Status a group returns ends the
    // walk and becomes the refusal.
    Status refused = for_each_group(layout, [&](std::uint64_t g, std::uint64_t first) -> Status {
        auto v = group_value(kind, index, GroupView::at(layout, values, first), correction);
        if (!v) return std::move(v).error();
        out[g] = *v;
        return std::nullopt;
    });
    if (refused) return unexpected(std::move(*refused));
    return out;
}

Status check_axis_cotangent(std::uint64_t index, std::span<const std::uint64_t> shape, std::uint64_t axis,
                            std::uint64_t cotangent_count, std::uint64_t count, MomentReduction kind) {
    if (auto refused = validate_source_size(kind, shape, count)) return refused;
    auto reduced = axis_reduction_shape(kind, shape, axis);
    if (!reduced) return reduced.error();
    // Only the reduced shape's element count is compared with the cotangent count, so any shape
    // with that many elements passes.
    auto groups = worded_shape_size(*reduced, wording(kind));
    if (!groups) return groups.error();
    if (*groups != cotangent_count) {
        return format("effect {} {} axis cotangent shape must be {}", index, moment_word(kind), format_list(*reduced));
    }
    return std::nullopt;
}

Status moment_axis_cotangent(std::uint64_t index, std::span<const std::uint64_t> shape, std::uint64_t axis,
                             std::span<const double> cotangent, double correction, std::span<const double> values,
                             MomentReduction kind, std::span<double> out) {
    const AxisLayout layout = AxisLayout::of(shape, axis);
    // cotangent[g] feeds group g, and GroupSlots::at writes that group's members back into out at
    // their source positions.
    return for_each_group(layout, [&](std::uint64_t g, std::uint64_t first) {
        return group_cotangent(kind, index, GroupView::at(layout, values, first), cotangent[g], correction,
                               GroupSlots::at(layout, out, first));
    });
}

}  // namespace oqe::program_ad::variance_reduction

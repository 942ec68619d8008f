// Product reduction: values and group cotangents.
#include "program_ad/ops/product_reduction.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"

namespace oqe::program_ad::product_reduction {

namespace {

// Built once on first call and shared by shape_size and ravel_index.
const IndexWording& wording() {
    static const IndexWording w = reduction_wording("prod");
    return w;
}

// The Status-returning cotangent reuses this refusal through its message.
Unexpected not_finite(std::uint64_t index) { return unexpected(format("effect {} prod result must be finite", index)); }

}  // namespace

Expected<std::uint64_t> shape_size(std::span<const std::uint64_t> shape) { return worded_shape_size(shape, wording()); }

// shape_size refuses zero dimensions and overflow with its own message before the count is
// compared.
Status validate_source_size(std::span<const std::uint64_t> shape, std::uint64_t count) {
    auto size = shape_size(shape);
    if (!size) return size.error();
    if (*size != count) return format("prod source shape {} expects {} values, got {}", format_list(shape), *size, count);
    return std::nullopt;
}

Expected<Dims> axis_reduction_shape(std::span<const std::uint64_t> shape, std::uint64_t axis) {
    if (axis >= shape.size()) return unexpected(format("prod axis {} is outside rank {}", axis, shape.size()));
    return without_axis(shape, axis);
}

Dims unravel_index(std::uint64_t flat, std::span<const std::uint64_t> shape) {
    Dims coordinate(shape.size());
    program_ad::unravel_index(flat, shape, coordinate);
    return coordinate;
}

Expected<std::uint64_t> ravel_index(std::span<const std::uint64_t> coordinate, std::span<const std::uint64_t> shape) {
    return worded_ravel(coordinate, shape, wording());
}

// Only the final product is tested. An overflow to infinity followed by a zero factor gives NaN,
// which is still refused. An empty span yields 1.0.
Expected<double> product_all_value(std::uint64_t index, std::span<const double> values) {
    double product = 1.0;
    for (double x : values) product *= x;
    if (!std::isfinite(product)) return not_finite(index);
    return product;
}

Expected<std::vector<double>> product_axis_values(std::uint64_t index, std::span<const std::uint64_t> shape,
                                                  std::uint64_t axis, std::span<const double> values) {
    const AxisLayout layout = AxisLayout::of(shape, axis);
    std::vector<double> out(layout.groups(), 1.0);
    // Ascending source order: outer blocks, then the axis, then the inner run.
    std::uint64_t k = 0;
    // With outer 2, extent 3 and inner 4, source value k = (o * 3 + j) * 4 + i multiplies out[o *
    // 4 + i], so k walks the values once, in order.
    for (std::uint64_t o = 0; o < layout.outer; ++o) {
        double* row = out.data() + o * layout.inner;
        for (std::uint64_t j = 0; j < layout.extent; ++j) {
            for (std::uint64_t i = 0; i < layout.inner; ++i, ++k) {
                row[i] = row[i] * values[k];
                if (!std::isfinite(row[i])) return not_finite(index);
            }
        }
    }
    return out;
}

Status product_group_cotangent(std::uint64_t index, const GroupView& group, double c, const GroupSlots& out) {
    std::uint64_t zeros = 0, zero_at = 0;
    for (std::uint64_t i = 0; i < group.size; ++i) {
        // -0.0 compares equal to 0.0, so it is counted as a zero.
        if (group[i] == 0.0) {
            ++zeros;
            zero_at = i;
        }
    }
    if (zeros >= 2) return format("effect {} prod gradient supports at most one zero input per reduction group", index);
    // With one zero the group's product is zero, so every other member's cotangent is zero. For
    // example, group [2, 0, 3] with c = 1 gives [0, 6, 0].
    if (zeros == 1) {
        double q = 1.0;
        for (std::uint64_t i = 0; i < group.size; ++i) {
            if (i != zero_at) q *= group[i];
        }
        if (!std::isfinite(q)) return not_finite(index).message;
        // Each slot is overwritten, not added to.
        for (std::uint64_t i = 0; i < group.size; ++i) out[i] = 0.0;
        out[zero_at] = c * q;
        return std::nullopt;
    }
    // With no zero member, dividing the group product by each member is defined: [2, 4] with c = 1
    // has P = 8 and gives [4, 2].
    double product = 1.0;
    for (std::uint64_t i = 0; i < group.size; ++i) product *= group[i];
    if (!std::isfinite(product)) return not_finite(index).message;
    const double scaled = c * product;
    for (std::uint64_t i = 0; i < group.size; ++i) out[i] = scaled / group[i];
    return std::nullopt;
}

}  // namespace oqe::program_ad::product_reduction

// Chained matrix product; see program_ad_linalg_array.hpp.
#include "program_ad/ops/program_ad_linalg_array.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/validation.hpp"
#include "program_ad/ir/labels.hpp"

namespace oqe::program_ad::program_ad_linalg_array {

namespace {

// One evaluation may take at most this many multiply-adds, and no result of
// the chain may hold more entries: a label of a few bytes could otherwise
// ask for an N×1 by 1×N product of any N.
constexpr std::uint64_t work_bound = std::uint64_t{1} << 30;
constexpr std::uint64_t result_bound = std::uint64_t{1} << 26;

Unexpected size_overflow() { return unexpected("multi_dot shape size overflowed"); }

/// The product of the dimensions, or none on overflow.
std::optional<std::uint64_t> size_of(const Shape& shape) {
    std::uint64_t size = 1;
    for (std::uint64_t d : shape)
        if (__builtin_mul_overflow(size, d, &size)) return std::nullopt;
    return size;
}

Expected<Shape> parse_shape(std::uint64_t index, std::string_view field) {
    const ShapeLabel parsed = parse_shape_label(field);
    switch (parsed.fault) {
        case ShapeLabelFault::none: return parsed.dims;
        case ShapeLabelFault::zero_dimension:
            return unexpected(format("effect {} multi_dot dimensions must be positive", index));
        default: return unexpected(format("effect {} multi_dot shape metadata is malformed", index));
    }
}

/// The operand shapes of field 2, split at every "__".
Expected<std::vector<Shape>> parse_operand_shapes(std::uint64_t index, std::string_view field) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = field.find("__", start);
        pieces.push_back(field.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 2;
    }
    if (pieces.size() < 2) return unexpected(format("effect {} multi_dot requires at least two operand shapes", index));
    std::vector<Shape> shapes;
    for (std::string_view piece : pieces) {
        auto shape = parse_shape(index, piece);
        if (!shape) return std::move(shape).failure();
        shapes.push_back(std::move(*shape));
    }
    return shapes;
}

/// current ⊗ next: the result shape and the multiply-adds of the step.
struct Step {
    Shape shape;
    std::uint64_t work = 0;
};

std::optional<Step> chain_step(const Shape& current, const Shape& next) {
    const std::uint64_t inner = current.back();
    if (inner != next.front()) return std::nullopt;
    Step step;
    if (current.size() == 2) step.shape.push_back(current[0]);
    if (next.size() == 2) step.shape.push_back(next[1]);
    // Bounded by the result bound times the inner size, which the operand
    // count bounds: no overflow for the sizes that reach here.
    std::uint64_t outer = 1;
    for (std::uint64_t d : step.shape) outer = __builtin_mul_overflow(outer, d, &outer) ? UINT64_MAX : outer;
    if (__builtin_mul_overflow(outer, inner, &step.work)) step.work = UINT64_MAX;
    return step;
}

}  // namespace

Expected<TensorValue> TensorValue::make(Shape shape, std::vector<double> values) {
    auto size = size_of(shape);
    if (!size) return size_overflow();
    if (values.size() != *size) return unexpected("multi_dot tensor value size must match shape");
    if (!validation::all_finite(values)) return unexpected("multi_dot tensor values must be finite");
    return TensorValue{std::move(shape), std::move(values)};
}

Expected<MultiDotMetadata> parse_multi_dot_metadata(std::uint64_t index, std::string_view label,
                                                    std::uint64_t input_count) {
    const auto fields = split_fields(label);
    if ((fields.size() != 5 && fields.size() != 6) || fields[0] != "linalg" || fields[1] != "multi_dot" ||
        fields[3] != "out")
        return unexpected(format("effect {} multi_dot operation metadata is malformed", index));
    auto shapes = parse_operand_shapes(index, fields[2]);
    if (!shapes) return std::move(shapes).failure();
    for (std::size_t k = 0; k < shapes->size(); ++k) {
        const std::size_t rank = (*shapes)[k].size();
        if (rank != 1 && rank != 2)
            return unexpected(format("effect {} multi_dot supports rank-1 and rank-2 operands", index));
        if (rank == 1 && k != 0 && k + 1 != shapes->size())
            return unexpected(format("effect {} multi_dot middle operands must be rank-2", index));
    }
    std::uint64_t total = 0;
    for (const Shape& shape : *shapes) {
        auto size = size_of(shape);
        if (!size) return size_overflow();
        if (__builtin_add_overflow(total, *size, &total)) return unexpected("multi_dot input size overflowed");
    }
    if (total != input_count)
        return unexpected(format(
            "effect {} multi_dot input count must match flattened operand shapes (expected {}, got {})", index,
            total, input_count));

    MultiDotMetadata meta;
    Shape output_shape;
    if (fields.size() == 6) {
        auto shape = parse_shape(index, fields[4]);
        if (!shape) return std::move(shape).failure();
        auto out = parse_unsigned_field(fields[5]);
        if (!out) return unexpected(format("effect {} multi_dot output index metadata is malformed", index));
        output_shape = std::move(*shape);
        meta.output_index = *out;
    } else if (fields[4] != "scalar") {
        return unexpected(format("effect {} multi_dot output metadata must be scalar or shape plus index", index));
    }

    Shape inferred = (*shapes)[0];
    std::uint64_t work = 0, largest = 0;
    for (std::size_t k = 1; k < shapes->size(); ++k) {
        auto step = chain_step(inferred, (*shapes)[k]);
        if (!step) return unexpected(format("effect {} multi_dot dimensions must align", index));
        inferred = std::move(step->shape);
        if (__builtin_add_overflow(work, step->work, &work)) work = UINT64_MAX;
        if (auto size = size_of(inferred); !size || *size > largest) largest = size ? *size : UINT64_MAX;
    }
    if (output_shape != inferred)
        return unexpected(format("effect {} multi_dot output shape metadata {} does not match inferred shape {}",
                                 index, format_list(output_shape), format_list(inferred)));
    auto output_size = size_of(output_shape);
    if (!output_size) return size_overflow();
    if (meta.output_index >= *output_size)
        return unexpected(format("effect {} multi_dot output index is outside result shape", index));
    if (largest > result_bound || work > work_bound)
        return unexpected(format("effect {} multi_dot chain of {} multiply-adds and results of up to {} entries "
                                 "exceeds the replay's bounds ({} and {})",
                                 index, work, largest, work_bound, result_bound));
    meta.operand_shapes = std::move(*shapes);
    meta.output_size = *output_size;
    meta.work = work;
    return meta;
}

Expected<double> dot(std::span<const double> a, std::span<const double> b) {
    double sum = -0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    if (!validation::is_finite_bits(sum)) return unexpected("dot result must be finite");
    return sum;
}

Expected<std::vector<double>> multi_dot_flat_values(std::uint64_t, std::span<const Shape> shapes,
                                                    std::span<const double> values) {
    std::size_t offset = 0;
    auto operand = [&](const Shape& shape) {
        const std::size_t size = static_cast<std::size_t>(*size_of(shape));
        std::vector<double> part(values.begin() + static_cast<std::ptrdiff_t>(offset),
                                 values.begin() + static_cast<std::ptrdiff_t>(offset + size));
        offset += size;
        return TensorValue::make(shape, std::move(part));
    };
    auto first = operand(shapes[0]);
    if (!first) return std::move(first).failure();
    TensorValue current = std::move(*first);
    for (std::size_t k = 1; k < shapes.size(); ++k) {
        auto made = operand(shapes[k]);
        if (!made) return std::move(made).failure();
        const TensorValue& next = *made;
        if (current.shape.size() == 1 && next.shape.size() == 1) {
            auto d = dot(current.values, next.values);
            if (!d) return std::move(d).failure();
            auto scalar = TensorValue::make({}, {*d});
            if (!scalar) return std::move(scalar).failure();
            current = std::move(*scalar);
            continue;
        }
        const std::size_t m = current.shape.size() == 2 ? current.shape[0] : 1;
        const std::size_t p = current.shape.back();
        const std::size_t r = next.shape.size() == 2 ? next.shape[1] : 1;
        std::vector<double> out(m * r);
        for (std::size_t i = 0; i < m; ++i) {
            for (std::size_t c = 0; c < r; ++c) {
                double sum = 0.0;
                for (std::size_t j = 0; j < p; ++j) sum += current.values[i * p + j] * next.values[j * r + c];
                out[i * r + c] = sum;
            }
        }
        Shape shape;
        if (current.shape.size() == 2) shape.push_back(m);
        if (next.shape.size() == 2) shape.push_back(r);
        auto made_next = TensorValue::make(std::move(shape), std::move(out));
        if (!made_next) return std::move(made_next).failure();
        current = std::move(*made_next);
    }
    return std::move(current.values);
}

Expected<double> multi_dot_output_value(std::uint64_t index, std::string_view label,
                                        std::span<const double> values) {
    auto meta = parse_multi_dot_metadata(index, label, values.size());
    if (!meta) return std::move(meta).failure();
    auto result = multi_dot_flat_values(index, meta->operand_shapes, values);
    if (!result) return std::move(result).failure();
    return (*result)[meta->output_index];
}

}  // namespace oqe::program_ad::program_ad_linalg_array

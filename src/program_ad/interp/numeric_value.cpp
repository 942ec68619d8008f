// Array values of the value-and-gradient replay and their shape arithmetic.
#include "program_ad/interp/numeric_value.hpp"
#include "core/sizes.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"

namespace oqe::program_ad {

namespace {

// Refusal text for any shape with a zero dimension; shape_size returns it without naming the
// dimension or the shape.
constexpr std::string_view zero_dimension_message =
    "Program AD shaped values must have non-zero dimensions";
// Refusal text for the overflow fault of shape_size, also returned without the shape.
constexpr std::string_view size_overflow_message = "Program AD shaped value size overflowed";

// True for an empty span; stops at the first NaN or infinity.
bool all_finite(std::span<const double> values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

}  // namespace

// Checks count against the vector's max_size and the byte count through checked_mul before
// allocating, so an oversized count throws std::bad_alloc instead of reaching reserve. The result
// is empty with capacity for count elements: the callers in this file fill it with push_back or
// assign.
std::vector<double> allocate_values(std::uint64_t count) {
    std::size_t bytes = 0;
    if (count > std::vector<double>().max_size() || !checked_mul(count, sizeof(double), bytes)) {
        throw std::bad_alloc();
    }
    std::vector<double> out;
    out.reserve(count);
    return out;
}

std::string format_shape(std::span<const std::uint64_t> shape) {
    return format_list(shape);
}

Expected<std::uint64_t> shape_size(std::span<const std::uint64_t> shape) {
    auto size = shape_size(shape, true);
    // Maps the fault code of the two-argument overload to one fixed refusal text; a fault-free
    // result passes its size through unchanged.
    switch (size.fault) {
        case SizeFault::zero_dimension: return unexpected(std::string(zero_dimension_message));
        case SizeFault::overflow: return unexpected(std::string(size_overflow_message));
        case SizeFault::none: break;
    }
    return size.size;
}

// Checks in a fixed order: the shape first, then the element count, then finiteness, so a wrong
// count is reported even when some entries are also non-finite. Example: shape [2, 3] with five
// values gives "requires 6 values, got 5". An empty optional means accepted.
Status value_refusal(std::span<const std::uint64_t> shape, std::span<const double> values) {
    auto size = shape_size(shape);
    if (!size) return size.error();
    if (*size != values.size()) {
        return format("Program AD shaped value {} requires {} values, got {}", format_shape(shape), *size,
                      values.size());
    }
    if (!all_finite(values)) return std::string("Program AD shaped value entries must be finite");
    return std::nullopt;
}

Expected<ProgramADNumericValue> ProgramADNumericValue::create(Shape shape, std::vector<double> values) {
    // The shape and values are moved into the result only after value_refusal accepts them, so a
    // refused call returns the refusal and builds nothing.
    if (auto refusal = value_refusal(shape, values)) return unexpected(std::move(*refusal));
    return ProgramADNumericValue{std::move(shape), std::move(values)};
}

ProgramADNumericValue ProgramADNumericValue::scalar(double value) {
    // Builds without value_refusal, so a NaN or infinite scalar is kept; numeric_operand wraps
    // number literals through this path.
    return ProgramADNumericValue{Shape{}, std::vector<double>{value}};
}

Expected<ProgramADNumericValue> ProgramADNumericValue::filled(const Shape& shape, double value) {
    // The fill value is tested before the shape, so a non-finite fill is refused even when the
    // shape would also fail. The elements skip create's check because every one equals this finite
    // value.
    if (!std::isfinite(value)) return unexpected("Program AD filled value must be finite");
    auto size = shape_size(shape);
    if (!size) return std::move(size).failure();
    auto values = allocate_values(*size);
    values.assign(*size, value);
    return ProgramADNumericValue{shape, std::move(values)};
}

Expected<double> ProgramADNumericValue::scalar_value() const {
    // Shape and count are both tested, since a value built by aggregate initialization need not
    // hold exactly one element for an empty shape.
    if (!shape.empty() || values.size() != 1) {
        return unexpected(format("Program AD value with shape {} is not scalar", format_shape(shape)));
    }
    return values[0];
}

Expected<std::uint64_t> ravel_index(std::span<const std::uint64_t> coordinate,
                                    std::span<const std::uint64_t> shape) {
    if (coordinate.size() != shape.size()) {
        return unexpected("Program AD index rank does not match shape rank");
    }
    std::uint64_t flat = 0;
    // Horner form: each step multiplies the prefix index by the axis length and adds the
    // coordinate. Example: shape [2, 3], coordinate [1, 2] gives 0·2 + 1 = 1, then 1·3 + 2 = 5. An
    // empty shape with an empty coordinate gives 0.
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (coordinate[k] >= shape[k]) return unexpected("Program AD index is outside shape bounds");
        // The builtins store the wrapped result and return true on overflow, so either step
        // overflowing refuses instead of returning a wrapped index.
        if (__builtin_mul_overflow(flat, shape[k], &flat) ||
            __builtin_add_overflow(flat, coordinate[k], &flat)) {
            return unexpected("Program AD flat index overflowed");
        }
    }
    return flat;
}

Expected<Shape> broadcast_shape(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
    const std::size_t rank = a.size() > b.size() ? a.size() : b.size();
    Shape out(rank);
    // Example: a = [3, 1], b = [4] gives rank 2; axis 0 pairs 3 with the padded 1 and takes 3,
    // axis 1 pairs 1 with 4 and takes 4, so the result is [3, 4]. A 0 broadcasts only against 0 or
    // 1; zero dimensions are not refused here.
    for (std::size_t i = 0; i < rank; ++i) {
        // Aligned at the last axis; a shape that has run out counts as 1.
        const std::size_t from_end = rank - 1 - i;
        const std::uint64_t da = from_end < a.size() ? a[a.size() - 1 - from_end] : 1;
        const std::uint64_t db = from_end < b.size() ? b[b.size() - 1 - from_end] : 1;
        if (da == db || db == 1) {
            out[i] = da;
        } else if (da == 1) {
            out[i] = db;
        } else {
            return unexpected(format("Program AD operands with shapes {} and {} cannot broadcast",
                                     format_shape(a), format_shape(b)));
        }
    }
    return out;
}

// Here `out` is an output coordinate: it is aligned with source at the last axis, its extra
// leading axes are ignored, and axes where source has size 1 read 0. Example: source [3, 1] with
// coordinate [2, 1, 4] gives [1, 0], flat index 1. A scalar source reads index 0; bounds on the
// other axes are left to ravel_index.
Expected<std::uint64_t> broadcast_source_flat_index(std::span<const std::uint64_t> source,
                                                    std::span<const std::uint64_t> out) {
    if (source.empty()) return std::uint64_t{0};
    if (out.size() < source.size()) return unexpected("Program AD source rank exceeds output rank");
    const std::size_t offset = out.size() - source.size();
    Shape coordinate(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        coordinate[i] = source[i] == 1 ? 0 : out[offset + i];
    }
    return ravel_index(coordinate, source);
}

Expected<ProgramADNumericValue> broadcast_to(const ProgramADNumericValue& value, const Shape& target) {
    auto shape = broadcast_shape(value.shape, target);
    if (!shape) return std::move(shape).failure();
    // A value may only grow into target: when broadcasting would enlarge target itself, as shape
    // [2, 3] against target [3] gives [2, 3], the pair is refused.
    if (*shape != target) {
        return unexpected(format("Program AD value with shape {} cannot broadcast to {}",
                                 format_shape(value.shape), format_shape(target)));
    }
    auto size = shape_size(target);
    if (!size) return std::move(size).failure();
    auto out = allocate_values(*size);
    // Positions come in ascending output order, so push_back fills out in row-major order and the
    // output index argument is not needed.
    for_each_broadcast(value.shape, target, *size, [&](std::uint64_t, std::uint64_t from) {
        out.push_back(value.values[from]);
    });
    // create checks the count against target and the entries for finiteness, so a source holding
    // non-finite entries is refused here.
    return ProgramADNumericValue::create(target, std::move(out));
}

Status transpose_refusal(std::span<const std::uint64_t> shape, std::span<const std::uint64_t> target) {
    // Passes only when target is shape read backwards, rank included; shape [2, 3, 4] requires [4,
    // 3, 2], and an empty shape accepts only an empty target.
    if (std::equal(shape.rbegin(), shape.rend(), target.begin(), target.end())) return std::nullopt;
    const Shape reversed(shape.rbegin(), shape.rend());
    return format("Program AD transpose from shape {} requires target shape {}, got {}", format_shape(shape),
                  format_shape(reversed), format_shape(target));
}

Expected<ProgramADNumericValue> transpose_reversed_axes(const ProgramADNumericValue& value,
                                                        const Shape& target) {
    if (auto refusal = transpose_refusal(value.shape, target)) return unexpected(std::move(*refusal));
    auto size = shape_size(target);
    if (!size) return std::move(size).failure();
    auto out = allocate_values(*size);
    // Output axis k is source axis rank - 1 - k: the output is walked in
    // row-major order with the source's stride along each of its axes, the
    // last axis as one run.
    const std::size_t rank = target.size();
    // The rank-0 case returns early because the run setup below reads target[rank - 1].
    if (rank == 0) {
        out.push_back(value.values[0]);
        return ProgramADNumericValue::create(target, std::move(out));
    }
    // stride[k] becomes the source's row-major step along the source axis that output axis k
    // walks. Example: source [2, 3] has steps 3 and 1, so stride = [1, 3] for target [3, 2].
    Shape stride(rank);
    std::uint64_t step = 1;
    for (std::size_t j = rank; j-- > 0;) {
        stride[rank - 1 - j] = step;  // source axis j
        step *= value.shape[j];
    }
    Shape coordinate(rank, 0);
    const std::uint64_t run = target[rank - 1];
    const std::uint64_t run_stride = stride[rank - 1];
    std::uint64_t from = 0;
    // Each pass copies one run of the last output axis, then carries into the other axes like an
    // odometer, taking back a full sweep when an axis wraps. For source [2, 3] holding v0..v5: run
    // 2 with run_stride 3 reads v0 v3, from moves by 1 for v1 v4, then v2 v5, then axis 0 wraps to
    // 0.
    for (std::uint64_t i = 0; i < *size; i += run) {
        for (std::uint64_t j = 0; j < run; ++j) out.push_back(value.values[from + j * run_stride]);
        for (std::size_t k = rank - 1; k-- > 0;) {
            from += stride[k];
            if (++coordinate[k] < target[k]) break;
            from -= stride[k] * target[k];
            coordinate[k] = 0;
        }
    }
    return ProgramADNumericValue::create(target, std::move(out));
}

Expected<ProgramADNumericValue> scale_value(const ProgramADNumericValue& value, double factor) {
    // Each element is multiplied by factor; create then refuses the result if any product is NaN
    // or infinite, including through a non-finite factor.
    std::vector<double> out(value.values.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = value.values[i] * factor;
    return ProgramADNumericValue::create(value.shape, std::move(out));
}

Expected<Shape> target_shape(std::uint64_t effect_index, std::string_view target,
                             const ShapeTable& shapes) {
    const Shape* shape = shapes.find(target);
    // A target without declared shape metadata is refused with the effect index and the target
    // name.
    if (shape == nullptr) {
        return unexpected(format("effect {} target {} is missing SSA shape metadata", effect_index, target));
    }
    return *shape;
}

Expected<ProgramADNumericValue> numeric_operand(std::string_view text, const ValueTable& values) {
    // The value table is searched before the text is parsed as a literal, so a stored name wins;
    // text that is neither stored nor a literal gets literal_operand's refusal.
    if (const ProgramADNumericValue* stored = values.find(text)) return *stored;
    auto literal = literal_operand(text);
    if (!literal) return std::move(literal).failure();
    return ProgramADNumericValue::scalar(*literal);
}

Expected<std::vector<ProgramADNumericValue>> numeric_operands(std::uint64_t effect_index,
                                                              std::span<const IrText> inputs,
                                                              const ValueTable& values) {
    // An empty input list is refused before any lookup; after that the first failing operand ends
    // the loop with its refusal, and later inputs stay unread.
    if (inputs.empty()) return unexpected(format("effect {} requires at least one input", effect_index));
    std::vector<ProgramADNumericValue> out;
    out.reserve(inputs.size());
    for (const auto& input : inputs) {
        auto operand = numeric_operand(input, values);
        if (!operand) return std::move(operand).failure();
        out.push_back(std::move(*operand));
    }
    return out;
}

}  // namespace oqe::program_ad

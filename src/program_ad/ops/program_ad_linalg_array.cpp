// Chained matrix product; see program_ad_linalg_array.hpp.
#include "program_ad/ops/program_ad_linalg_array.hpp"

#include <algorithm>
#include <array>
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
// The bounds are 2^30 multiply-adds and 2^26 entries. Both are compared against saturating totals,
// so an overflowed count is refused rather than wrapping.
constexpr std::uint64_t result_bound = std::uint64_t{1} << 26;

Unexpected size_overflow() { return unexpected("multi_dot shape size overflowed"); }

/// The product of the dimensions, or none on overflow.
std::optional<std::uint64_t> size_of(const Shape& shape) {
    // An empty shape has size 1, the size of a scalar result.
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
    // Every piece between separators is kept, so A__B__C gives three pieces. A field without a
    // separator gives one piece, which the next test refuses.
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

// Example: current [2, 3] and next [3, 4] give [2, 4] with 24 multiply-adds; [3] and [3, 4] give
// [4] with 12; [3] and [3] give the empty shape with 3. Vectors stand only at the ends, so current
// is empty only after the last step.
std::optional<Step> chain_step(const Shape& current, const Shape& next) {
    const std::uint64_t inner = current.back();
    if (inner != next.front()) return std::nullopt;
    Step step;
    if (current.size() == 2) step.shape.push_back(current[0]);
    if (next.size() == 2) step.shape.push_back(next[1]);
    // Bounded by the result bound times the inner size, which the operand
    // count bounds: no overflow for the sizes that reach here.
    std::uint64_t outer = 1;
    // Products saturate at UINT64_MAX, so the later bound test refuses them instead of seeing a
    // wrapped small value.
    for (std::uint64_t d : step.shape) outer = __builtin_mul_overflow(outer, d, &outer) ? UINT64_MAX : outer;
    if (__builtin_mul_overflow(outer, inner, &step.work)) step.work = UINT64_MAX;
    return step;
}

}  // namespace

// The fields are linalg, multi_dot, the operand shapes, out, then either scalar or an output shape
// followed by an output index. The checks run in this order: field layout, operand shapes, ranks,
// input count, output fields, chain alignment, output shape, index range, and the bounds last.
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
        // A vector may stand only first or last, where it acts as a row or a column.
        if (rank == 1 && k != 0 && k + 1 != shapes->size())
            return unexpected(format("effect {} multi_dot middle operands must be rank-2", index));
    }
    std::uint64_t total = 0;
    for (const Shape& shape : *shapes) {
        auto size = size_of(shape);
        if (!size) return size_overflow();
        if (__builtin_add_overflow(total, *size, &total)) return unexpected("multi_dot input size overflowed");
    }
    // The flat inputs are the operands' values back to back, so their count must equal the sum of
    // the shape sizes.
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
        // largest covers every intermediate result, not only the final one, because each is held
        // in a buffer during the fold.
        if (auto size = size_of(inferred); !size || *size > largest) largest = size ? *size : UINT64_MAX;
    }
    if (output_shape != inferred)
        return unexpected(format("effect {} multi_dot output shape metadata {} does not match inferred shape {}",
                                 index, format_list(output_shape), format_list(inferred)));
    auto output_size = size_of(output_shape);
    if (!output_size) return size_overflow();
    // For the scalar form the output size is 1, so only index 0 passes.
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
    // Starting from -0.0 keeps the sign of a sum of only negative zeros, and empty spans give
    // -0.0. b must hold at least a.size() values.
    double sum = -0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    if (!validation::is_finite_bits(sum)) return unexpected("dot result must be finite");
    return sum;
}

namespace {

/// The largest result of the odd steps and of the even steps of an
/// accepted chain.
std::array<std::uint64_t, 2> buffer_sizes(std::span<const Shape> shapes) {
    // Step k writes into buffer k % 2, so it reads step k - 1's result from the other buffer.
    // sizes[1] is the largest odd-step result and sizes[0] the largest even-step one. The
    // dereferences rely on the chain having been accepted.
    std::array<std::uint64_t, 2> sizes = {0, 0};
    Shape shape = shapes[0];
    for (std::size_t k = 1; k < shapes.size(); ++k) {
        shape = chain_step(shape, shapes[k])->shape;
        sizes[k % 2] = std::max(sizes[k % 2], *size_of(shape));
    }
    return sizes;
}

}  // namespace

// This is the two buffers together; multi_dot_output_value holds this much of the budget before
// constructing the fold.
std::uint64_t ChainFold::workspace_size(const MultiDotMetadata& meta) {
    const auto sizes = buffer_sizes(meta.operand_shapes);
    return sizes[0] + sizes[1];
}

ChainFold::ChainFold(const MultiDotMetadata& meta) : shapes_(meta.operand_shapes) {
    offsets_.reserve(shapes_.size() + 1);
    offsets_.push_back(0);
    // Prefix sums of the operand sizes: sizes 6, 12 and 4 give offsets 0, 6, 18 and 22, so operand
    // k is values[offsets_[k], offsets_[k + 1]).
    for (const Shape& shape : shapes_) offsets_.push_back(offsets_.back() + static_cast<std::size_t>(*size_of(shape)));
    const auto sizes = buffer_sizes(shapes_);
    // The buffers are sized once here and reused by every fold, so the span a fold returns points
    // into them and changes with the next fold.
    for (std::size_t b = 0; b < 2; ++b) buffers_[b].resize(static_cast<std::size_t>(sizes[b]));
}

Expected<std::span<const double>> ChainFold::fold(std::span<const double> values, std::size_t replaced,
                                                  std::span<const double> replacement) {
    // Operand replaced is read from replacement instead of values, which must then hold that
    // operand's number of entries. Every other operand comes from its offset range.
    auto operand = [&](std::size_t k) {
        return k == replaced ? replacement : values.subspan(offsets_[k], offsets_[k + 1] - offsets_[k]);
    };
    // Inline tests: a fold of a long chain of small steps is mostly tests.
    auto finite = [](std::span<const double> v) {
        bool all = true;
        for (double x : v) all = all && validation::is_finite_bits(x);
        return all;
    };
    auto non_finite = [] { return unexpected("multi_dot tensor values must be finite"); };
    std::span<const double> current = operand(0);
    if (!finite(current)) return non_finite();
    // The current result's rank (0 after a vector·vector step) and its
    // leading dimension for a matrix.
    std::size_t rank = shapes_[0].size(), rows = shapes_[0][0];
    for (std::size_t k = 1; k < shapes_.size(); ++k) {
        const Shape& shape = shapes_[k];
        const std::span<const double> next = operand(k);
        if (!finite(next)) return non_finite();
        // current never lives in this buffer: for k = 1 it is an input, and after that it is the
        // other buffer's result.
        double* out = buffers_[k % 2].data();
        // Vector times vector can happen only as the last step; it yields one scalar of rank 0.
        if (rank == 1 && shape.size() == 1) {
            auto d = dot(current, next);
            if (!d) return std::move(d).failure();
            out[0] = *d;
            current = std::span<const double>(out, 1);
            rank = 0;
            continue;
        }
        // current is m by p and next is p by r, both row-major. A vector on the left counts as one
        // row and on the right as one column, so [2, 3] times [3] has m = 2, p = 3, r = 1.
        const std::size_t m = rank == 2 ? rows : 1;
        const std::size_t p = shape[0];
        const std::size_t r = shape.size() == 2 ? shape[1] : 1;
        // The whole result is tested after it is made; one refusal names
        // any non-finite entry, so the test runs along.
        bool all = true;
        for (std::size_t i = 0; i < m; ++i) {
            for (std::size_t c = 0; c < r; ++c) {
                double sum = 0.0;
                for (std::size_t j = 0; j < p; ++j) sum += current[i * p + j] * next[j * r + c];
                out[i * r + c] = sum;
                all = all && validation::is_finite_bits(sum);
            }
        }
        if (!all) return non_finite();
        current = std::span<const double>(out, m * r);
        // A matrix times a matrix keeps its m rows; with a vector on either
        // side the result is a vector.
        if (shape.size() == 1) rank = 1;
    }
    // There are at least two operands, so the result always lies in one of the buffers.
    return current;
}

Expected<double> multi_dot_output_value(std::uint64_t index, std::string_view label, std::span<const double> values,
                                        ReplayBudget& budget) {
    auto meta = parse_multi_dot_metadata(index, label, values.size());
    if (!meta) return std::move(meta).failure();
    // The work is charged and the workspace held before ChainFold allocates its buffers, so a
    // refused budget allocates none of them.
    if (Status refused = budget.charge(index, meta->work)) return unexpected(std::move(*refused));
    auto held = budget.hold_scoped(index, ChainFold::workspace_size(*meta));
    if (!held) return std::move(held).failure();
    ChainFold chain(*meta);
    auto result = chain.fold(values);
    if (!result) return std::move(result).failure();
    // output_index is below the output size, which equals the result's length.
    return (*result)[meta->output_index];
}

}  // namespace oqe::program_ad::program_ad_linalg_array

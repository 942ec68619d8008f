// Array rules of the value-and-gradient replay for the element-wise
// operations (elementwise.cpp) and the structural moves (structural.cpp),
// with the operand reading they share.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"

#include "program_ad/interp/operation_table.hpp"

namespace oqe::program_ad {

/// An operand as a rule reads it: the stored value it names, or the scalar
/// of a number literal. Reads the value table without copying.
class OperandRef {
public:
    explicit OperandRef(const ProgramADNumericValue* stored) : stored_(stored) {}
    explicit OperandRef(double literal) : literal_(ProgramADNumericValue::scalar(literal)) {}
    const ProgramADNumericValue& operator*() const { return stored_ != nullptr ? *stored_ : literal_; }
    const ProgramADNumericValue* operator->() const { return &**this; }

private:
    const ProgramADNumericValue* stored_ = nullptr;
    ProgramADNumericValue literal_;
};

/// numeric_operand without the copy: the same value and the same refusal.
Expected<OperandRef> read_operand(std::string_view text, const ValueTable& values);

/// The effect's one operand, after the input count ("effect {} {}").
Expected<OperandRef> read_single_operand(const ProgramADEffect& effect, const ValueTable& values,
                                         std::string_view count_refusal);

/// The refusal of a non-finite element of a value a rule builds, as
/// ProgramADNumericValue::create words it.
inline constexpr std::string_view entries_must_be_finite = "Program AD shaped value entries must be finite";

/// add_numeric_adjoint(name, contribution) for a contribution of shape
/// `from` and `size` elements given element by element, built no larger
/// than what it adds into. `produce(sink)` calls sink(i, j, c) for every
/// element i of the contribution in ascending order, c its value and j the
/// element of the operand's value that i reads under broadcasting. The
/// contribution is built whole where the operand's value has its shape;
/// otherwise it is summed down to the operand's shape as add_numeric_adjoint
/// sums it (row-major, from 0.0), so that the bits are the same; a name
/// without a value only has its elements tested. Non-finite elements (or
/// sums) are refused as ProgramADNumericValue::create refuses them. What it
/// builds is held while it works.
template <class Produce>
Status add_contribution(ReverseContext& context, std::uint64_t effect_index, std::string_view name,
                        const Shape& from, std::uint64_t size, Produce produce) {
    const ProgramADNumericValue* stored = context.values.find(name);
    if (stored == nullptr) {
        bool finite = true;
        produce([&finite](std::uint64_t, std::uint64_t, double c) { finite = finite && std::isfinite(c); });
        if (!finite) return std::string(entries_must_be_finite);
        return std::nullopt;
    }
    const Shape& own = stored->shape;
    const bool whole = own == from;
    if (!whole) {
        auto common = broadcast_shape(own, from);
        if (!common) return common.error();
        if (*common != from) {
            return format("Program AD contribution shape {} cannot reduce to {}", format_shape(from),
                          format_shape(own));
        }
    }
    const std::uint64_t count = whole ? size : stored->values.size();
    auto held = context.budget.hold_scoped(effect_index, count);
    if (!held) return held.error();
    std::vector<double> out = allocate_values(count);
    out.resize(count);  // zeros, where the sum starts
    double* into = out.data();
    if (whole) {
        produce([into](std::uint64_t i, std::uint64_t, double c) { into[i] = c; });
    } else {
        produce([into](std::uint64_t, std::uint64_t j, double c) { into[j] = into[j] + c; });
    }
    for (double v : out) {
        if (!std::isfinite(v)) return std::string(entries_must_be_finite);
    }
    return add_numeric_adjoint(name, ProgramADNumericValue{own, std::move(out)}, context.values, context.adjoints);
}

namespace elementwise {

// Forward rules: an entry rule over the broadcast operands, or one function
// with its domain or result test (operation_table.cpp names the instances).
Expected<ProgramADNumericValue> array_add(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_sub(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_mul(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_div(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_pow(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_sin(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_cos(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_tanh(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_abs(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_exp(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_expm1(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_log(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_log1p(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_sqrt(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_tan(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_arcsin(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_arccos(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_reciprocal(const ProgramADEffect& effect, ArrayContext& context);

// Reverse rules: the cotangent times the local derivative into each
// operand's adjoint, summed down to the operand's shape.
Status reverse_add(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_sub(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_mul(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_div(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_pow(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_sin(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_cos(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_tanh(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_abs(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_exp(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_log(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_log1p(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_sqrt(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_tan(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_arcsin(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_arccos(const ProgramADEffect& effect, ReverseContext& context);
Status reverse_reciprocal(const ProgramADEffect& effect, ReverseContext& context);

}  // namespace elementwise

namespace structural {

Expected<ProgramADNumericValue> numeric_reshape(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_ravel(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_broadcast_to(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_transpose(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_stack(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_concatenate(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_index_map(const ProgramADEffect& effect, ArrayContext& context);

Status accumulate_reshape_like(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_broadcast_to(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_transpose(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_stack(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_concatenate(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_index_map(const ProgramADEffect& effect, ReverseContext& context);

}  // namespace structural

}  // namespace oqe::program_ad

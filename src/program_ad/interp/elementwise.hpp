// Array rules of the value-and-gradient replay for the element-wise
// operations (elementwise.cpp) and the structural moves (structural.cpp),
// with the operand reading they share.
#pragma once

#include <cstdint>
#include <string_view>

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

// The value-and-gradient replay's bridges to the chained product, matrix
// power, pseudoinverse and singular-value operators, and the forward scalar
// interpreter's rules for the operator library's compact scalar effects:
// every matrix entry is its own scalar operand, and an effect yields one
// scalar entry of the operator's result.
#pragma once

#include "program_ad/interp/operation_table.hpp"

namespace oqe::program_ad::linalg_bridges {

Expected<ProgramADNumericValue> numeric_multi_dot(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_matrix_power(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_pinv(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_svdvals(const ProgramADEffect& effect, ArrayContext& context);

Status accumulate_multi_dot(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_matrix_power(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_pinv(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_svdvals(const ProgramADEffect& effect, ReverseContext& context);

/// Forward scalar rules: every operand in input order (the first failing
/// lookup decides), then the operator with the effect's index and label.
Expected<double> scalar_multi_dot(const ProgramADEffect& effect, ScalarContext& context);
Expected<double> scalar_matrix_power(const ProgramADEffect& effect, ScalarContext& context);
Expected<double> scalar_pinv(const ProgramADEffect& effect, ScalarContext& context);
Expected<double> scalar_svdvals(const ProgramADEffect& effect, ScalarContext& context);
Expected<double> scalar_cumulative(const ProgramADEffect& effect, ScalarContext& context);

}  // namespace oqe::program_ad::linalg_bridges

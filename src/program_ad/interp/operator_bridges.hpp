// Bridges between the interpreters and the operator library's compact scalar
// effects of the cumulative, signal, stencil, interpolation, 2x2 spectral,
// diag and diagflat operators: one scalar per effect, its operands read as
// scalars in input order.
//
// The forward scalar interpreter's rules (scalar_*) pass the operand floats
// to the operator. The value-and-gradient forward rules (numeric_*) do the
// same over array values and wrap the float as a scalar value. The reverse
// rules (accumulate_*) recompute the operator's metadata from the forward
// values and add one scalar contribution per operand, in input order, zero
// contributions included.
//
// Signal, stencil and interpolation charge the replay's budget for the work
// beyond one pass over their operands before they do it: forward through
// the `Work` hook, in reverse together with the contribution list, which is
// held until it has been added in. The other operators' work is fixed.
#pragma once

#include "program_ad/interp/operation_table.hpp"

namespace oqe::program_ad::operator_bridges {

Expected<double> scalar_signal(const ProgramADEffect& effect, ScalarContext& context);
Expected<double> scalar_stencil(const ProgramADEffect& effect, ScalarContext& context);
Expected<double> scalar_interpolation(const ProgramADEffect& effect, ScalarContext& context);
Expected<double> scalar_eigvalsh(const ProgramADEffect& effect, ScalarContext& context);
Expected<double> scalar_eigvals(const ProgramADEffect& effect, ScalarContext& context);
Expected<double> scalar_eig(const ProgramADEffect& effect, ScalarContext& context);
Expected<double> scalar_eigh(const ProgramADEffect& effect, ScalarContext& context);
Expected<double> scalar_diag(const ProgramADEffect& effect, ScalarContext& context);
Expected<double> scalar_diagflat(const ProgramADEffect& effect, ScalarContext& context);

Expected<ProgramADNumericValue> numeric_cumulative(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_signal(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_stencil(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_interpolation(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_eigvalsh(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_eigvals(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_eig(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_eigh(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_diag(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> numeric_diagflat(const ProgramADEffect& effect, ArrayContext& context);

Status accumulate_signal(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_stencil(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_interpolation(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_eigvalsh(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_eigvals(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_eig(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_eigh(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_diag(const ProgramADEffect& effect, ReverseContext& context);
Status accumulate_diagflat(const ProgramADEffect& effect, ReverseContext& context);

}  // namespace oqe::program_ad::operator_bridges

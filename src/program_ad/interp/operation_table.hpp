// The one table of operation families: for each family, its rule in the
// forward scalar interpreter, in the value-and-gradient forward pass and in
// its reverse sweep. Interpreters look a typed operation up here; a missing
// rule means the family is outside that interpreter, which refuses it in its
// own words. A new family is one row here plus its rules.
#pragma once

#include <cstddef>
#include <span>

#include "program_ad/interp/scalar_forward_ops.hpp"
#include "program_ad/interp/value_and_gradient.hpp"
#include "program_ad/ir/operation.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {

/// What a forward scalar rule reads: the flattened inputs and how many the
/// parameters consumed so far, and the values stored so far.
struct ScalarContext {
    std::span<const double> inputs;
    std::size_t& cursor;
    const FlatValueTable& values;
};

/// The value-and-gradient forward pass's state (numeric_forward.cpp).
struct ArrayContext;

/// What a reverse rule reads and writes: the cotangent of the effect's
/// target, the forward values, the adjoints, and the effect's operands as
/// the forward pass resolved them (empty when it did not keep them).
struct ReverseContext {
    const ProgramADNumericValue& cotangent;
    const ValueTable& values;
    AdjointTable& adjoints;
    std::span<const ResolvedOperand> resolved;
};

using ScalarRule = Expected<double> (*)(const ProgramADEffect&, ScalarContext&);
using ArrayRule = Expected<ProgramADNumericValue> (*)(const ProgramADEffect&, ArrayContext&);
using ReverseRule = Status (*)(const ProgramADEffect&, ReverseContext&);

struct OperationRules {
    ScalarRule scalar = nullptr;
    ArrayRule array = nullptr;
    ReverseRule reverse = nullptr;
};

/// The row of `family`.
const OperationRules& operation_rules(OperationFamily family) noexcept;

// Rules of the value-and-gradient replay (numeric_forward.cpp, reverse_dispatch.cpp).
Expected<ProgramADNumericValue> array_parameter(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_branch(const ProgramADEffect& effect, ArrayContext& context);
Expected<ProgramADNumericValue> array_scalar_linalg(const ProgramADEffect& effect, ArrayContext& context);
Status reverse_branch(const ProgramADEffect& effect, ReverseContext& context);

/// For rules outside numeric_forward.cpp: the declared shape of the
/// effect's target and the values stored so far.
Expected<Shape> declared_target_shape(const ProgramADEffect& effect, const ArrayContext& context);
const ValueTable& stored_values(const ArrayContext& context);
Status reverse_scalar_linalg(const ProgramADEffect& effect, ReverseContext& context);

}  // namespace oqe::program_ad

// The one table of operation families: for each family, its rule in the
// forward scalar interpreter, in the value-and-gradient forward pass and in
// its reverse sweep. Interpreters look a typed operation up here; a missing
// rule means the family is outside that interpreter, which refuses it in its
// own words. A new family is one row here plus its rules.
#pragma once

#include <cstddef>
#include <span>

#include "program_ad/interp/replay_budget.hpp"
#include "program_ad/interp/scalar_forward_ops.hpp"
#include "program_ad/interp/value_and_gradient.hpp"
#include "program_ad/ir/operation.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {

/// What a forward scalar rule reads: the flattened inputs and how many the
/// parameters consumed so far, the values stored so far, and the replay's
/// budget, which rules of known work charge before they run.
struct ScalarContext {
    std::span<const double> inputs;
    std::size_t& cursor;
    const FlatValueTable& values;
    ReplayBudget& budget;
};

/// The value-and-gradient forward pass's state (numeric_forward.cpp).
struct ArrayContext;

// What the forward pass offers its array rules (numeric_forward.cpp).
const ValueTable& array_values(const ArrayContext& context) noexcept;
/// The declared shape of the effect's target.
Expected<Shape> array_target_shape(const ArrayContext& context, const ProgramADEffect& effect);
/// Refuses, before it is allocated, a new value of `count` elements that
/// would take the elements the replay holds past its bound.
Status array_element_budget(const ArrayContext& context, std::uint64_t effect_index, std::uint64_t count);
/// The replay's budget, shared with its reverse sweep.
ReplayBudget& array_budget(ArrayContext& context) noexcept;

/// What a reverse rule reads and writes: the cotangent of the effect's
/// target, the forward values, the adjoints, and the effect's operands as
/// the forward pass resolved them (empty when it did not keep them), and
/// the replay's budget, which rules of known work charge before they run.
struct ReverseContext {
    const ProgramADNumericValue& cotangent;
    const ValueTable& values;
    AdjointTable& adjoints;
    std::span<const ResolvedOperand> resolved;
    ReplayBudget& budget;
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

/// For rules that compare a computed shape with the declared one: the
/// declared shape of the effect's target as written (no rank bound).
Expected<Shape> declared_target_shape(const ProgramADEffect& effect, const ArrayContext& context);
Status reverse_scalar_linalg(const ProgramADEffect& effect, ReverseContext& context);

}  // namespace oqe::program_ad

// Value-and-gradient replay of a Program AD effect IR document over arrays:
// the forward array evaluator, the reverse accumulation into the adjoint
// table, and the driver with its fail-closed result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "program_ad/ir/records.hpp"
#include "program_ad/ir/result.hpp"
#include "program_ad/interp/numeric_value.hpp"
#include "program_ad/interp/replay_budget.hpp"
#include "program_ad/interp/replay_outcome.hpp"

namespace oqe::program_ad {

/// The differentiable scalar inputs of one parameter: the name its value is
/// stored under and its element count. A parameter of empty shape is one
/// target labelled by its name; element i of any other is labelled
/// "name[i]". Labels are written straight into the result, never held one
/// per element. The name is copied out of the document, so that the
/// result can outlive it.
struct ParameterTargets {
    std::string name;
    std::uint64_t count = 0;
    bool scalar = false;
};

/// How one scalar operand resolved in the forward pass: the stored value it
/// named (nullptr for a number literal) and its float.
struct ResolvedOperand {
    const ProgramADNumericValue* stored = nullptr;
    double value = 0.0;
};

/// A complete forward evaluation, handed to the reverse sweep.
struct ProgramADArrayEvaluation {
    std::vector<const ProgramADEffect*> effects;  // evaluation order; the document outlives it
    std::vector<ParameterTargets> parameter_targets;  // in input order
    ValueTable values;
    std::uint64_t supported_effect_count = 0;
    // The scalar operands of each effect in evaluation order that read them
    // all (the scalar linear algebra), as the run of `operands` starting at
    // `operand_begin[k]`; `no_operands` for the others. Values are stored
    // once and never move, so the reverse sweep may reuse them instead of
    // reading the names again.
    std::vector<ResolvedOperand> operands;
    std::vector<std::size_t> operand_begin;
    static constexpr std::size_t no_operands = static_cast<std::size_t>(-1);
};

/// The one blocked reason of a refused forward evaluation.
struct ArrayEvaluationRefusal {
    std::string reason;
    std::uint64_t supported_effect_count = 0;
};

using ArrayEvaluationOutcome = std::variant<ProgramADArrayEvaluation, ArrayEvaluationRefusal>;

/// Preamble, parameter binding and the forward pass over every effect,
/// spending from `budget`, which the reverse sweep goes on spending from.
ArrayEvaluationOutcome evaluate_program_ad_ir(const ProgramADEffectIR& ir, std::span<const double> inputs,
                                              ReplayBudget& budget);

/// Whether the family's rules build array values; the others read scalar
/// operands and build one scalar.
bool builds_arrays(OperationFamily family) noexcept;

/// The element operations of one effect in either direction, known before
/// it runs: every element of its stored operands (one per literal) and the
/// `target_size` elements of `target` (its declared shape forward, its
/// cotangent's in reverse; nullptr when not known), times the rank where
/// coordinates are worked out axis by axis. Scalar rules count their inputs
/// and their result.
std::uint64_t effect_operations(const ProgramADEffect& effect, const ValueTable& values, const Shape* target,
                                std::uint64_t target_size, bool reverse);

/// Target name -> accumulated cotangent.
using AdjointTable = TextMap<ProgramADNumericValue>;

/// Adds a contribution into the adjoint of `name`, summed down to the shape
/// of the value stored under it. A name without a value (a literal) drops it.
Status add_numeric_adjoint(std::string_view name, ProgramADNumericValue contribution,
                           const ValueTable& values, AdjointTable& adjoints);

Status add_scalar_adjoint(std::string_view name, double contribution, const ValueTable& values,
                          AdjointTable& adjoints);

/// The operand as one float; a value of non-empty shape is refused.
Expected<double> operand_scalar_value(std::string_view text, const ValueTable& values);

/// Propagates the cotangent of one effect's target to its operands. The
/// cotangent may be the adjoint entry itself: no effect of an admitted
/// replay reads its own target, so the entry does not change meanwhile.
/// `resolved`, when not empty, holds the effect's operands as the forward
/// pass read them, one per input.
Status accumulate_reverse_effect(const ProgramADEffect& effect, const ProgramADNumericValue& cotangent,
                                 const ValueTable& values, AdjointTable& adjoints, ReplayBudget& budget,
                                 std::span<const ResolvedOperand> resolved = {});

inline constexpr std::string_view value_and_gradient_claim_boundary =
    "bounded_native_program_ad_ir_elementwise_structural_array_static_source_map_static_reductions_"
    "static_signal_primitives_static_interpolation_primitives_static_stencil_primitives_static_"
    "cumulative_primitives_value_and_gradient_static_linalg_primitives_dynamic_boundary_fail_"
    "closed_audit_executed_branch_view_assignment_and_expression_alias_metadata_only_no_llvm_jit";

struct ProgramADNativeValueAndGradientResult : ReplayOutcome {
    std::vector<double> gradient;
    /// Written out as one label per gradient entry, in the same order.
    std::vector<ParameterTargets> parameter_targets;

    static ProgramADNativeValueAndGradientResult make_supported(std::vector<double> gradient,
                                                                std::vector<ParameterTargets> labels,
                                                                std::uint64_t effect_count, double value);
    static ProgramADNativeValueAndGradientResult make_unsupported(std::uint64_t effect_count,
                                                                  std::uint64_t supported_effect_count,
                                                                  std::vector<std::string> blocked_reasons);

    /// Compact JSON, keys in field order, ending with the claim boundary.
    std::string to_json() const;
};

/// The driver: a reader failure is the only failure; every other refusal is
/// a fail-closed result.
Expected<ProgramADNativeValueAndGradientResult> interpret_program_ad_effect_ir_value_and_gradient(
    std::string_view serialization, std::span<const double> inputs);

}  // namespace oqe::program_ad

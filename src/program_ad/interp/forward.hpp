// The forward scalar interpreter: its driver and fail-closed result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "program_ad/interp/replay_outcome.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {

inline constexpr std::string_view forward_claim_boundary =
    "bounded_native_program_ad_ir_scalar_static_signal_static_interpolation_static_stencil_"
    "static_cumulative_and_static_linalg_primitives_dynamic_boundary_fail_closed_audit_"
    "executed_branch_view_assignment_and_expression_alias_metadata_only_no_llvm_jit";

struct ProgramADNativeInterpreterResult : ReplayOutcome {
    static ProgramADNativeInterpreterResult make_supported(std::uint64_t effect_count,
                                                           double value);
    static ProgramADNativeInterpreterResult make_unsupported(
        std::uint64_t effect_count, std::uint64_t supported_effect_count,
        std::vector<std::string> blocked_reasons);

    /// Compact JSON, keys in field order, ending with the claim boundary.
    std::string to_json() const;
};

/// The driver: reads the document (a reader failure is the only failure),
/// then answers with a supported or a fail-closed result.
Expected<ProgramADNativeInterpreterResult> interpret_program_ad_effect_ir_forward(
    std::string_view serialization, std::span<const double> inputs);

}  // namespace oqe::program_ad

// The calling frame shared by every differentiation rule: the array checks
// that run after conversion and before a kernel's own checks.
//
// Both arrays are tested for layout before either is tested for finiteness,
// so a badly laid out tangent is reported even when `values` holds a NaN,
// and a non-finite tangent before any dimension or length refusal.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "frame/binding.hpp"

namespace oqe::compiler_ad {

/// `values` for a mode that reads nothing else: contiguous, then finite.
std::span<const double> rule_values(const ArrayF64& values);

struct RuleOperands {
    std::span<const double> values;
    std::span<const double> direction;  // the tangent or cotangent
};

/// `values` and a tangent or cotangent named `direction_name`: the
/// contiguity of each in turn, then the finiteness of each in turn.
RuleOperands rule_operands(const ArrayF64& values, const ArrayF64& direction,
                           std::string_view direction_name);

/// The new one-dimensional result array (length 1 for a scalar).
inline NdArray<double> rule_result(std::vector<double> out) { return array1<double>(std::move(out)); }
inline NdArray<double> rule_result(double scalar) { return array1<double>(std::vector<double>{scalar}); }

}  // namespace oqe::compiler_ad

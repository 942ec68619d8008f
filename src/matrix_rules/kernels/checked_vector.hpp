// The rules' shared element checks: a fixed-count tangent or cotangent, and
// the first non-finite element of an operand block.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "matrix_rules/kernels/kernel_label.hpp"

namespace oqe::compiler_ad::kernels {

/// Index of the first NaN or infinite element, or values.size() if none.
std::size_t first_non_finite(std::span<const double> values) noexcept;

/// Refuses the first non-finite element: "{}[{}] is not finite ({})" with
/// the name, the index and the value.
void check_finite_elements(std::span<const double> values, std::string_view name);

/// A tangent or cotangent of exactly `count` finite values. Refuses a wrong
/// length with "{label} requires {count} {name} value(s)", then the first
/// non-finite element.
std::span<const double> checked_vector(std::span<const double> values, std::size_t count,
                                       std::string_view name, KernelLabel label);

}  // namespace oqe::compiler_ad::kernels

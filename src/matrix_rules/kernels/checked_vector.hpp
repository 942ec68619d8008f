// The rules' fixed-count check of a tangent or cotangent.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "matrix_rules/kernels/kernel_label.hpp"

namespace oqe::matrix_rules::kernels {

/// A tangent or cotangent of exactly `count` finite values. Refuses a wrong
/// length with "{label} requires {count} {name} value(s)", then the first
/// non-finite element with "{name}[{i}] is not finite ({v})".
std::span<const double> checked_vector(std::span<const double> values, std::size_t count,
                                       std::string_view name, KernelLabel label);

}  // namespace oqe::matrix_rules::kernels

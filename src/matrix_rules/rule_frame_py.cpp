// Array checks of the differentiation rules' calling frame.
#include "matrix_rules/rule_frame.hpp"

#include "matrix_rules/kernels/checked_vector.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"

namespace oqe::compiler_ad {

// Contiguity is checked before finiteness, so a badly laid out `values` array is refused with the
// layout message even when it also holds a non-finite entry.
std::span<const double> rule_values(const ArrayF64& values) {
    auto v = validation::validate_contiguous_slice(values, "values");
    kernels::check_finite_elements(v, "values");
    return v;
}

RuleOperands rule_operands(const ArrayF64& values, const ArrayF64& direction,
                           std::string_view direction_name) {
    auto v = validation::validate_contiguous_slice(values, "values");
    auto d = validation::validate_contiguous_slice(direction, direction_name);
    // These finiteness checks stay after both layout checks; moving either one up would change
    // which refusal a caller sees when several inputs are bad.
    kernels::check_finite_elements(v, "values");
    kernels::check_finite_elements(d, direction_name);
    return {v, d};
}

}  // namespace oqe::compiler_ad

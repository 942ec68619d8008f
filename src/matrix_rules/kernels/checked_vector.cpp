// The rules' fixed-count check of a tangent or cotangent.
#include "matrix_rules/kernels/checked_vector.hpp"

#include "core/errors.hpp"
#include "core/validation.hpp"

namespace oqe::matrix_rules::kernels {

std::span<const double> checked_vector(std::span<const double> values, std::size_t count,
                                       std::string_view name, KernelLabel label) {
    if (values.size() != count) fail("{} requires {} {} value(s)", text(label), count, name);
    validation::validate_finite(values, name);
    return values;
}

}  // namespace oqe::matrix_rules::kernels

// Layout checks of array arguments, the first validation step after
// conversion: an array is turned into a flat row-major span of its own
// memory, or refused naming the parameter.
#pragma once

#include <span>
#include <string_view>

#include "core/errors.hpp"
#include "core/validation.hpp"
#include "frame/binding.hpp"

namespace oqe::validation {

/// The elements of an array as a flat view of its own memory (C order for
/// 2-D and 3-D arrays); an empty array passes whatever its flags.
/// "{} must be a C-contiguous NumPy array".
template <class T, int ND>
std::span<const element_t<T>> validate_contiguous_slice(const Array<T, ND>& a,
                                                        std::string_view name) {
    if (auto v = a.row_major_view()) return *v;
    fail("{} must be a C-contiguous NumPy array", name);
}

/// A 1-D float64 argument read in place: its layout first, then every
/// element finite ("{} must contain only finite values").
inline std::span<const double> validate_finite_vector(const ArrayF64& a, std::string_view name) {
    auto v = validate_contiguous_slice(a, name);
    require_finite_values(v, name);
    return v;
}

/// The rows of a 2-D float64 argument in logical order, in any layout.
inline Rows read_rows(const ArrayF64_2& a) { return oqe::read_rows(a.strided()); }

}  // namespace oqe::validation

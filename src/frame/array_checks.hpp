// Layout checks of array arguments, the first validation step after
// conversion: an array is turned into a flat row-major span of its own
// memory, or refused naming the parameter.
#pragma once

#include <span>
#include <string_view>

#include "core/errors.hpp"
#include "core/private_copy.hpp"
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

/// The elements of a C-contiguous array (its layout checked as by
/// validate_contiguous_slice), copied once out of the caller's memory. The
/// one way to read an input that addresses memory or sizes a buffer (an
/// index, a length, a count), or that a later pass reads again: validate the
/// copy and hand the kernel the copy, so that a value another thread or
/// process writes meanwhile is never used unchecked.
template <class T, int ND>
PrivateCopy<element_t<T>> read_once(const Array<T, ND>& a, std::string_view name) {
    return PrivateCopy<element_t<T>>(validate_contiguous_slice(a, name));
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

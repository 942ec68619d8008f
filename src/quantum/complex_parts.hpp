// The argument checks of a complex matrix or vector given as two float64
// arrays, its real and imaginary parts, shared by the operator kernels'
// wrappers. The layout check comes in as a function so that this header
// stays free of the binding frame.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/errors.hpp"
#include "core/validation.hpp"

namespace oqe::quantum {

/// The two parts of a checked complex matrix or vector.
struct ComplexParts {
    std::span<const double> re, im;
};

/// "{} length {} != dim {}" when length differs from dim.
inline void validate_len(std::uint64_t length, std::uint64_t dim, std::string_view name) {
    if (length != dim) fail("{} length {} != dim {}", name, length, dim);
}

/// A dim × dim matrix: layout of re then im (layout(array, name) yields the
/// elements or refuses the array), dim² elements in re then im, then the
/// first non-finite element of re, then of im.
template <class Array, class Layout>
ComplexParts validate_complex_matrix_parts(const Array& re, const Array& im, std::uint64_t dim,
                                           std::string_view re_name, std::string_view im_name,
                                           Layout layout) {
    ComplexParts p{layout(re, re_name), layout(im, im_name)};
    validation::validate_flat_square(p.re.size(), dim, re_name);
    validation::validate_flat_square(p.im.size(), dim, im_name);
    validation::validate_finite(p.re, re_name);
    validation::validate_finite(p.im, im_name);
    return p;
}

/// A vector of dim entries as psi_re and psi_im, checked in the same order.
template <class Array, class Layout>
ComplexParts validate_complex_vector_parts(const Array& re, const Array& im, std::uint64_t dim,
                                           Layout layout) {
    ComplexParts p{layout(re, "psi_re"), layout(im, "psi_im")};
    validate_len(p.re.size(), dim, "psi_re");
    validate_len(p.im.size(), dim, "psi_im");
    validation::validate_finite(p.re, "psi_re");
    validation::validate_finite(p.im, "psi_im");
    return p;
}

}  // namespace oqe::quantum

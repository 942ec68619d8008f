// Finiteness checks of the gradient functions, whose messages name the
// offending element and its value: "{}[{}] must be finite, got {}" for a
// vector, "{}[{}][{}] must be finite, got {}" for a matrix.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/errors.hpp"
#include "core/validation.hpp"

namespace oqe::gradients {

/// Refuses the first non-finite element of v.
inline void require_finite_elements(std::span<const double> v, std::string_view name) {
    const std::size_t i = validation::first_non_finite(v);
    if (i != v.size()) fail("{}[{}] must be finite, got {}", name, i, v[i]);
}

/// Refuses the first non-finite element, in row-major order, of a matrix of
/// rows of `width` > 0 elements stored one after another.
inline void require_finite_entries(std::span<const double> values, std::size_t width,
                                   std::string_view name) {
    const std::size_t i = validation::first_non_finite(values);
    if (i != values.size())
        fail("{}[{}][{}] must be finite, got {}", name, i / width, i % width, values[i]);
}

}  // namespace oqe::gradients

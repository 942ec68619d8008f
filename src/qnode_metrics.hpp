// Row helpers of the phase-QNode derivative algebra, shared with the
// stochastic gradient estimators.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "binding.hpp"

namespace oqe::qnode_metrics {

/// A 2-D float64 input copied once into equal-width rows, row-major.
struct Rows {
    std::vector<double> values;
    std::size_t count = 0;  // number of rows
    std::size_t width = 0;  // elements per row

    std::span<const double> row(std::size_t i) const noexcept {
        return {values.data() + i * width, width};
    }
    double operator()(std::size_t i, std::size_t j) const noexcept { return values[i * width + j]; }
};

/// Reads a 2-D array in logical index order whatever its strides (C or
/// Fortran order, negative strides). Zero rows give an empty list; zero
/// columns give rows of width 0.
Rows read_array2_rows(const ArrayF64_2& array);

/// A list of equal-width rows as a new C-ordered (count, width) array.
NdArray<double> nested_to_array2(Rows&& rows);

}  // namespace oqe::qnode_metrics

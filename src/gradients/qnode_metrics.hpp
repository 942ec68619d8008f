// Row helpers of the phase-QNode derivative algebra, shared with the
// stochastic gradient estimators.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "frame/binding.hpp"

namespace oqe::qnode_metrics {

/// Reads a 2-D array in logical index order whatever its strides (C or
/// Fortran order, negative strides). Zero rows give an empty list; zero
/// columns give rows of width 0.
Rows read_array2_rows(const ArrayF64_2& array);

/// A list of equal-width rows as a new C-ordered (count, width) array.
NdArray<double> nested_to_array2(Rows&& rows);

}  // namespace oqe::qnode_metrics

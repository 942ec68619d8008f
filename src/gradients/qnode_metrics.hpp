// Row helpers of the phase-QNode derivative algebra, shared with the
// stochastic gradient estimators.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "frame/binding.hpp"

namespace oqe::qnode_metrics {

/// Equal-width rows of a 2-D float64 matrix, row-major. `data` points either
/// into `storage` or, for an aligned C-ordered input, into the input array
/// itself, which stays borrowed and unchanged for the whole call.
struct Rows {
    std::vector<double> storage;
    const double* data = nullptr;
    std::size_t count = 0;  // number of rows
    std::size_t width = 0;  // elements per row

    Rows() = default;
    Rows(std::vector<double> values, std::size_t rows, std::size_t cols)
        : storage(std::move(values)), data(storage.data()), count(rows), width(cols) {}

    std::span<const double> row(std::size_t i) const noexcept { return {data + i * width, width}; }
    std::span<const double> all() const noexcept { return {data, count * width}; }
    double operator()(std::size_t i, std::size_t j) const noexcept { return data[i * width + j]; }
};

/// Reads a 2-D array in logical index order whatever its strides (C or
/// Fortran order, negative strides). Zero rows give an empty list; zero
/// columns give rows of width 0.
Rows read_array2_rows(const ArrayF64_2& array);

/// A list of equal-width rows as a new C-ordered (count, width) array.
NdArray<double> nested_to_array2(Rows&& rows);

/// True when every value is finite; one branch-free pass, so callers scan
/// for the first offending element only when there is one.
bool all_finite(std::span<const double> values) noexcept;

}  // namespace oqe::qnode_metrics

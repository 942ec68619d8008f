// Two-dimensional operands read in logical (row-major) order whatever their
// memory layout: C or Fortran order, transposed, negative or zero strides,
// unaligned. The frame builds the view from an array argument; kernels see
// only this.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "core/sizes.hpp"

namespace oqe {

/// A read-only 2-D view through byte strides.
template <class T>
struct Strided2 {
    const char* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::ptrdiff_t row_stride = 0;  // bytes
    std::ptrdiff_t col_stride = 0;  // bytes
    bool row_major_block = false;   // aligned and C-contiguous: one row-major block at `data`

    T operator()(std::size_t i, std::size_t j) const noexcept {
        T v;
        std::memcpy(&v, data + static_cast<std::ptrdiff_t>(i) * row_stride +
                            static_cast<std::ptrdiff_t>(j) * col_stride,
                    sizeof v);
        return v;
    }
};

/// Equal-width rows of a matrix, row-major. `data` points either into
/// `storage` or, for an aligned C-ordered operand, into the operand itself,
/// which must stay unchanged while the rows are in use.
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

    /// The values as an owned row-major buffer (a copy when they are viewed).
    std::vector<double> take() && {
        if (data != storage.data() || storage.size() != count * width)
            storage.assign(data, data + count * width);
        return std::move(storage);
    }
};

/// The first `rows` rows of `m` (all of them by default): viewed in place
/// when `m` is one row-major block, else copied element by element.
inline Rows read_rows(const Strided2<double>& m, std::size_t rows) {
    Rows out;
    out.count = rows;
    out.width = m.cols;
    if (rows == 0 || m.cols == 0) return out;
    if (m.row_major_block) {
        out.data = reinterpret_cast<const double*>(m.data);
        return out;
    }
    out.storage.resize(result_count(sizeof(double), rows, m.cols));
    double* dst = out.storage.data();
    for (std::size_t i = 0; i < rows; ++i) {
        const char* p = m.data + static_cast<std::ptrdiff_t>(i) * m.row_stride;
        for (std::size_t j = 0; j < m.cols; ++j, p += m.col_stride) std::memcpy(dst++, p, sizeof(double));
    }
    out.data = out.storage.data();
    return out;
}
inline Rows read_rows(const Strided2<double>& m) { return read_rows(m, m.rows); }

}  // namespace oqe

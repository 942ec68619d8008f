// NumPy's matrix product (BLAS-backed for complex128) over the caller's own
// row-major buffers, for kernels that take a product function: the buffers
// are wrapped as arrays without copying and the product is written in place.
#pragma once

#include <complex>
#include <cstddef>

namespace oqe {

/// c (m × n) = a (m × k) · b (k × n), complex128, row-major, through
/// PyArray_MatrixProduct2 on the calling thread (which holds the interpreter
/// lock). NumPy lets the lock go around the BLAS call, so a caller reads no
/// borrowed input array after its first product. A NumPy failure propagates
/// as the pending Python exception.
void numpy_complex_matmul(const std::complex<double>* a, const std::complex<double>* b,
                          std::complex<double>* c, std::size_t m, std::size_t k, std::size_t n);

}  // namespace oqe

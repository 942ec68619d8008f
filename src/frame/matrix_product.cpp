/*
 * Multiplies the caller's complex128 row-major buffers through NumPy without copying: each buffer
 * is wrapped as a 2-D C-ordered array over the caller's memory, read-only for a and b and
 * writeable for c. PyArray_MatrixProduct2 then writes a·b straight into c's memory.
 */
#include "frame/matrix_product.hpp"

#include "frame/binding.hpp"

namespace oqe {

namespace {

/// A 2-D complex128 array over memory the caller owns; NumPy never frees it.
Ref wrap(const std::complex<double>* data, std::size_t rows, std::size_t cols, bool writeable) {
    npy_intp dims[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(cols)};
    PyArray_Descr* descr = PyArray_DescrFromType(NPY_COMPLEX128);
    if (descr == nullptr) throw PythonErrorSet{};
    const int flags = writeable ? NPY_ARRAY_CARRAY : NPY_ARRAY_CARRAY_RO;
    return checked(PyArray_NewFromDescr(&PyArray_Type, descr, 2, dims, nullptr,
                                        const_cast<std::complex<double>*>(data), flags, nullptr));
}

}  // namespace

void numpy_complex_matmul(const std::complex<double>* a, const std::complex<double>* b,
                          std::complex<double>* c, std::size_t m, std::size_t k, std::size_t n) {
    ensure_numpy();
    Ref pa = wrap(a, m, k, false);
    Ref pb = wrap(b, k, n, false);
    Ref pc = wrap(c, m, n, true);
    // The returned object only signals success, since the product already sits in c. A NULL leaves
    // NumPy's exception pending, which the throw carries on.
    Ref out(PyArray_MatrixProduct2(pa.get(), pb.get(), reinterpret_cast<PyArrayObject*>(pc.get())));
    if (!out) throw PythonErrorSet{};
}

}  // namespace oqe

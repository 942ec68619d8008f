// Complex matrices and vectors built from the split real and imaginary
// float64 arrays that the operator kernels receive, their conjugate
// transposes and the normalised Hilbert–Schmidt product. Matrices are owned
// and row-major (entry [i][j] at i·cols + j).
//
// The products whose order is free (basis changes, Liouvillian products)
// are handed in by the caller as a MatrixProduct, so that kernels stay free
// of Python while the binding layer serves them from NumPy's BLAS.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace oqe::complex_utils {

using cplx = std::complex<double>;

struct CMatrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<cplx> data;
};

/// c (m × n) = a (m × k) · b (k × n), all row-major; c is distinct from a and
/// b. Summation order is the implementation's. Called on the calling thread
/// only, never inside a pool item; it may let the interpreter lock go, so
/// kernels copy their inputs before the first product.
using MatrixProduct = void (*)(const cplx* a, const cplx* b, cplx* c, std::size_t m,
                               std::size_t k, std::size_t n);

/// n × n matrix with entry [i][j] = re[i·n + j] + i·im[i·n + j]. The caller
/// has checked that re and im hold n² elements; anything else is an
/// internal failure.
CMatrix cmat_from_flat(std::span<const double> re, std::span<const double> im, std::size_t n);

/// Vector of len(re) entries re[k] + i·im[k]; im may be longer (its tail is
/// ignored), a shorter im is an internal failure.
std::vector<cplx> cvec_from_parts(std::span<const double> re, std::span<const double> im);

/// The c × r matrix conj(A)ᵀ; imaginary parts change their sign bit only.
CMatrix conj_transpose(const CMatrix& a);

/// Re Tr(A†B) / rows(A): entries paired in row-major order while both last,
/// s = −0.0, s += a.im·b.im + a.re·b.re per pair, then s / rows(A).
double hs_inner_real(const CMatrix& a, const CMatrix& b) noexcept;

/// a·b with the plain formula (ac − bd) + (ad + bc)i, each product rounded.
inline cplx mul(cplx a, cplx b) noexcept {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

/// a·conj(p) as (ac + bd) + (bc − ad)i, with a = a + bi and p = c + di.
inline cplx mul_conj(cplx a, cplx p) noexcept {
    return {a.real() * p.real() + a.imag() * p.imag(), a.imag() * p.real() - a.real() * p.imag()};
}

/// c = a · b through `product`, sized and allocated here.
CMatrix multiply(MatrixProduct product, const CMatrix& a, const CMatrix& b);

}  // namespace oqe::complex_utils

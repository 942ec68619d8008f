#include "quantum/krylov.hpp"

#include <cfloat>
#include <cmath>
#include <utility>

#include "core/errors.hpp"

namespace oqe::krylov {

namespace cu = complex_utils;
using cu::cplx;
using cu::CMatrix;

namespace {

/// The exponent e with max |component| · 2^−e in [1, 2), or 0 for a zero
/// matrix.
int scale_exponent(const CMatrix& a) noexcept {
    double m = 0.0;
    for (const cplx& x : a.data) {
        m = std::fmax(m, std::fabs(x.real()));
        m = std::fmax(m, std::fabs(x.imag()));
    }
    return m == 0.0 ? 0 : std::ilogb(m);
}

void scale_by(CMatrix& a, int e) noexcept {
    if (e == 0) return;
    for (cplx& x : a.data) x = {std::ldexp(x.real(), -e), std::ldexp(x.imag(), -e)};
}

/// ‖A‖. The plain sum (A|A) serves whenever it is far from both ends of the
/// float64 range; otherwise the entries are scaled by a power of two first,
/// which gives the same norm without overflowing or underflowing.
double hs_norm(const CMatrix& a) {
    const double s = cu::hs_inner_real(a, a);
    if (s >= 0x1p-900 && s <= DBL_MAX) return std::sqrt(s);
    const int e = scale_exponent(a);
    double t = -0.0;
    for (const cplx& x : a.data) {
        const double re = std::ldexp(x.real(), -e), im = std::ldexp(x.imag(), -e);
        t = t + (im * im + re * re);
    }
    t = t / static_cast<double>(a.rows);
    return std::ldexp(std::sqrt(t > 0.0 ? t : 0.0), e);
}

/// A / (n + 0i) entry-wise with the complex division formula. When n² would
/// leave the normal range, n and the entries are scaled by 2^−e first, which
/// changes nothing but the range.
void divide_by(CMatrix& a, double n) noexcept {
    int e = 0;
    double nn = n * n;
    if (!(nn >= DBL_MIN && nn <= DBL_MAX)) {
        e = std::ilogb(n);
        n = std::ldexp(n, -e);
        nn = n * n;
    }
    for (cplx& x : a.data) {
        const double re = std::ldexp(x.real(), -e), im = std::ldexp(x.imag(), -e);
        x = {(re * n + im * 0.0) / nn, (im * n - re * 0.0) / nn};
    }
}

/// A ← A + (s + 0i)·X entry-wise.
void add_scaled(CMatrix& a, double s, const CMatrix& x) noexcept {
    for (std::size_t k = 0; k < a.data.size(); ++k) {
        const cplx v = x.data[k];
        a.data[k] = {a.data[k].real() + (s * v.real() - 0.0 * v.imag()),
                     a.data[k].imag() + (0.0 * v.real() + s * v.imag())};
    }
}

}  // namespace

std::vector<double> lanczos_b_coefficients(cu::MatrixProduct product, std::span<const double> h_re,
                                           std::span<const double> h_im,
                                           std::span<const double> o_re,
                                           std::span<const double> o_im, std::size_t dim,
                                           std::uint64_t max_steps, double tol) {
    CMatrix h = cu::cmat_from_flat(h_re, h_im, dim);
    CMatrix o_cur = cu::cmat_from_flat(o_re, o_im, dim);

    // Power-of-two scalings are exact: the recursion runs on H·2^−eh, whose
    // coefficients are the true ones times 2^−eh, and O is normalised anyway.
    const int eh = scale_exponent(h);
    scale_by(h, eh);
    const int eo = scale_exponent(o_cur);
    scale_by(o_cur, eo);

    const double n0 = hs_norm(o_cur);
    if (tol > std::ldexp(n0, eo)) return {0.0};
    divide_by(o_cur, n0);

    std::vector<double> b_list;
    CMatrix o_prev;
    double b_last = 0.0;  // in the scaled units of H
    for (;;) {
        CMatrix a = cu::multiply(product, h, o_cur);
        {
            const CMatrix oh = cu::multiply(product, o_cur, h);
            for (std::size_t k = 0; k < a.data.size(); ++k)
                a.data[k] = {a.data[k].real() - oh.data[k].real(),
                             a.data[k].imag() - oh.data[k].imag()};
        }
        if (!b_list.empty()) add_scaled(a, -b_last, o_prev);
        const double diag = cu::hs_inner_real(o_cur, a);
        add_scaled(a, -diag, o_cur);

        const double b_scaled = hs_norm(a);
        const double b = std::ldexp(b_scaled, eh);
        if (std::isinf(b)) fail("b coefficient {} exceeds the float64 range", b_list.size());
        if (tol > b) break;
        b_list.push_back(b);
        b_last = b_scaled;
        o_prev = std::move(o_cur);
        divide_by(a, b_scaled);
        o_cur = std::move(a);
        if (b_list.size() == max_steps) break;
    }
    return b_list;
}

}  // namespace oqe::krylov

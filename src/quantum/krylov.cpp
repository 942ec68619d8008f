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

/// ‖A‖ from the plain sum s = (A|A) when s is far from both ends of the
/// float64 range; otherwise the entries are scaled by a power of two first,
/// which gives the same norm without overflowing or underflowing.
double hs_norm(const CMatrix& a, double s) {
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

double hs_norm(const CMatrix& a) { return hs_norm(a, cu::hs_inner_real(a, a)); }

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
    if (e != 0) scale_by(a, e);
    for (cplx& x : a.data) {
        const double re = x.real(), im = x.imag();
        x = {(re * n + im * 0.0) / nn, (im * n - re * 0.0) / nn};
    }
}

/// The entry a + (s + 0i)·x with the complex product.
inline cplx add_scaled(cplx a, double s, cplx x) noexcept {
    return {a.real() + (s * x.real() - 0.0 * x.imag()), a.imag() + (0.0 * x.real() + s * x.imag())};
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
    const std::size_t count = o_cur.data.size();
    // Three matrices rotate through the roles A, O_cur and O_prev; oh holds
    // O_cur·H. Nothing else is allocated per pass.
    CMatrix a{dim, dim, std::vector<cplx>(count)}, oh = a, o_prev = a;
    double b_last = 0.0;  // in the scaled units of H
    for (;;) {
        product(h.data.data(), o_cur.data.data(), a.data.data(), dim, dim, dim);
        product(o_cur.data.data(), h.data.data(), oh.data.data(), dim, dim, dim);
        if (b_list.empty()) {
            for (std::size_t k = 0; k < count; ++k) a.data[k] -= oh.data[k];
        } else {
            for (std::size_t k = 0; k < count; ++k)
                a.data[k] = add_scaled(a.data[k] - oh.data[k], -b_last, o_prev.data[k]);
        }
        const double diag = cu::hs_inner_real(o_cur, a);
        // A ← A + (−a)·O_cur, with the sum of (A|A) taken on the way.
        double s = -0.0;
        for (std::size_t k = 0; k < count; ++k) {
            const cplx x = add_scaled(a.data[k], -diag, o_cur.data[k]);
            a.data[k] = x;
            s = s + (x.imag() * x.imag() + x.real() * x.real());
        }
        const double b_scaled = hs_norm(a, s / static_cast<double>(dim));
        const double b = std::ldexp(b_scaled, eh);
        if (std::isinf(b)) fail("b coefficient {} exceeds the float64 range", b_list.size());
        if (tol > b) break;
        b_list.push_back(b);
        b_last = b_scaled;
        divide_by(a, b_scaled);
        std::swap(o_prev, o_cur);  // O_prev ← O_cur
        std::swap(o_cur, a);       // O_cur ← A / b; the old O_prev is the next A
        if (b_list.size() == max_steps) break;
    }
    return b_list;
}

}  // namespace oqe::krylov

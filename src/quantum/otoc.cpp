#include "quantum/otoc.hpp"

#include <algorithm>
#include <cmath>

namespace oqe::otoc {

namespace cu = complex_utils;
using cu::cplx;
using cu::CMatrix;

namespace {

/// A square matrix as separate real and imaginary planes, row-major.
struct Planes {
    std::size_t n = 0;
    std::vector<double> re, im;
};

/// The planes of A (transposed: row h holds column h of A) with the
/// imaginary parts' sign bits flipped when `conjugate`.
Planes planes_of(const CMatrix& a, bool transpose, bool conjugate) {
    const std::size_t n = a.rows;
    Planes p{n, std::vector<double>(a.data.size()), std::vector<double>(a.data.size())};
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const cplx x = a.data[i * n + j];
            const std::size_t at = transpose ? j * n + i : i * n + j;
            p.re[at] = x.real();
            p.im[at] = conjugate ? -x.imag() : x.imag();
        }
    return p;
}

/// y = M·x from the planes of Mᵀ (row h is column h of M): every y_r sums
/// M[r][h]·x_h over h ascending from 0 + 0i. The loop runs over h outside
/// and r inside, which keeps that order for each entry while the inner
/// loop runs over contiguous memory.
void matvec(const Planes& mt, const double* xr, const double* xi, double* yr,
            double* yi) noexcept {
    const std::size_t n = mt.n;
    std::fill(yr, yr + n, 0.0);
    std::fill(yi, yi + n, 0.0);
    for (std::size_t h = 0; h < n; ++h) {
        const double a = xr[h], b = xi[h];
        const double* cr = mt.re.data() + h * n;
        const double* ci = mt.im.data() + h * n;
        for (std::size_t r = 0; r < n; ++r) {
            yr[r] = yr[r] + (cr[r] * a - ci[r] * b);
            yi[r] = yi[r] + (cr[r] * b + ci[r] * a);
        }
    }
}

/// The working values of one call, read by every time item: W_e, V_e† and
/// W_e† each as the planes of its transpose.
struct Eigenbasis {
    std::vector<double> e;
    Planes w_e_t, v_e_dag_t, w_e_dag_t;
    std::vector<cplx> psi_e, x0;
};

double otoc_at(const Eigenbasis& eb, double t) {
    const std::size_t n = eb.e.size();
    std::vector<double> buf(8 * n);
    double *pr = buf.data(), *pi = pr + n, *xr = pi + n, *xi = xr + n, *yr = xi + n, *yi = yr + n,
           *br = yi + n, *bi = br + n;
    for (std::size_t k = 0; k < n; ++k) {
        double sn, cs;
        ::sincos(eb.e[k] * t, &sn, &cs);
        pr[k] = cs;
        pi[k] = sn;
        const cplx x = cu::mul_conj(eb.x0[k], {cs, sn});
        xr[k] = x.real();
        xi[k] = x.imag();
    }
    matvec(eb.w_e_t, xr, xi, yr, yi);  // y = W_e·x
    for (std::size_t k = 0; k < n; ++k) {
        const cplx y = cu::mul({yr[k], yi[k]}, {pr[k], pi[k]});
        yr[k] = y.real();
        yi[k] = y.imag();
    }
    matvec(eb.v_e_dag_t, yr, yi, br, bi);  // b_k = Σ_h conj(V_e[h][k])·y_h
    for (std::size_t k = 0; k < n; ++k) {
        const cplx b = cu::mul_conj({br[k], bi[k]}, {pr[k], pi[k]});
        br[k] = b.real();
        bi[k] = b.imag();
    }
    matvec(eb.w_e_dag_t, br, bi, yr, yi);  // z = W_e†·b
    double f = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const cplx z = cu::mul({yr[k], yi[k]}, {pr[k], pi[k]});
        f = f + (eb.psi_e[k].real() * z.real() + eb.psi_e[k].imag() * z.imag());
    }
    return f;
}

}  // namespace

template <class Policy>
std::vector<double> otoc_from_eigendecomp(Policy policy, cu::MatrixProduct product,
                                          const Inputs& in, std::span<const double> times) {
    const std::size_t n = in.dim;
    // Every input is copied before the first product: NumPy lets the
    // interpreter lock go around BLAS, and another thread may then write to
    // the arrays that this call has already checked.
    Eigenbasis eb;
    eb.e.assign(in.eigenvalues.begin(), in.eigenvalues.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> t(times.begin(), times.end());
    {
        const CMatrix u = cu::cmat_from_flat(in.u_re, in.u_im, n);
        const CMatrix u_dag = cu::conj_transpose(u);
        {
            const CMatrix w = cu::cmat_from_flat(in.w_re, in.w_im, n);
            const CMatrix w_e = cu::multiply(product, cu::multiply(product, u_dag, w), u);
            eb.w_e_t = planes_of(w_e, true, false);
            // (W_e†)ᵀ = conj(W_e).
            eb.w_e_dag_t = planes_of(w_e, false, true);
        }
        CMatrix v_e;
        {
            const CMatrix v = cu::cmat_from_flat(in.v_re, in.v_im, n);
            v_e = cu::multiply(product, cu::multiply(product, u_dag, v), u);
        }
        const std::vector<cplx> psi = cu::cvec_from_parts(in.psi_re, in.psi_im);
        eb.psi_e.resize(n);
        product(u_dag.data.data(), psi.data(), eb.psi_e.data(), n, n, 1);
        eb.x0.resize(n);
        product(v_e.data.data(), eb.psi_e.data(), eb.x0.data(), n, n, 1);
        eb.v_e_dag_t = planes_of(v_e, false, true);
    }
    return policy.map(t.size(), [&eb, &t](std::size_t i) { return otoc_at(eb, t[i]); });
}

template std::vector<double> otoc_from_eigendecomp(parallel::Sequential, cu::MatrixProduct,
                                                   const Inputs&, std::span<const double>);
template std::vector<double> otoc_from_eigendecomp(parallel::OnPool, cu::MatrixProduct,
                                                   const Inputs&, std::span<const double>);

}  // namespace oqe::otoc

#include "quantum/otoc.hpp"

#include <cmath>

namespace oqe::otoc {

namespace cu = complex_utils;
using cu::cplx;
using cu::CMatrix;

namespace {

/// out = M·x for a square row-major M: each entry sums its row from 0 + 0i
/// over the column ascending. Four rows run side by side, each with its own
/// accumulators, so the order of every sum stays the one above.
void matvec(const CMatrix& m, const cplx* x, cplx* out) noexcept {
    const std::size_t n = m.rows;
    const cplx* a = m.data.data();
    std::size_t r = 0;
    for (; r + 4 <= n; r += 4) {
        const cplx* r0 = a + r * n;
        const cplx* r1 = r0 + n;
        const cplx* r2 = r1 + n;
        const cplx* r3 = r2 + n;
        double re0 = 0.0, im0 = 0.0, re1 = 0.0, im1 = 0.0, re2 = 0.0, im2 = 0.0, re3 = 0.0,
               im3 = 0.0;
        for (std::size_t h = 0; h < n; ++h) {
            const double xr = x[h].real(), xi = x[h].imag();
            re0 = re0 + (r0[h].real() * xr - r0[h].imag() * xi);
            im0 = im0 + (r0[h].real() * xi + r0[h].imag() * xr);
            re1 = re1 + (r1[h].real() * xr - r1[h].imag() * xi);
            im1 = im1 + (r1[h].real() * xi + r1[h].imag() * xr);
            re2 = re2 + (r2[h].real() * xr - r2[h].imag() * xi);
            im2 = im2 + (r2[h].real() * xi + r2[h].imag() * xr);
            re3 = re3 + (r3[h].real() * xr - r3[h].imag() * xi);
            im3 = im3 + (r3[h].real() * xi + r3[h].imag() * xr);
        }
        out[r] = {re0, im0};
        out[r + 1] = {re1, im1};
        out[r + 2] = {re2, im2};
        out[r + 3] = {re3, im3};
    }
    for (; r < n; ++r) {
        const cplx* row = a + r * n;
        double re = 0.0, im = 0.0;
        for (std::size_t h = 0; h < n; ++h) {
            const double xr = x[h].real(), xi = x[h].imag();
            re = re + (row[h].real() * xr - row[h].imag() * xi);
            im = im + (row[h].real() * xi + row[h].imag() * xr);
        }
        out[r] = {re, im};
    }
}

/// The working values of one call, read by every time item.
struct Eigenbasis {
    std::span<const double> e;
    CMatrix w_e, w_e_dag, v_e_dag;
    std::vector<cplx> psi_e, x0;
};

double otoc_at(const Eigenbasis& eb, double t) {
    const std::size_t n = eb.e.size();
    std::vector<cplx> p(n), x(n), y(n);
    for (std::size_t k = 0; k < n; ++k) {
        double s, c;
        ::sincos(eb.e[k] * t, &s, &c);
        p[k] = {c, s};
        x[k] = cu::mul_conj(eb.x0[k], p[k]);
    }
    matvec(eb.w_e, x.data(), y.data());
    for (std::size_t k = 0; k < n; ++k) y[k] = cu::mul(y[k], p[k]);
    // b = V_e†·y: row k of V_e† is column k of V_e with its sign bits flipped,
    // so the sum over h ascending is the one of conj(V_e[h][k])·y_h.
    matvec(eb.v_e_dag, y.data(), x.data());
    for (std::size_t k = 0; k < n; ++k) x[k] = cu::mul_conj(x[k], p[k]);
    matvec(eb.w_e_dag, x.data(), y.data());
    double f = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const cplx z = cu::mul(y[k], p[k]);
        f = f + (eb.psi_e[k].real() * z.real() + eb.psi_e[k].imag() * z.imag());
    }
    return f;
}

}  // namespace

template <class Policy>
std::vector<double> otoc_from_eigendecomp(Policy policy, cu::MatrixProduct product,
                                          const Inputs& in, std::span<const double> times) {
    const std::size_t n = in.dim;
    Eigenbasis eb;
    eb.e = in.eigenvalues.first(n);
    {
        const CMatrix u = cu::cmat_from_flat(in.u_re, in.u_im, n);
        const CMatrix u_dag = cu::conj_transpose(u);
        {
            const CMatrix w = cu::cmat_from_flat(in.w_re, in.w_im, n);
            eb.w_e = cu::multiply(product, cu::multiply(product, u_dag, w), u);
        }
        eb.w_e_dag = cu::conj_transpose(eb.w_e);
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
        eb.v_e_dag = cu::conj_transpose(v_e);
    }
    return policy.map(times.size(), [&eb, times](std::size_t i) { return otoc_at(eb, times[i]); });
}

template std::vector<double> otoc_from_eigendecomp(parallel::Sequential, cu::MatrixProduct,
                                                   const Inputs&, std::span<const double>);
template std::vector<double> otoc_from_eigendecomp(parallel::OnPool, cu::MatrixProduct,
                                                   const Inputs&, std::span<const double>);

}  // namespace oqe::otoc

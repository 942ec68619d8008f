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

/// Times per pool item. The times of one item share each pass over a
/// matrix, which saves memory traffic; every time still goes through its
/// own sums in its own order, so the grouping changes no bit.
constexpr std::size_t times_per_item = 8;

/// Per-time vectors of n entries, real and imaginary planes side by side.
struct Vectors {
    std::size_t n;
    std::vector<double> data;
    double* re(std::size_t t) noexcept { return data.data() + 2 * t * n; }
    double* im(std::size_t t) noexcept { return data.data() + (2 * t + 1) * n; }
};

/// y_t = M·x_t for `count` times, from the planes of Mᵀ (row h is column h
/// of M): every y_t,r sums M[r][h]·x_t,h over h ascending from 0 + 0i. The
/// loops run over h outside and r inside, which keeps that order for each
/// entry while the inner loop runs over contiguous memory.
void matvec(const Planes& mt, Vectors& x, Vectors& y, std::size_t count) noexcept {
    const std::size_t n = mt.n;
    std::fill(y.data.begin(), y.data.begin() + static_cast<std::ptrdiff_t>(2 * count * n), 0.0);
    for (std::size_t h = 0; h < n; ++h) {
        const double* cr = mt.re.data() + h * n;
        const double* ci = mt.im.data() + h * n;
        for (std::size_t t = 0; t < count; ++t) {
            const double a = x.re(t)[h], b = x.im(t)[h];
            double* yr = y.re(t);
            double* yi = y.im(t);
            for (std::size_t r = 0; r < n; ++r) {
                yr[r] = yr[r] + (cr[r] * a - ci[r] * b);
                yi[r] = yi[r] + (cr[r] * b + ci[r] * a);
            }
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

/// F at times[0 .. count), count <= times_per_item, into out.
void otoc_at(const Eigenbasis& eb, const double* times, std::size_t count, double* out) {
    const std::size_t n = eb.e.size();
    Vectors p{n, std::vector<double>(2 * count * n)}, x = p, y = p;
    for (std::size_t t = 0; t < count; ++t)
        for (std::size_t k = 0; k < n; ++k) {
            double sn, cs;
            ::sincos(eb.e[k] * times[t], &sn, &cs);
            p.re(t)[k] = cs;
            p.im(t)[k] = sn;
            const cplx v = cu::mul_conj(eb.x0[k], {cs, sn});
            x.re(t)[k] = v.real();
            x.im(t)[k] = v.imag();
        }
    // Applies the phases to v in place: v_k·p_k, or v_k·conj(p_k).
    auto phase = [&](Vectors& v, bool conjugate) {
        for (std::size_t t = 0; t < count; ++t)
            for (std::size_t k = 0; k < n; ++k) {
                const cplx a{v.re(t)[k], v.im(t)[k]}, q{p.re(t)[k], p.im(t)[k]};
                const cplx r = conjugate ? cu::mul_conj(a, q) : cu::mul(a, q);
                v.re(t)[k] = r.real();
                v.im(t)[k] = r.imag();
            }
    };
    matvec(eb.w_e_t, x, y, count);  // y = W_e·x
    phase(y, false);
    matvec(eb.v_e_dag_t, y, x, count);  // b_k = Σ_h conj(V_e[h][k])·y_h
    phase(x, true);
    matvec(eb.w_e_dag_t, x, y, count);  // z = W_e†·b
    phase(y, false);
    for (std::size_t t = 0; t < count; ++t) {
        double f = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            f = f + (eb.psi_e[k].real() * y.re(t)[k] + eb.psi_e[k].imag() * y.im(t)[k]);
        out[t] = f;
    }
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
    std::vector<double> f(t.size());
    const std::size_t items = (t.size() + times_per_item - 1) / times_per_item;
    policy.for_pieces(items, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t first = i * times_per_item;
            otoc_at(eb, t.data() + first, std::min(times_per_item, t.size() - first),
                    f.data() + first);
        }
    });
    return f;
}

template std::vector<double> otoc_from_eigendecomp(parallel::Sequential, cu::MatrixProduct,
                                                   const Inputs&, std::span<const double>);
template std::vector<double> otoc_from_eigendecomp(parallel::OnPool, cu::MatrixProduct,
                                                   const Inputs&, std::span<const double>);

}  // namespace oqe::otoc

/*
 * Builds owned row-major complex matrices and vectors from split real and imaginary float64 spans,
 * forms conjugate transposes and the normalised real Hilbert–Schmidt product, and multiplies
 * through a caller-supplied MatrixProduct. Size mismatches that callers were meant to rule out end
 * in panic rather than a user-facing failure.
 */
#include "quantum/complex_utils.hpp"

#include <algorithm>
#include <cstdint>

#include "core/errors.hpp"
#include "core/sizes.hpp"

namespace oqe::complex_utils {

CMatrix cmat_from_flat(std::span<const double> re, std::span<const double> im, std::size_t n) {
    std::size_t count;
    // The product is checked for size_t overflow and then capped at INT64_MAX, so n = 2³² on a
    // 64-bit target panics instead of wrapping.
    if (!checked_mul(n, n, count) || count > static_cast<std::size_t>(INT64_MAX))
        panic("complex matrix entry count overflows");
    // Longer parts are accepted; only their first n² elements are read.
    if (re.size() < count || im.size() < count)
        panic("complex matrix parts are shorter than n²");
    CMatrix m{n, n, std::vector<cplx>(result_count(sizeof(cplx), count))};
    for (std::size_t k = 0; k < count; ++k) m.data[k] = {re[k], im[k]};
    return m;
}

std::vector<cplx> cvec_from_parts(std::span<const double> re, std::span<const double> im) {
    if (im.size() < re.size()) panic("complex vector imaginary part shorter than the real part");
    std::vector<cplx> v(result_count(sizeof(cplx), re.size()));
    for (std::size_t k = 0; k < re.size(); ++k) v[k] = {re[k], im[k]};
    return v;
}

CMatrix conj_transpose(const CMatrix& a) {
    CMatrix t{a.cols, a.rows, std::vector<cplx>(a.data.size())};
    // Tiles of 32 × 32 keep both sides in cache; every entry is written once.
    constexpr std::size_t tile = 32;
    // Edge tiles are clipped by the min below; rows = 70 gives row tiles [0,32), [32,64) and
    // [64,70).
    for (std::size_t j0 = 0; j0 < a.cols; j0 += tile)
        for (std::size_t i0 = 0; i0 < a.rows; i0 += tile) {
            const std::size_t j1 = std::min(j0 + tile, a.cols), i1 = std::min(i0 + tile, a.rows);
            for (std::size_t j = j0; j < j1; ++j)
                for (std::size_t i = i0; i < i1; ++i) {
                    const cplx x = a.data[i * a.cols + j];
                    // Negating flips only the sign bit, so an imaginary part of +0.0 becomes −0.0.
                    t.data[j * a.rows + i] = {x.real(), -x.imag()};
                }
        }
    return t;
}

double hs_inner_real(const CMatrix& a, const CMatrix& b) noexcept {
    const std::size_t n = a.data.size() < b.data.size() ? a.data.size() : b.data.size();
    // Starting at −0.0 keeps the result −0.0 only when there are no pairs or every term is −0.0;
    // any +0.0 term turns it into +0.0.
    double s = -0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const cplx x = a.data[k], y = b.data[k];
        const double t = x.imag() * y.imag() + x.real() * y.real();
        s = s + t;
    }
    // For example, the 2 × 2 identity paired with itself sums to 2, and dividing by 2 rows gives
    // 1.
    return s / static_cast<double>(a.rows);
}

CMatrix multiply(MatrixProduct product, const CMatrix& a, const CMatrix& b) {
    if (a.cols != b.rows) panic("matrix product of mismatched shapes");
    CMatrix c{a.rows, b.cols, std::vector<cplx>(result_count(sizeof(cplx), a.rows, b.cols))};
    // c is freshly allocated, which satisfies the MatrixProduct rule that the output is distinct
    // from both inputs.
    product(a.data.data(), b.data.data(), c.data.data(), a.rows, a.cols, b.cols);
    return c;
}

}  // namespace oqe::complex_utils

// Sized differentiation kernels: the operand check and the formulas.
#include "matrix_rules/kernels/generic.hpp"

#include <array>
#include <cstring>

#include "core/errors.hpp"
#include "core/interleaved_sums.hpp"

namespace oqe::matrix_rules::kernels::generic {

namespace {

// ------------------------------------------------------- fixed-order products

using v2d = double __attribute__((vector_size(16)));
using v4d = double __attribute__((vector_size(32)));
using v8d = double __attribute__((vector_size(64)));

// An out-parameter rather than a vector return: this is only ever inlined,
// so no vector value crosses a call boundary.
template <class V>
[[gnu::always_inline]] inline void load(V& v, const double* p) noexcept {
    std::memcpy(&v, p, sizeof v);
}

/// One product term a(i, k)·b(k, j) of n×n blocks read through strides:
/// a(i, k) = a[i·a_row + k·a_col] and b(k, j) = b[k·b_row + j·b_col].
struct Term {
    const double* a;
    std::size_t a_row;
    std::size_t a_col;
    const double* b;
    std::size_t b_row;
    std::size_t b_col;

    double lhs(std::size_t i, std::size_t k) const noexcept { return a[i * a_row + k * a_col]; }
    double rhs(std::size_t k, std::size_t j) const noexcept { return b[k * b_row + j * b_col]; }
};

/// out[i][j] = s with s = +0.0, then for k ascending, for each term in
/// order: s ← s + a(i, k)·b(k, j). Every entry keeps that order; only
/// independent entries share a vector, so the loop order is free.
///
/// With `packed`, a panel of `cols` columns of each b is first copied to
/// `panel` (P·n·cols values), contiguous in j: it serves a transposed b as
/// well, and rows of b that lie a power-of-two stride apart would otherwise
/// evict one another from the cache. Small row-major blocks are read in place.
template <class V, std::size_t rows, bool packed, std::size_t P>
[[gnu::always_inline]] inline void fixed_order_product_body(std::size_t n,
                                                            const std::array<Term, P>& terms,
                                                            double* out, double* panel) noexcept {
    constexpr std::size_t lanes = sizeof(V) / sizeof(double);
    constexpr std::size_t cols = 2 * lanes;
    const std::size_t i_end = n - n % rows;
    const std::size_t j_end = n - n % cols;
    for (std::size_t j0 = 0; j0 < j_end; j0 += cols) {
        if constexpr (packed)
            for (std::size_t p = 0; p < P; ++p)
                for (std::size_t k = 0; k < n; ++k)
                    for (std::size_t c = 0; c < cols; ++c)
                        panel[(p * n + k) * cols + c] = terms[p].rhs(k, j0 + c);
        for (std::size_t i0 = 0; i0 < i_end; i0 += rows) {
            V acc[rows][2] = {};
            for (std::size_t k = 0; k < n; ++k) {
#pragma GCC unroll 2
                for (std::size_t p = 0; p < P; ++p) {
                    const Term& t = terms[p];
                    const double* brow =
                        packed ? panel + (p * n + k) * cols : t.b + k * t.b_row + j0;
                    V b0, b1;
                    load(b0, brow);
                    load(b1, brow + lanes);
                    const double* a = t.a + i0 * t.a_row + k * t.a_col;
#pragma GCC unroll 8
                    for (std::size_t r = 0; r < rows; ++r) {
                        const double ar = a[r * t.a_row];  // broadcast to every lane
                        acc[r][0] = acc[r][0] + ar * b0;
                        acc[r][1] = acc[r][1] + ar * b1;
                    }
                }
            }
            for (std::size_t r = 0; r < rows; ++r) {
                std::memcpy(out + (i0 + r) * n + j0, &acc[r][0], sizeof(V));
                std::memcpy(out + (i0 + r) * n + j0 + lanes, &acc[r][1], sizeof(V));
            }
        }
    }
    auto entry = [&](std::size_t i, std::size_t j) {
        double s = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            for (const Term& t : terms) s = s + t.lhs(i, k) * t.rhs(k, j);
        out[i * n + j] = s;
    };
    for (std::size_t i = 0; i < i_end; ++i)
        for (std::size_t j = j_end; j < n; ++j) entry(i, j);
    for (std::size_t i = i_end; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) entry(i, j);
}

constexpr std::size_t widest_panel = 16;  // columns of the widest tile

template <bool packed, std::size_t P>
void fixed_order_product_sse2(std::size_t n, const std::array<Term, P>& terms, double* out,
                              double* panel) noexcept {
    fixed_order_product_body<v2d, 4, packed>(n, terms, out, panel);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same operations on wider registers: each entry still sees the same
// roundings in the same order, so the result is identical bit for bit.
template <bool packed, std::size_t P>
[[gnu::target("avx2")]] void fixed_order_product_avx2(std::size_t n, const std::array<Term, P>& terms,
                                                      double* out, double* panel) noexcept {
    fixed_order_product_body<v4d, 4, packed>(n, terms, out, panel);
}

template <bool packed, std::size_t P>
[[gnu::target("avx512f")]] void fixed_order_product_avx512(std::size_t n,
                                                           const std::array<Term, P>& terms,
                                                           double* out, double* panel) noexcept {
    fixed_order_product_body<v8d, 8, packed>(n, terms, out, panel);
}
#endif

template <bool packed, std::size_t P>
void fixed_order_product_dispatch(std::size_t n, const std::array<Term, P>& terms, double* out,
                                  double* panel) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    static const int width = __builtin_cpu_supports("avx512f") ? 8
                             : __builtin_cpu_supports("avx2")  ? 4
                                                               : 2;
    if (width == 8) return fixed_order_product_avx512<packed>(n, terms, out, panel);
    if (width == 4) return fixed_order_product_avx2<packed>(n, terms, out, panel);
#endif
    fixed_order_product_sse2<packed>(n, terms, out, panel);
}

template <std::size_t P>
void fixed_order_product(std::size_t n, const std::array<Term, P>& terms, double* out) {
    constexpr std::size_t in_place_limit = 32;  // b rows of up to 256 bytes stay cached
    bool row_major = true;
    for (const Term& t : terms) row_major = row_major && t.b_col == 1;
    if (row_major && n <= in_place_limit) return fixed_order_product_dispatch<false>(n, terms, out, nullptr);
    std::vector<double> panel(P * n * widest_panel);
    fixed_order_product_dispatch<true>(n, terms, out, panel.data());
}

// ------------------------------------------------------------- row sums

/// out[i] = s with s = +0.0, then s ← step(s, i, k) for k ascending; eight
/// rows advance together.
template <class Step>
void row_sums(std::size_t n, double* out, Step step) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0;
    interleaved_sums<8>(n, 0, n, out, step);
}

/// out[j] = Σ_k a[k][j] from +0.0, k ascending, for a row-major n×n block.
void column_sums(std::size_t n, const double* a, double* out) noexcept {
    for (std::size_t j = 0; j < n; ++j) out[j] = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double* row = a + k * n;
        for (std::size_t j = 0; j < n; ++j) out[j] = out[j] + row[j];
    }
}

/// ȳ xᵀ followed by Aᵀȳ, the second summed from +0.0 over k ascending.
std::vector<double> matrix_vector_product_adjoint(std::size_t n, const double* a,
                                                  const double* ybar) {
    const double* x = a + n * n;
    std::vector<double> g(n * n + n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) g[i * n + j] = ybar[i] * x[j];
    double* h = g.data() + n * n;
    for (std::size_t j = 0; j < n; ++j) h[j] = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double yk = ybar[k];
        const double* row_k = a + k * n;
        for (std::size_t j = 0; j < n; ++j) h[j] = h[j] + row_k[j] * yk;
    }
    return g;
}

}  // namespace

void detail::refuse_operand(const SizedLayout& layout, std::uint64_t dimension,
                            std::string_view name, KernelLabel label) {
    if (dimension == 0) fail("{} dimension must be positive", text(label));
    fail(layout.message, text(label), layout.fixed_name.empty() ? name : layout.fixed_name);
}

// --------------------------------------------------------------- vector dot

double vector_dot::value(std::size_t n, Operands values) noexcept {
    const double* x = values.data();
    const double* y = x + n;
    double s = x[0] * y[0];
    for (std::size_t i = 1; i < n; ++i) s = s + x[i] * y[i];
    return s;
}

double vector_dot::jvp(std::size_t n, Operands values, Operands tangent) noexcept {
    const double* x = values.data();
    const double* y = x + n;
    const double* dx = tangent.data();
    const double* dy = dx + n;
    double s = -0.0;
    for (std::size_t i = 0; i < n; ++i) s = s + (x[i] * dy[i] + dx[i] * y[i]);
    return s;
}

std::vector<double> vector_dot::gradient(std::size_t n, Operands values) {
    std::vector<double> g(2 * n);
    std::memcpy(g.data(), values.data() + n, n * sizeof(double));
    std::memcpy(g.data() + n, values.data(), n * sizeof(double));
    return g;
}

// -------------------------------------------------------------- squared sum

double squared_sum::value(std::size_t, Operands values) noexcept {
    double s = -0.0;
    for (double v : values) s = s + v * v;
    return s;
}

double squared_sum::jvp(std::size_t, Operands values, Operands tangent) noexcept {
    double s = -0.0;
    for (std::size_t k = 0; k < values.size(); ++k) s = s + (2.0 * values[k]) * tangent[k];
    return s;
}

std::vector<double> squared_sum::vjp(std::size_t, Operands values, double cotangent) {
    std::vector<double> g(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) g[k] = (2.0 * values[k]) * cotangent;
    return g;
}

std::vector<double> squared_sum::gradient(std::size_t, Operands values) {
    std::vector<double> g(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) g[k] = 2.0 * values[k];
    return g;
}

// ------------------------------------------------------------- matrix trace

double matrix_trace::value(std::size_t n, Operands values) noexcept {
    double s = -0.0;
    for (std::size_t i = 0; i < n; ++i) s = s + values[i * n + i];
    return s;
}

double matrix_trace::jvp(std::size_t n, Operands, Operands tangent) noexcept {
    return value(n, tangent);
}

std::vector<double> matrix_trace::gradient(std::size_t n, Operands) {
    std::vector<double> g(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) g[i * n + i] = 1.0;
    return g;
}

// ---------------------------------------------------- matrix quadratic form

double matrix_quadratic_form::value(std::size_t n, Operands values) noexcept {
    const double* a = values.data();
    const double* x = a + n * n;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double xi = x[i];
        const double* row = a + i * n;
        for (std::size_t j = 0; j < n; ++j) s = s + (row[j] * xi) * x[j];
    }
    return s;
}

double matrix_quadratic_form::jvp(std::size_t n, Operands values, Operands tangent) {
    const std::vector<double> g = gradient(n, values);
    double s = 0.0;
    for (std::size_t k = 0; k < g.size(); ++k) s = s + g[k] * tangent[k];
    return s;
}

std::vector<double> matrix_quadratic_form::gradient(std::size_t n, Operands values) {
    const double* a = values.data();
    const double* x = a + n * n;
    std::vector<double> g(n * n + n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) g[i * n + j] = x[i] * x[j];
    // Entry n² + w sums (A[w][k] + A[k][w])·x[k] over k ascending.
    row_sums(n, g.data() + n * n, [=](double s, std::size_t w, std::size_t k) {
        return s + (a[w * n + k] + a[k * n + w]) * x[k];
    });
    return g;
}

// ---------------------------------------------------- matrix-vector product

std::vector<double> matrix_vector_product::value(std::size_t n, Operands values) {
    const double* a = values.data();
    const double* x = a + n * n;
    std::vector<double> y(n);
    row_sums(n, y.data(), [=](double s, std::size_t i, std::size_t k) { return s + a[i * n + k] * x[k]; });
    return y;
}

std::vector<double> matrix_vector_product::jvp(std::size_t n, Operands values, Operands tangent) {
    const double* a = values.data();
    const double* x = a + n * n;
    const double* da = tangent.data();
    const double* dx = da + n * n;
    std::vector<double> y(n);
    row_sums(n, y.data(), [=](double s, std::size_t i, std::size_t k) {
        return (s + da[i * n + k] * x[k]) + a[i * n + k] * dx[k];
    });
    return y;
}

std::vector<double> matrix_vector_product::vjp(std::size_t n, Operands values, Operands cotangent) {
    checked_vector(cotangent, n, "cotangent", label<words, Mode::vjp>);
    return matrix_vector_product_adjoint(n, values.data(), cotangent.data());
}

std::vector<double> matrix_vector_product::gradient(std::size_t n, Operands values) {
    // Built only now: its size n is bounded by the checked length of values.
    const std::vector<double> ones(n, 1.0);
    return matrix_vector_product_adjoint(n, values.data(), ones.data());
}

// ---------------------------------------------------- matrix-matrix product

std::vector<double> matrix_matrix_product::value(std::size_t n, Operands values) {
    const double* a = values.data();
    const double* b = a + n * n;
    std::vector<double> c(n * n);
    fixed_order_product<1>(n, {{{a, n, 1, b, n, 1}}}, c.data());
    return c;
}

std::vector<double> matrix_matrix_product::jvp(std::size_t n, Operands values, Operands tangent) {
    const double* a = values.data();
    const double* b = a + n * n;
    const double* da = tangent.data();
    const double* db = da + n * n;
    std::vector<double> c(n * n);
    fixed_order_product<2>(n, {{{da, n, 1, b, n, 1}, {a, n, 1, db, n, 1}}}, c.data());
    return c;
}

std::vector<double> matrix_matrix_product::vjp(std::size_t n, Operands values, Operands cotangent) {
    check_operand(square_layout, n, cotangent, "cotangent", label<words, Mode::vjp>);
    const std::size_t nn = n * n;
    const double* a = values.data();
    const double* b = a + nn;
    const double* cbar = cotangent.data();
    std::vector<double> g(2 * nn);
    // Ā = C̄ Bᵀ: b(l, j) = B[j][l].
    fixed_order_product<1>(n, {{{cbar, n, 1, b, 1, n}}}, g.data());
    // B̄ = Aᵀ C̄: a(i, m) = A[m][i].
    fixed_order_product<1>(n, {{{a, 1, n, cbar, n, 1}}}, g.data() + nn);
    return g;
}

std::vector<double> matrix_matrix_product::gradient(std::size_t n, Operands values) {
    const std::size_t nn = n * n;
    const double* a = values.data();
    const double* b = a + nn;
    std::vector<double> row_sum_b(n);
    row_sums(n, row_sum_b.data(), [=](double s, std::size_t j, std::size_t l) { return s + b[j * n + l]; });
    std::vector<double> column_sum_a(n);
    column_sums(n, a, column_sum_a.data());
    std::vector<double> g(2 * nn);
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(g.data() + i * n, row_sum_b.data(), n * sizeof(double));
        for (std::size_t j = 0; j < n; ++j) g[nn + i * n + j] = column_sum_a[i];
    }
    return g;
}

}  // namespace oqe::matrix_rules::kernels::generic

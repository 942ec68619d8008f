// Sized differentiation kernels: checks, builders and formulas.
#include "compiler_ad/kernels/generic.hpp"

#include <array>
#include <cstring>

#include "compiler_ad/kernels/checked_vector.hpp"
#include "errors.hpp"

namespace oqe::compiler_ad::kernels::generic {

namespace {

// ------------------------------------------------------------------ checks

enum class Need { n, two_n, n_squared, n_squared_plus_n, two_n_squared };

/// The exact length a layout needs; false when it does not fit in 64 bits,
/// so that no array can match it.
bool required_length(std::uint64_t n, Need need, std::size_t& out) noexcept {
    // For n = 3 the five layouts need 3, 6, 9, 12 and 18 values. The two-step cases compute n*n
    // first, so an overflow at either step fails the whole case.
    std::size_t nn;
    switch (need) {
        case Need::n:
            out = n;
            return true;
        case Need::two_n:
            return checked_mul(n, 2, out);
        case Need::n_squared:
            return checked_mul(n, n, out);
        case Need::n_squared_plus_n:
            return checked_mul(n, n, nn) && checked_add(nn, n, out);
        case Need::two_n_squared:
            return checked_mul(n, n, nn) && checked_mul(nn, 2, out);
    }
    // Reached only when need holds a value that none of the cases names.
    return false;
}

/// Dimension, then exact length, then elements. `length_message` takes the
/// label and the parameter name.
void check_block(std::uint64_t dimension, std::span<const double> slice, KernelLabel label,
                 Need need, std::string_view length_message, std::string_view name,
                 std::string_view element_name) {
    // At dimension 0 every layout needs 0 values and an empty slice would pass the length test, so
    // only this test turns that case away.
    if (dimension == 0) fail("{} dimension must be positive", text(label));
    std::size_t length;
    // An overflowing length and a wrong size share one message, formatted with the label and the
    // parameter name.
    if (!required_length(dimension, need, length) || slice.size() != length)
        fail(length_message, text(label), name);
    // Elements are examined only after the length matches the layout.
    check_finite_elements(slice, element_name);
}

// ------------------------------------------------------- fixed-order products

using v2d = double __attribute__((vector_size(16)));
using v4d = double __attribute__((vector_size(32)));

// Out-parameters rather than vector returns: these are only ever inlined,
// so no vector value crosses a call boundary.
template <class V>
[[gnu::always_inline]] inline void splat(V& v, double a) noexcept {
    // Broadcasts a into every lane; the size test picks two or four initialisers at compile time.
    if constexpr (sizeof(V) == 16)
        v = V{a, a};
    else
        v = V{a, a, a, a};
}

template <class V>
[[gnu::always_inline]] inline void load(V& v, const double* p) noexcept {
    // memcpy gives an unaligned load, since rows of b start at any offset k*n + j0.
    std::memcpy(&v, p, sizeof v);
}

/// One product term a(i, k)·b[k][j] with a(i, k) = a[i·row + k·col] and b a
/// row-major n×n block.
struct Term {
    // With row = n and col = 1 this reads A[i][k]; with row = 1 and col = n it reads A[k][i], a
    // transpose without a copy.
    const double* a;
    std::size_t row;
    std::size_t col;
    const double* b;
};

/// out[i][j] = s with s = +0.0, then for k ascending, for each term in
/// order: s ← s + a(i, k)·b[k][j]. Every entry keeps that order; only
/// independent entries share a vector, so the loop order is free.
template <class V, std::size_t P>
[[gnu::always_inline]] inline void fixed_order_product_body(std::size_t n,
                                                            const std::array<Term, P>& terms,
                                                            double* out) noexcept {
    // A tile covers 4 rows by two vectors, which is 4 x 4 entries with v2d and 4 x 8 with v4d, in
    // eight accumulators.
    constexpr std::size_t lanes = sizeof(V) / sizeof(double);
    constexpr std::size_t rows = 4;
    constexpr std::size_t cols = 2 * lanes;
    // Tiles stop at the last multiple of the tile size. For n = 10 with v2d, i_end = j_end = 8:
    // rows 0-7 x columns 0-7 are tiled, and entry fills columns 8-9 of those rows and all of rows
    // 8-9. For n < 4 every entry goes through entry.
    const std::size_t i_end = n - n % rows;
    const std::size_t j_end = n - n % cols;
    for (std::size_t i0 = 0; i0 < i_end; i0 += rows) {
        for (std::size_t j0 = 0; j0 < j_end; j0 += cols) {
            // Zero-initialised, so every lane starts at +0.0, like s in entry.
            V acc[rows][2] = {};
            // k is outermost with the terms inside it, the same sequence of additions entry makes.
            // Tiled and scalar entries therefore round alike.
            for (std::size_t k = 0; k < n; ++k) {
#pragma GCC unroll 2
                for (std::size_t p = 0; p < P; ++p) {
                    const Term& t = terms[p];
                    const double* brow = t.b + k * n + j0;
                    V b0, b1;
                    load(b0, brow);
                    load(b1, brow + lanes);
                    // a(i0 + r, k) for row r lies r * t.row further on.
                    const double* a = t.a + i0 * t.row + k * t.col;
#pragma GCC unroll 4
                    for (std::size_t r = 0; r < rows; ++r) {
                        V ar;
                        splat(ar, a[r * t.row]);
                        // Lane l of acc[r][0] holds out[i0 + r][j0 + l], and lane l of acc[r][1]
                        // holds out[i0 + r][j0 + lanes + l].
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
    // Computes, as a scalar, the same fixed-order sum for entries outside the tiles.
    auto entry = [&](std::size_t i, std::size_t j) {
        double s = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            for (const Term& t : terms) s = s + t.a[i * t.row + k * t.col] * t.b[k * n + j];
        out[i * n + j] = s;
    };
    for (std::size_t i = 0; i < i_end; ++i)
        for (std::size_t j = j_end; j < n; ++j) entry(i, j);
    for (std::size_t i = i_end; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) entry(i, j);
}

template <std::size_t P>
void fixed_order_product_sse2(std::size_t n, const std::array<Term, P>& terms, double* out) noexcept {
    fixed_order_product_body<v2d>(n, terms, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same operations on wider registers: each entry still sees the same
// roundings in the same order, so the result is identical bit for bit.
template <std::size_t P>
[[gnu::target("avx2")]] void fixed_order_product_avx2(std::size_t n, const std::array<Term, P>& terms,
                                                      double* out) noexcept {
    fixed_order_product_body<v4d>(n, terms, out);
}
#endif

template <std::size_t P>
void fixed_order_product(std::size_t n, const std::array<Term, P>& terms, double* out) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    // Being static, the CPU query runs once per instantiation, on the first call.
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return fixed_order_product_avx2(n, terms, out);
#endif
    fixed_order_product_sse2(n, terms, out);
}

}  // namespace

// ------------------------------------------------------------------ checks

void checked_vector_dot_values(std::uint64_t dimension, std::span<const double> slice,
                               std::string_view name, KernelLabel label) {
    // x then y, two vectors of length n back to back.
    check_block(dimension, slice, label, Need::two_n, "{} requires 2 * dimension {} value(s)", name,
                name);
}

void checked_vector_squared_norm_values(std::uint64_t dimension, std::span<const double> slice,
                                        std::string_view name, KernelLabel label) {
    check_block(dimension, slice, label, Need::n, "{} requires dimension {} value(s)", name, name);
}

void checked_matrix_square_values(std::uint64_t dimension, std::span<const double> slice,
                                  std::string_view name, KernelLabel label) {
    check_block(dimension, slice, label, Need::n_squared,
                "{} requires dimension * dimension {} value(s)", name, name);
}

void checked_matrix_quadratic_form_values(std::uint64_t dimension, std::span<const double> slice,
                                          KernelLabel label) {
    // A row-major n x n matrix followed by x, with the parameter name fixed to values.
    check_block(dimension, slice, label, Need::n_squared_plus_n,
                "{} requires dimension * dimension + dimension values", "values", "values");
}

void checked_matrix_vector_product_values(std::uint64_t dimension, std::span<const double> slice,
                                          std::string_view name, KernelLabel label) {
    check_block(dimension, slice, label, Need::n_squared_plus_n,
                "{} requires dimension * dimension + dimension {} value(s)", name, name);
}

void checked_matrix_matrix_product_values(std::uint64_t dimension, std::span<const double> slice,
                                          std::string_view name, KernelLabel label) {
    // A then B, each row-major n x n.
    check_block(dimension, slice, label, Need::two_n_squared,
                "{} requires 2 * dimension * dimension {} value(s)", name, name);
}

// ---------------------------------------------------------------- builders

std::vector<double> vector_dot_gradient_inner(std::uint64_t dimension,
                                              std::span<const double> values) {
    // The gradient of x*y is y for x and x for y, so the halves swap: for n = 2, values [1, 2, 3,
    // 4] give [3, 4, 1, 2].
    checked_vector_dot_values(dimension, values, "values", KernelLabel::vector_dot_gradient);
    const std::size_t n = dimension;
    std::vector<double> g(2 * n);
    std::memcpy(g.data(), values.data() + n, n * sizeof(double));
    std::memcpy(g.data() + n, values.data(), n * sizeof(double));
    return g;
}

std::vector<double> matrix_trace_gradient_inner(std::uint64_t dimension,
                                                std::span<const double> values) {
    // The trace's gradient is the identity whatever the entries are, so values are checked but
    // never read.
    checked_matrix_square_values(dimension, values, "values", KernelLabel::matrix_trace_gradient);
    const std::size_t n = dimension;
    std::vector<double> g(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) g[i * n + i] = 1.0;
    return g;
}

std::vector<double> matrix_quadratic_form_gradient_inner(std::uint64_t dimension,
                                                         std::span<const double> values) {
    checked_matrix_quadratic_form_values(dimension, values, KernelLabel::matrix_quadratic_form_gradient);
    const std::size_t n = dimension;
    const double* a = values.data();
    const double* x = a + n * n;
    std::vector<double> g(n * n + n);
    // d(x^T A x)/dA[i][j] = x[i] * x[j], the outer product of x with itself.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) g[i * n + j] = x[i] * x[j];
    // Entry n² + w sums (A[w][k] + A[k][w])·x[k] over k ascending; running
    // the k loop outside keeps that order for every w at once.
    double* h = g.data() + n * n;
    for (std::size_t w = 0; w < n; ++w) h[w] = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double xk = x[k];
        const double* row_k = a + k * n;
        for (std::size_t w = 0; w < n; ++w) h[w] = h[w] + (a[w * n + k] + row_k[w]) * xk;
    }
    return g;
}

std::vector<double> matrix_vector_product_vjp_inner(std::uint64_t dimension,
                                                    std::span<const double> values,
                                                    std::span<const double> cotangent) {
    const KernelLabel label = KernelLabel::matrix_vector_product_vjp;
    checked_matrix_vector_product_values(dimension, values, "values", label);
    const std::size_t n = dimension;
    // The cotangent needs exactly n entries, one per output y[i], and its elements are checked
    // like the values.
    if (cotangent.size() != n) fail("{} requires {} {} value(s)", text(label), n, "cotangent");
    check_finite_elements(cotangent, "cotangent");

    const double* a = values.data();
    const double* x = a + n * n;
    const double* ybar = cotangent.data();
    std::vector<double> g(n * n + n);
    // The gradient of A is the outer product of ybar with x.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) g[i * n + j] = ybar[i] * x[j];
    double* h = g.data() + n * n;
    for (std::size_t j = 0; j < n; ++j) h[j] = 0.0;
    // x-bar[j] sums A[k][j] * ybar[k] over k ascending. Putting k outside reads A by rows and
    // keeps that order for every j.
    for (std::size_t k = 0; k < n; ++k) {
        const double yk = ybar[k];
        const double* row_k = a + k * n;
        for (std::size_t j = 0; j < n; ++j) h[j] = h[j] + row_k[j] * yk;
    }
    return g;
}

std::vector<double> matrix_matrix_product_vjp_inner(std::uint64_t dimension,
                                                    std::span<const double> values,
                                                    std::span<const double> cotangent) {
    const KernelLabel label = KernelLabel::matrix_matrix_product_vjp;
    checked_matrix_matrix_product_values(dimension, values, "values", label);
    // The cotangent has C's shape, n x n.
    checked_matrix_square_values(dimension, cotangent, "cotangent", label);
    const std::size_t n = dimension;
    const std::size_t nn = n * n;
    const double* a = values.data();
    const double* b = a + nn;
    const double* cbar = cotangent.data();

    // Ā = C̄ Bᵀ reads B by columns; a transposed copy lets the product walk
    // rows while each entry keeps its own summation order.
    std::vector<double> bt(nn);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) bt[j * n + i] = b[i * n + j];

    // A-bar takes the first n*n entries and B-bar the next n*n, matching the values layout.
    std::vector<double> g(2 * nn);
    // a(i, k) = Cbar[i][k] and bt[k][j] = B[j][k], so entry (i, j) sums Cbar[i][k] * B[j][k].
    fixed_order_product<1>(n, {{{cbar, n, 1, bt.data()}}}, g.data());
    // B̄ = Aᵀ C̄: a(i, m) = A[m][i].
    fixed_order_product<1>(n, {{{a, 1, n, cbar}}}, g.data() + nn);
    return g;
}

// ---------------------------------------------------------------- formulas

double vector_dot_value(std::size_t n, std::span<const double> values) noexcept {
    const double* x = values.data();
    const double* y = x + n;
    // Starts from the first product, not a zero, so n must be at least 1. The result equals a -0.0
    // start, because -0.0 + t rounds to t.
    double s = x[0] * y[0];
    for (std::size_t i = 1; i < n; ++i) s = s + x[i] * y[i];
    return s;
}

double vector_dot_jvp(std::size_t n, std::span<const double> values,
                      std::span<const double> tangent) noexcept {
    const double* x = values.data();
    const double* y = x + n;
    const double* dx = tangent.data();
    const double* dy = dx + n;
    // -0.0 is the exact identity of addition, so a sum of -0.0 terms stays -0.0 and n = 0 gives
    // -0.0. Each term pairs x*dy with dx*y before it is added.
    double s = -0.0;
    for (std::size_t i = 0; i < n; ++i) s = s + (x[i] * dy[i] + dx[i] * y[i]);
    return s;
}

double squared_sum(std::span<const double> values) noexcept {
    // An empty span gives -0.0.
    double s = -0.0;
    for (double v : values) s = s + v * v;
    return s;
}

double squared_sum_jvp(std::span<const double> values, std::span<const double> tangent) noexcept {
    double s = -0.0;
    // Each product is (2*v)*t, the same rounding as a squared_sum_gradient entry times the
    // tangent. tangent must be at least as long as values.
    for (std::size_t k = 0; k < values.size(); ++k) s = s + (2.0 * values[k]) * tangent[k];
    return s;
}

std::vector<double> squared_sum_gradient(std::span<const double> values) {
    std::vector<double> g(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) g[k] = 2.0 * values[k];
    return g;
}

std::vector<double> squared_sum_vjp(std::span<const double> values, double cotangent) {
    std::vector<double> g(values.size());
    // Matches squared_sum_gradient followed by scale_by with the same cotangent.
    for (std::size_t k = 0; k < values.size(); ++k) g[k] = (2.0 * values[k]) * cotangent;
    return g;
}

double matrix_trace_value(std::size_t n, std::span<const double> block) noexcept {
    double s = -0.0;
    // Diagonal entries lie n + 1 apart in the row-major block; n = 0 gives -0.0.
    for (std::size_t i = 0; i < n; ++i) s = s + block[i * n + i];
    return s;
}

double matrix_quadratic_form_value(std::size_t n, std::span<const double> values) noexcept {
    const double* a = values.data();
    const double* x = a + n * n;
    // Starts at +0.0, unlike the sums above, and groups each term as (A[i][j] * x[i]) * x[j].
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double xi = x[i];
        const double* row = a + i * n;
        for (std::size_t j = 0; j < n; ++j) s = s + (row[j] * xi) * x[j];
    }
    return s;
}

double matrix_quadratic_form_jvp(std::span<const double> gradient,
                                 std::span<const double> tangent) noexcept {
    // tangent is read entry by entry in the gradient's own layout and must be at least as long.
    double s = 0.0;
    for (std::size_t k = 0; k < gradient.size(); ++k) s = s + gradient[k] * tangent[k];
    return s;
}

// Multiplies each entry in place, turning a gradient into a vector-Jacobian product for a scalar
// output.
void scale_by(std::vector<double>& entries, double cotangent) noexcept {
    for (double& e : entries) e = e * cotangent;
}

// Computes y[i] = sum of A[i][k] * x[k], k ascending, from +0.0. Nothing is checked here; values
// must hold n*n + n entries.
std::vector<double> matrix_vector_product_value(std::size_t n, std::span<const double> values) {
    const double* a = values.data();
    const double* x = a + n * n;
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = a + i * n;
        double s = 0.0;
        for (std::size_t k = 0; k < n; ++k) s = s + row[k] * x[k];
        y[i] = s;
    }
    return y;
}

std::vector<double> matrix_vector_product_jvp(std::size_t n, std::span<const double> values,
                                              std::span<const double> tangent) {
    const double* a = values.data();
    const double* x = a + n * n;
    const double* da = tangent.data();
    const double* dx = da + n * n;
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = a + i * n;
        const double* drow = da + i * n;
        double s = 0.0;
        // dy = dA*x + A*dx; for each k both products are added in turn rather than summed
        // separately.
        for (std::size_t k = 0; k < n; ++k) s = (s + drow[k] * x[k]) + row[k] * dx[k];
        y[i] = s;
    }
    return y;
}

std::vector<double> matrix_matrix_product_value(std::size_t n, std::span<const double> values) {
    const double* a = values.data();
    const double* b = a + n * n;
    std::vector<double> c(n * n);
    // One term with a(i, k) = A[i][k], giving C = AB.
    fixed_order_product<1>(n, {{{a, n, 1, b}}}, c.data());
    return c;
}

std::vector<double> matrix_matrix_product_jvp(std::size_t n, std::span<const double> values,
                                              std::span<const double> tangent) {
    const double* a = values.data();
    const double* b = a + n * n;
    const double* da = tangent.data();
    const double* db = da + n * n;
    std::vector<double> c(n * n);
    // With two terms, each k adds dA[i][k]*B[k][j] and then A[i][k]*dB[k][j], giving dA*B + A*dB
    // in one interleaved sum.
    fixed_order_product<2>(n, {{{da, n, 1, b}, {a, n, 1, db}}}, c.data());
    return c;
}

}  // namespace oqe::compiler_ad::kernels::generic

// Pair tables of the Kuramoto couplings (contracts in the header).
#include "kuramoto/pair_kernel.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"

namespace oqe::pair_kernel {

namespace {

void check_table(std::span<const double> theta, std::size_t n, std::span<double> table,
                 const char* who) {
    std::size_t nn;
    if (theta.size() != n || !checked_mul(n, n, nn) || table.size() != nn)
        panic(std::string(who) + ": buffer lengths do not match n");
}

constexpr std::size_t tile = 32;
constexpr std::size_t direct_mirror_limit = 64;

/// Evaluates every unordered pair i < j once, value(d) of d = θ_j − θ_i,
/// and stores it as table[i·n + j] and mirror(value) as table[j·n + i]; the
/// diagonal takes diagonal(θ_i − θ_i). Pairs go in square tiles through a
/// local block, so the mirrored writes run along rows instead of striding
/// down a column of the table.
template <std::size_t Tables, class Value, class Mirror, class Diagonal>
void fill_pairs(const double* th, std::size_t n, double* const (&tables)[Tables],
                Value&& value, Mirror&& mirror, Diagonal&& diagonal) {
    double block[Tables][tile][tile];
    for (std::size_t i0 = 0; i0 < n; i0 += tile) {
        const std::size_t i1 = std::min(n, i0 + tile);
        for (std::size_t j0 = i0; j0 < n; j0 += tile) {
            const std::size_t j1 = std::min(n, j0 + tile);
            const bool on_diagonal = j0 == i0;
            for (std::size_t i = i0; i < i1; ++i) {
                const double ti = th[i];
                for (std::size_t j = on_diagonal ? i + 1 : j0; j < j1; ++j) {
                    double v[Tables];
                    value(th[j] - ti, v);
                    for (std::size_t t = 0; t < Tables; ++t) {
                        block[t][i - i0][j - j0] = v[t];
                        tables[t][i * n + j] = v[t];
                    }
                }
            }
            for (std::size_t j = j0; j < j1; ++j) {
                const std::size_t i_end = on_diagonal ? j : i1;
                for (std::size_t t = 0; t < Tables; ++t) {
                    double* row = tables[t] + j * n;
                    for (std::size_t i = i0; i < i_end; ++i)
                        row[i] = mirror(t, block[t][i - i0][j - j0]);
                }
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        double v[Tables];
        diagonal(th[i] - th[i], v);
        for (std::size_t t = 0; t < Tables; ++t) tables[t][i * n + i] = v[t];
    }
}

// sin(±0.0) is the argument itself and sin(NaN) is NaN; cos(0.0) = 1.0 and
// a NaN difference stays NaN. So the diagonal needs no call.
inline double sine_of_zero(double zero) { return zero; }
inline double cosine_of_zero(double zero) { return 1.0 + zero; }

}  // namespace

std::vector<double> pair_table(std::size_t n) { return result_buffer<double>(n, n); }

void pair_sines(std::span<const double> theta, std::size_t n, std::span<double> sines) {
    check_table(theta, n, sines, "pair_sines");
    double* const tables[1] = {sines.data()};
    fill_pairs(
        theta.data(), n, tables, [](double d, double* v) { v[0] = std::sin(d); },
        [](std::size_t, double v) { return -v; },
        [](double zero, double* v) { v[0] = sine_of_zero(zero); });
}

void pair_cosines(std::span<const double> theta, std::size_t n, std::span<double> cosines) {
    check_table(theta, n, cosines, "pair_cosines");
    double* const tables[1] = {cosines.data()};
    fill_pairs(
        theta.data(), n, tables, [](double d, double* v) { v[0] = std::cos(d); },
        [](std::size_t, double v) { return v; },
        [](double zero, double* v) { v[0] = cosine_of_zero(zero); });
}

void pair_harmonic_cosines(std::span<const double> theta, std::size_t n, double m,
                           std::span<double> cosines) {
    check_table(theta, n, cosines, "pair_harmonic_cosines");
    double* const tables[1] = {cosines.data()};
    fill_pairs(
        theta.data(), n, tables, [m](double d, double* v) { v[0] = std::cos(d * m); },
        [](std::size_t, double v) { return v; },
        [m](double zero, double* v) { v[0] = cosine_of_zero(zero * m); });
}

void pair_sines_cosines(std::span<const double> theta, std::size_t n, std::span<double> sines,
                        std::span<double> cosines) {
    check_table(theta, n, sines, "pair_sines_cosines");
    check_table(theta, n, cosines, "pair_sines_cosines");
    double* const tables[2] = {sines.data(), cosines.data()};
    fill_pairs(
        theta.data(), n, tables,
        // The joint call returns sin and cos bit for bit.
        [](double d, double* v) { ::sincos(d, &v[0], &v[1]); },
        [](std::size_t t, double v) { return t == 0 ? -v : v; },
        [](double zero, double* v) {
            v[0] = sine_of_zero(zero);
            v[1] = cosine_of_zero(zero);
        });
}

void pair_sines_row_dot(std::span<const double> theta, std::size_t n,
                        std::span<const double> weights, std::span<double> sines,
                        std::span<double> out) {
    // Past a few dozen rows the mirrored writes down a column of the table
    // leave the first-level cache: fill in tiles, then sum.
    if (n > direct_mirror_limit) {
        pair_sines(theta, n, sines);
        pair_row_dot(sines, weights, n, out);
        return;
    }
    check_table(theta, n, sines, "pair_sines_row_dot");
    std::size_t nn = n * n;
    if (out.size() != n || weights.size() != nn)
        panic("pair_sines_row_dot: buffer lengths do not match n");
    const double* th = theta.data();
    double* s = sines.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double ti = th[i];
        double* row = s + i * n;
        const double* w = weights.data() + i * n;
        // Row i's entries j < i were mirrored in by the rows before it.
        double acc = 0.0;
        for (std::size_t j = 0; j < i; ++j) acc += row[j] * w[j];
        row[i] = sine_of_zero(ti - ti);
        acc += row[i] * w[i];
        for (std::size_t j = i + 1; j < n; ++j) {
            const double v = std::sin(th[j] - ti);
            row[j] = v;
            s[j * n + i] = -v;
            acc += v * w[j];
        }
        out[i] = acc;
    }
}

void pair_row_dot(std::span<const double> table, std::span<const double> weights, std::size_t n,
                  std::span<double> out) {
    std::size_t nn;
    if (out.size() != n || !checked_mul(n, n, nn) || table.size() != nn || weights.size() != nn)
        panic("pair_row_dot: buffer lengths do not match n");
    const double* t = table.data();
    const double* w = weights.data();
    std::size_t i = 0;
    // Four rows side by side: each keeps its own accumulator and j order,
    // the interleaving only hides the add latency.
    for (; i + 4 <= n; i += 4) {
        const double* t0 = t + i * n;
        const double* w0 = w + i * n;
        double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            a0 += t0[j] * w0[j];
            a1 += t0[n + j] * w0[n + j];
            a2 += t0[2 * n + j] * w0[2 * n + j];
            a3 += t0[3 * n + j] * w0[3 * n + j];
        }
        out[i] = a0;
        out[i + 1] = a1;
        out[i + 2] = a2;
        out[i + 3] = a3;
    }
    for (; i < n; ++i) {
        double acc = 0.0;
        for (std::size_t j = 0; j < n; ++j) acc += t[i * n + j] * w[i * n + j];
        out[i] = acc;
    }
}

}  // namespace oqe::pair_kernel

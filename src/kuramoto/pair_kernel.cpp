// Pair tables of the Kuramoto couplings (contracts in the header).
#include "kuramoto/pair_kernel.hpp"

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

/// Visits every unordered pair i < j once with d = θ_j − θ_i, row i
/// ascending then j ascending, after setting the diagonal from θ_i − θ_i.
template <class Pair, class Diagonal>
void each_pair(const double* th, std::size_t n, Pair&& pair, Diagonal&& diagonal) {
    for (std::size_t i = 0; i < n; ++i) {
        const double ti = th[i];
        diagonal(i, ti - ti);
        for (std::size_t j = i + 1; j < n; ++j) pair(i, j, th[j] - ti);
    }
}

}  // namespace

std::vector<double> pair_table(std::size_t n) { return result_buffer<double>(n, n); }

void pair_sines(std::span<const double> theta, std::size_t n, std::span<double> sines) {
    check_table(theta, n, sines, "pair_sines");
    double* s = sines.data();
    each_pair(
        theta.data(), n,
        [&](std::size_t i, std::size_t j, double d) {
            const double v = std::sin(d);
            s[i * n + j] = v;
            s[j * n + i] = -v;
        },
        // sin(±0.0) is the argument itself and sin(NaN) is NaN.
        [&](std::size_t i, double zero) { s[i * n + i] = zero; });
}

void pair_cosines(std::span<const double> theta, std::size_t n, std::span<double> cosines) {
    check_table(theta, n, cosines, "pair_cosines");
    double* c = cosines.data();
    each_pair(
        theta.data(), n,
        [&](std::size_t i, std::size_t j, double d) {
            const double v = std::cos(d);
            c[i * n + j] = v;
            c[j * n + i] = v;
        },
        // cos(0.0) = 1.0; a NaN difference stays NaN.
        [&](std::size_t i, double zero) { c[i * n + i] = 1.0 + zero; });
}

void pair_sines_cosines(std::span<const double> theta, std::size_t n, std::span<double> sines,
                        std::span<double> cosines) {
    check_table(theta, n, sines, "pair_sines_cosines");
    check_table(theta, n, cosines, "pair_sines_cosines");
    double* s = sines.data();
    double* c = cosines.data();
    each_pair(
        theta.data(), n,
        [&](std::size_t i, std::size_t j, double d) {
            double sv, cv;
            // The joint call returns sin and cos bit for bit.
            ::sincos(d, &sv, &cv);
            s[i * n + j] = sv;
            s[j * n + i] = -sv;
            c[i * n + j] = cv;
            c[j * n + i] = cv;
        },
        [&](std::size_t i, double zero) {
            s[i * n + i] = zero;
            c[i * n + i] = 1.0 + zero;
        });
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

// Pauli expectations by index arithmetic; see pauli.hpp.
#include "quantum/pauli.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include "core/interleaved_sums.hpp"
#include "core/traversals.hpp"
#include "quantum/xy_blocks.hpp"

namespace oqe::pauli {

namespace {

using namespace xy_blocks;

// The state is walked in chunks small enough to stay in the first-level
// cache while every qubit's sums pass over them.
constexpr unsigned chunk_bits = 10;

/// The doubled terms of <X_q> and <Y_q> of the eight pairs (k + i, p + i):
/// t[i] for X, t[8 + i] for Y.
[[gnu::always_inline]] inline void pair_terms(const double* rk, const double* ik,
                                              const double* rp, const double* ip,
                                              double* t) noexcept {
    v8d a, b, c, d;
    load8(a, rk);
    load8(b, ik);
    load8(c, rp);
    load8(d, ip);
    v8d x = b * d + a * c;
    v8d y = a * d - c * b;
    x = x + x;
    y = y + y;
    __builtin_memcpy(t, &x, sizeof x);
    __builtin_memcpy(t + block, &y, sizeof y);
}

/// The same for the pairs j0 … j0+7 (j0 a multiple of 8) of a qubit q < 3,
/// whose indices form a fixed pattern inside the 16 entries from 2·j0.
template <unsigned q>
[[gnu::always_inline]] inline void low_qubit_terms(const double* re, const double* im,
                                                   std::size_t j0, double* t) noexcept {
    constexpr std::size_t bit = std::size_t{1} << q;
    const double* r = re + 2 * j0;
    const double* m = im + 2 * j0;
    double rk[block], ik[block], rp[block], ip[block];
    for (std::size_t i = 0; i < block; ++i) {
        const std::size_t k = bit_clear_index(i, q);
        rk[i] = r[k];
        ik[i] = m[k];
        rp[i] = r[k + bit];
        ip[i] = m[k + bit];
    }
    pair_terms(rk, ik, rp, ip, t);
}

/// The terms of the pairs j0 … j0+7 (j0 a multiple of 8) of qubit q.
[[gnu::always_inline]] inline void xy_block(const double* re, const double* im, unsigned q,
                                            std::size_t j0, double* t) noexcept {
    if (q == 0) return low_qubit_terms<0>(re, im, j0, t);
    if (q == 1) return low_qubit_terms<1>(re, im, j0, t);
    if (q == 2) return low_qubit_terms<2>(re, im, j0, t);
    // A whole block lies inside one run of clear bits.
    const std::size_t k = bit_clear_index(j0, q), p = k + (std::size_t{1} << q);
    pair_terms(re + k, im + k, re + p, im + p, t);
}

/// out[2q] = <X_q> and out[2q + 1] = <Y_q>, each summed from +0.0 over its
/// pairs in ascending k. Chunk by chunk, ascending: the qubits below the
/// chunk size pair inside the chunk, and a higher qubit whose bit is clear
/// throughout the chunk takes the whole chunk as the clear ends of its pairs.
/// Either way each sum meets its pairs in ascending k.
[[gnu::always_inline]] inline void xy_sums(const double* re, const double* im, std::size_t dim,
                                           unsigned n_osc, double* out) {
    for (std::size_t s = 0; s < 2 * std::size_t{n_osc}; ++s) out[s] = 0.0;
    if (dim / 2 < 2 * block) {
        // Too small to fill the blocks: the sums one after the other.
        for (unsigned q = 0; q < n_osc; ++q)
            for_each_bit_flip_pair(dim, q, [&](std::size_t k, std::size_t p) {
                double x = im[k] * im[p] + re[k] * re[p];
                double y = re[k] * im[p] - re[p] * im[k];
                out[2 * q] = out[2 * q] + (x + x);
                out[2 * q + 1] = out[2 * q + 1] + (y + y);
            });
        return;
    }
    const unsigned low = n_osc < chunk_bits ? n_osc : chunk_bits;
    const std::size_t chunk = std::size_t{1} << low;
    std::array<double, 128> high_sums;  // n_osc < 64: checked by the caller
    std::array<unsigned, 64> high;
    for (std::size_t c0 = 0; c0 < dim; c0 += chunk) {
        interleaved_block_sums<qubits_together, 2, block>(
            low, chunk / 2, out,
            [=](std::size_t q, std::size_t j0, double* t) __attribute__((always_inline)) {
                xy_block(re, im, static_cast<unsigned>(q), c0 / 2 + j0, t);
            });
        unsigned m = 0;
        for (unsigned q = low; q < n_osc; ++q)
            if ((c0 >> q & 1) == 0) {
                high[m] = q;
                high_sums[2 * m] = out[2 * q];
                high_sums[2 * m + 1] = out[2 * q + 1];
                ++m;
            }
        interleaved_block_sums<qubits_together, 2, block>(
            m, chunk, high_sums.data(),
            [&](std::size_t h, std::size_t k0, double* t) __attribute__((always_inline)) {
                const std::size_t k = c0 + k0, p = k + (std::size_t{1} << high[h]);
                pair_terms(re + k, im + k, re + p, im + p, t);
            });
        for (unsigned h = 0; h < m; ++h) {
            out[2 * high[h]] = high_sums[2 * h];
            out[2 * high[h] + 1] = high_sums[2 * h + 1];
        }
    }
}

}  // namespace

__attribute__((target_clones("avx512f", "avx2", "default"), flatten))
std::pair<std::vector<double>, std::vector<double>> all_xy_expectations(
    std::span<const double> re, std::span<const double> im, unsigned n_osc) {
    std::array<double, 128> sums;  // n_osc < 64: checked by the caller
    xy_sums(re.data(), im.data(), re.size(), n_osc, sums.data());
    std::vector<double> ex(n_osc), ey(n_osc);
    for (unsigned q = 0; q < n_osc; ++q) {
        ex[q] = sums[2 * q];
        ey[q] = sums[2 * q + 1];
    }
    return {std::move(ex), std::move(ey)};
}

double expectation_pauli_fast(std::span<const double> re, std::span<const double> im,
                              unsigned qubit, unsigned pauli) noexcept {
    // One sum: its chain of additions is the floor, and the products ahead
    // of it fill the time the chain leaves.
    double acc = 0.0;
    if (pauli == 0) {
        for_each_bit_flip_pair(re.size(), qubit, [&](std::size_t k, std::size_t p) {
            double t = re[k] * re[p] + im[k] * im[p];
            acc = acc + (t + t);
        });
    } else if (pauli == 1) {
        for_each_bit_flip_pair(re.size(), qubit, [&](std::size_t k, std::size_t p) {
            double t = re[k] * im[p] - im[k] * re[p];
            acc = acc + (t + t);
        });
    } else {
        // Runs of 2^qubit entries alternate between adding and subtracting,
        // so the chain meets no select.
        const std::size_t bit = std::size_t{1} << qubit;
        for (std::size_t base = 0; base < re.size(); base += bit << 1) {
            for (std::size_t k = base; k < base + bit; ++k) {
                double w = im[k] * im[k] + re[k] * re[k];
                acc = acc + w;
            }
            for (std::size_t k = base + bit; k < base + (bit << 1); ++k) {
                double w = im[k] * im[k] + re[k] * re[k];
                acc = acc - w;
            }
        }
    }
    return acc;
}

__attribute__((target_clones("avx512f", "avx2", "default"), flatten))
double state_order_param_sparse(std::span<const double> re, std::span<const double> im,
                                unsigned n_osc) noexcept {
    // The per-qubit sums are exactly <X_q> and <Y_q>; each joins the totals
    // once complete, q ascending.
    std::array<double, 128> sums;
    xy_sums(re.data(), im.data(), re.size(), n_osc, sums.data());
    return order_parameter_of_sums(sums.data(), n_osc);
}

}  // namespace oqe::pauli

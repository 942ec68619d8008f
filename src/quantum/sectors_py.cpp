// Symmetry sectors and XY correlations of an n-qubit statevector: the Z2
// parity filter over measured bitstrings, magnetisation labels of the basis
// states, the XY correlation matrix C_ij = <X_iX_j + Y_iY_j> and the
// order parameter R = |Σ_q (<X_q> + i<Y_q>)| / n.
//
// Basis index k: bit q (least significant first) is qubit q, a clear bit the
// +1 eigenstate of Z. Everything works by index arithmetic on basis indices
// (partner k XOR mask); no operator is built. Sums start at +0.0, visit k in
// ascending order, round each product on its own and form 2t as t + t.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "frame/binding.hpp"
#include "core/thread_pool.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"

namespace oqe::sectors {

namespace {

/// Parity of all 64 bits, folded by XOR: no popcount instruction needed,
/// and the loop over a piece vectorises.
inline unsigned parity64(std::uint64_t x) noexcept {
    x ^= x >> 32;
    x ^= x >> 16;
    x ^= x >> 8;
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return static_cast<unsigned>(x & 1);
}

}  // namespace

/// Entry i is 1 exactly when the parity of the 64 bits of bitstrings[i]
/// equals expected_parity (0 or 1). Runs on the pool.
std::vector<std::uint8_t> parity_filter_mask(std::span<const std::uint64_t> bitstrings,
                                             unsigned expected_parity) {
    // Cheap items: only pieces of many thousands are worth another thread.
    return thread_pool::parallel_map(
        bitstrings.size(),
        [data = bitstrings.data(), expected_parity](std::size_t i) -> std::uint8_t {
            return parity64(data[i]) == expected_parity;
        },
        1 << 16);
}

/// Entry k is n - 2·popcount(k), for k in [0, 2^n), n ≤ 30. Built for the
/// hardware popcount where the processor has one (chosen at load time).
__attribute__((target_clones("popcnt", "default")))
std::vector<std::int32_t> magnetisation_labels(unsigned n) {
    std::vector<std::int32_t> labels(std::size_t{1} << n);
    const auto top = static_cast<std::int32_t>(n);
    for (std::size_t k = 0; k < labels.size(); ++k)
        labels[k] = top - 2 * static_cast<std::int32_t>(std::popcount(k));
    return labels;
}

/// C_ij = Σ over the k whose bits i and j differ of 2·(re_k·re_p + im_k·im_p),
/// p = k XOR (2^i | 2^j); each pair {k, p} is reached from both ends.
double xy_pair_correlation(std::span<const double> re, std::span<const double> im, unsigned i,
                           unsigned j) noexcept {
    const std::size_t mask = (std::size_t{1} << i) | (std::size_t{1} << j);
    double c = 0.0;
    for (std::size_t k = 0; k < re.size(); ++k) {
        if ((((k >> i) ^ (k >> j)) & 1) == 0) continue;
        std::size_t p = k ^ mask;
        double t = im[k] * im[p] + re[k] * re[p];
        c = c + (t + t);
    }
    return c;
}

/// The n_osc × n_osc XY correlation matrix, row-major, zero diagonal; the
/// pairs i < j run on the pool, each as one sequential sum.
std::vector<double> correlation_matrix_xy(std::span<const double> re, std::span<const double> im,
                                          unsigned n_osc) {
    std::vector<std::pair<unsigned, unsigned>> pairs;
    pairs.reserve(std::size_t{n_osc} * (n_osc - 1) / 2);
    for (unsigned i = 0; i < n_osc; ++i)
        for (unsigned j = i + 1; j < n_osc; ++j) pairs.emplace_back(i, j);
    // A pair costs one pass over the state: hand pieces to other threads
    // only once a piece is worth about 2^16 amplitude visits.
    const std::size_t grain = std::max<std::size_t>(1, (std::size_t{1} << 16) >> n_osc);
    std::vector<double> c = thread_pool::parallel_map(
        pairs.size(),
        [&](std::size_t e) { return xy_pair_correlation(re, im, pairs[e].first, pairs[e].second); },
        grain);
    std::vector<double> matrix(std::size_t{n_osc} * n_osc, 0.0);
    for (std::size_t e = 0; e < pairs.size(); ++e) {
        auto [i, j] = pairs[e];
        matrix[std::size_t{i} * n_osc + j] = c[e];
        matrix[std::size_t{j} * n_osc + i] = c[e];
    }
    return matrix;
}

/// R from per-qubit sums: the X sum adds the undoubled term from both ends
/// of each pair, the Y sum the doubled term from the clear-bit end only.
double order_param_from_statevector(std::span<const double> re, std::span<const double> im,
                                    unsigned n) noexcept {
    double sx = 0.0, sy = 0.0;
    for (unsigned q = 0; q < n; ++q) {
        const std::size_t bit = std::size_t{1} << q;
        double px = 0.0, py = 0.0;
        for (std::size_t k = 0; k < re.size(); ++k) {
            std::size_t p = k ^ bit;
            px = px + (im[k] * im[p] + re[k] * re[p]);
            if ((k & bit) == 0) {
                double ty = re[k] * im[p] - re[p] * im[k];
                py = py + (ty + ty);
            }
        }
        sy = sy + py;
        sx = sx + px;
    }
    const double count = static_cast<double>(n);
    const double mx = sx / count;
    const double my = sy / count;
    return std::sqrt(my * my + mx * mx);
}

namespace {

/// This module's statevector check: count, then lengths, then finiteness.
void validate_statevector_pair(std::span<const double> re, std::span<const double> im,
                               std::uint64_t n) {
    if (n >= 64) fail("{}: 2^{} overflows usize on this platform", "psi_re", n);
    const std::uint64_t dim = std::uint64_t{1} << n;
    if (re.size() != dim) fail("{} length {} != 2^{} = {}", "psi_re", re.size(), n, dim);
    if (im.size() != re.size())
        fail("psi_im length {} != psi_re length {}", im.size(), re.size());
    validation::validate_finite(re, "psi_re");
    validation::validate_finite(im, "psi_im");
}

struct State {
    std::span<const double> re, im;
};

State checked_state(const ArrayF64& psi_re, const ArrayF64& psi_im, std::uint64_t n,
                    std::string_view count_name) {
    validation::validate_n(n, count_name);
    auto re = validation::validate_contiguous_slice(psi_re, "psi_re");
    auto im = validation::validate_contiguous_slice(psi_im, "psi_im");
    validate_statevector_pair(re, im, n);
    return {re, im};
}

NdArray<bool> py_parity_filter_mask(const ArrayU64& bitstrings, std::uint8_t expected_parity) {
    if (expected_parity > 1)
        fail("expected_parity must be 0 or 1, got {}", static_cast<unsigned>(expected_parity));
    std::span<const std::uint64_t> values;
    if (bitstrings.size() != 0) {
        int f = bitstrings.flags();
        if (!(f & NPY_ARRAY_ALIGNED) || !(f & (NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_F_CONTIGUOUS)) ||
            bitstrings.bytes() == nullptr)
            fail("{} must be a C-contiguous NumPy array", "bitstrings");
        values = {reinterpret_cast<const std::uint64_t*>(bitstrings.bytes()), bitstrings.size()};
    }
    return array1<bool>(parity_filter_mask(values, expected_parity));
}

NdArray<std::int32_t> py_magnetisation_labels(std::uint64_t n) {
    validation::validate_n(n, "n");
    if (n > 30) fail("n={} too large (max 30, would allocate 2^{0} entries)", n);
    return array1<std::int32_t>(magnetisation_labels(static_cast<unsigned>(n)));
}

NdArray<double> py_correlation_matrix_xy(const ArrayF64& psi_re, const ArrayF64& psi_im,
                                         std::uint64_t n_osc) {
    State s = checked_state(psi_re, psi_im, n_osc, "n_osc");
    auto n = static_cast<unsigned>(n_osc);
    return array2<double>(correlation_matrix_xy(s.re, s.im, n), n, n);
}

double py_order_param_from_statevector(const ArrayF64& psi_re, const ArrayF64& psi_im,
                                       std::uint64_t n) {
    State s = checked_state(psi_re, psi_im, n, "n");
    return order_param_from_statevector(s.re, s.im, static_cast<unsigned>(n));
}

}  // namespace

}  // namespace oqe::sectors

OQE_FUNCTION(magnetisation_labels, "(n)", oqe::sectors::py_magnetisation_labels,
             "Magnetisation labels: result[k] = M of basis state |k⟩.\n"
             "M = n − 2 × popcount(k). Uses hardware popcount instruction.");

OQE_FUNCTION(order_param_from_statevector, "(psi_re, psi_im, n)",
             oqe::sectors::py_order_param_from_statevector,
             "Order parameter R from complex statevector.\n"
             "R = (1/N)|Σ_i (⟨X_i⟩ + i⟨Y_i⟩)| computed via bitwise Pauli.\n"
             "\n"
             "Same logic as state_order_param_sparse but for complex statevectors\n"
             "used in tensor_jump MCWF trajectories.");

OQE_FUNCTION(correlation_matrix_xy, "(psi_re, psi_im, n_osc)",
             oqe::sectors::py_correlation_matrix_xy,
             "XY correlation matrix C[i,j] = ⟨XX_ij + YY_ij⟩ from statevector.\n"
             "Used by the Hebbian learning class of the host package.\n"
             "Parallelised over qubit pairs on the thread pool.");

OQE_FUNCTION(parity_filter_mask, "(bitstrings, expected_parity)",
             oqe::sectors::py_parity_filter_mask,
             "Z₂ parity filter for measurement counts (compound mitigation).\n"
             "\n"
             "Takes a flat array of bitstring values and returns a boolean mask\n"
             "indicating which bitstrings match the expected parity.");

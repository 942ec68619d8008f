// Single-qubit Pauli expectations of a pure n-qubit state given as real and
// imaginary parts, and the quantum order parameter
// R = |Σ_q (<X_q> + i<Y_q>)| / n built from them.
//
// Basis index k: bit q (least significant first) is qubit q, a clear bit the
// +1 eigenstate of Z. X and Y pair k (bit q clear) with p = k | 2^q and
// count the pair once, doubled; no operator is built and the state is not
// normalised. Sums start at +0.0 in ascending k, each product is rounded on
// its own and a doubled term 2t is formed as t + t.
#include <cmath>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "frame/binding.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"

namespace oqe::pauli {

namespace {

/// Calls f(k, p) for every k in [0, dim) with bit q clear, ascending, where
/// p = k | 2^q.
template <class F>
void for_each_partner(std::size_t dim, unsigned q, F&& f) {
    const std::size_t bit = std::size_t{1} << q;
    // Indices with bit q clear come in runs of 2^q starting at multiples of 2^(q+1).
    for (std::size_t base = 0; base < dim; base += 2 * bit)
        for (std::size_t k = base; k < base + bit; ++k) f(k, k + bit);  // k has bit q clear
}

struct XY {
    double x = 0.0, y = 0.0;
};

/// <X_q> and <Y_q> as their two running sums.
XY xy_expectation(std::span<const double> re, std::span<const double> im, unsigned q) noexcept {
    XY s;
    for_each_partner(re.size(), q, [&](std::size_t k, std::size_t p) {
        double tx = im[k] * im[p] + re[k] * re[p];
        double ty = re[k] * im[p] - re[p] * im[k];
        s.x = s.x + (tx + tx);
        s.y = s.y + (ty + ty);
    });
    return s;
}

}  // namespace

/// <X_q> and <Y_q> for q = 0 … n_osc-1, as two arrays.
std::pair<std::vector<double>, std::vector<double>> all_xy_expectations(
    std::span<const double> re, std::span<const double> im, unsigned n_osc) {
    std::vector<double> ex(n_osc), ey(n_osc);
    for (unsigned q = 0; q < n_osc; ++q) {
        XY s = xy_expectation(re, im, q);
        ex[q] = s.x;
        ey[q] = s.y;
    }
    return {std::move(ex), std::move(ey)};
}

/// <P_qubit> for pauli 0 = X, 1 = Y, 2 = Z (qubit < n and pauli ≤ 2 checked).
double expectation_pauli_fast(std::span<const double> re, std::span<const double> im,
                              unsigned qubit, unsigned pauli) noexcept {
    double acc = 0.0;
    if (pauli == 0) {
        for_each_partner(re.size(), qubit, [&](std::size_t k, std::size_t p) {
            double t = re[k] * re[p] + im[k] * im[p];
            acc = acc + (t + t);
        });
    } else if (pauli == 1) {
        for_each_partner(re.size(), qubit, [&](std::size_t k, std::size_t p) {
            double t = re[k] * im[p] - im[k] * re[p];
            acc = acc + (t + t);
        });
    } else {
        const std::size_t bit = std::size_t{1} << qubit;
        for (std::size_t k = 0; k < re.size(); ++k) {
            double w = im[k] * im[k] + re[k] * re[k];
            acc = (k & bit) == 0 ? acc + w : acc - w;
        }
    }
    return acc;
}

/// R = sqrt(my² + mx²) with mx, my the qubit means of <X_q>, <Y_q>; each
/// qubit's sums are completed before they join the totals.
double state_order_param_sparse(std::span<const double> re, std::span<const double> im,
                                unsigned n_osc) noexcept {
    double sx = 0.0, sy = 0.0;
    for (unsigned q = 0; q < n_osc; ++q) {
        // The per-qubit sums are exactly <X_q> and <Y_q>.
        XY s = xy_expectation(re, im, q);
        sy = sy + s.y;
        sx = sx + s.x;
    }
    const double count = static_cast<double>(n_osc);
    const double mx = sx / count;
    const double my = sy / count;
    return std::sqrt(my * my + mx * mx);
}

namespace {

/// This module's statevector check: lengths agree, n fits, length is 2^n,
/// then finiteness of each part.
void validate_statevector_parts(std::span<const double> re, std::span<const double> im,
                                std::uint64_t n) {
    if (im.size() != re.size())
        fail("psi_im length {} != psi_re length {}", im.size(), re.size());
    if (n >= 64) fail("n={} is too large for this platform's statevector length", n);
    const std::uint64_t dim = std::uint64_t{1} << n;
    if (re.size() != dim) fail("psi_re length {} != 2^{} = {}", re.size(), n, dim);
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
    validate_statevector_parts(re, im, n);
    return {re, im};
}

std::tuple<NdArray<double>, NdArray<double>> py_all_xy_expectations(const ArrayF64& psi_re,
                                                                    const ArrayF64& psi_im,
                                                                    std::uint64_t n_osc) {
    State s = checked_state(psi_re, psi_im, n_osc, "n_osc");
    auto [ex, ey] = all_xy_expectations(s.re, s.im, static_cast<unsigned>(n_osc));
    return {array1<double>(std::move(ex)), array1<double>(std::move(ey))};
}

double py_expectation_pauli_fast(const ArrayF64& psi_re, const ArrayF64& psi_im, std::uint64_t n,
                                 std::uint64_t qubit, std::uint64_t pauli) {
    State s = checked_state(psi_re, psi_im, n, "n");
    if (qubit >= n) fail("qubit {} exceeds n={}", qubit, n);
    if (pauli > 2) fail("pauli must be 0 (X), 1 (Y), or 2 (Z), got {}", pauli);
    return expectation_pauli_fast(s.re, s.im, static_cast<unsigned>(qubit),
                                  static_cast<unsigned>(pauli));
}

double py_state_order_param_sparse(const ArrayF64& psi_re, const ArrayF64& psi_im,
                                   std::uint64_t n_osc) {
    State s = checked_state(psi_re, psi_im, n_osc, "n_osc");
    return state_order_param_sparse(s.re, s.im, static_cast<unsigned>(n_osc));
}

}  // namespace

OQE_FUNCTION(state_order_param_sparse, "(psi_re, psi_im, n_osc)", py_state_order_param_sparse,
             "Compute quantum order parameter R from a complex statevector using\n"
             "sparse bitwise Pauli application.\n"
             "\n"
             "For each qubit q, computes ⟨ψ|X_q|ψ⟩ and ⟨ψ|Y_q|ψ⟩ via index\n"
             "bit-flips (ψ[k ⊕ (1<<q)]) instead of building dense 2^n Pauli matrices.\n"
             "O(n_osc × 2^n) time, O(2^n) memory.");

OQE_FUNCTION(expectation_pauli_fast, "(psi_re, psi_im, n, qubit, pauli)",
             py_expectation_pauli_fast,
             "Compute single-qubit Pauli expectation ⟨ψ|P_qubit|ψ⟩ using bitwise ops.\n"
             "\n"
             "pauli: 0=X, 1=Y, 2=Z");

OQE_FUNCTION(all_xy_expectations, "(psi_re, psi_im, n_osc)", py_all_xy_expectations,
             "Batch compute per-qubit X and Y expectations for all n qubits in one call.\n"
             "\n"
             "Returns (exp_x[n], exp_y[n]). Avoids 2n FFI roundtrips vs calling\n"
             "expectation_pauli_fast individually per qubit per Pauli.");

}  // namespace oqe::pauli

// Internal to the statevector kernels that sum <X_q> and <Y_q> of many
// qubits in one pass (pauli.cpp, sectors.cpp): terms are made a block of
// eight amplitudes at a time with vector arithmetic, then each is added to
// its own sum in order; the sums of eight qubits advance together.
#pragma once

#include <cmath>
#include <cstddef>

namespace oqe::xy_blocks {

inline constexpr std::size_t block = 8;
inline constexpr std::size_t qubits_together = 8;

using v8d = double __attribute__((vector_size(64)));

// An out-parameter rather than a vector return: only ever inlined, so no
// vector value crosses a call boundary.
[[gnu::always_inline]] inline void load8(v8d& v, const double* p) noexcept {
    __builtin_memcpy(&v, p, sizeof v);
}

/// R = sqrt(my² + mx²) from the per-qubit sums (sums[2q] the X part,
/// sums[2q + 1] the Y part): each joins its total once complete, q
/// ascending, from +0.0; then the means over n.
[[gnu::always_inline]] inline double order_parameter_of_sums(const double* sums, unsigned n) noexcept {
    double sx = 0.0, sy = 0.0;
    for (unsigned q = 0; q < n; ++q) {
        sy = sy + sums[2 * q + 1];
        sx = sx + sums[2 * q];
    }
    const double count = static_cast<double>(n);
    const double mx = sx / count;
    const double my = sy / count;
    return std::sqrt(my * my + mx * mx);
}

}  // namespace oqe::xy_blocks

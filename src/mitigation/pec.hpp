// Probabilistic error cancellation for a single-qubit depolarising channel
// of rate p, rho -> (1 - p) rho + p I/2: the quasi-probability coefficients of
// the inverse channel over the Pauli operations I, X, Y, Z, and seeded sign
// sampling of the mitigated <Z>.
//
// Sample s owns the generator seeded with seed + s (mod 2^64), so every
// result is independent of the parallel policy, the worker count and how
// the range is split.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/parallel.hpp"

namespace oqe::pec {

/// Largest admissible error rate.
inline constexpr double max_error_rate = 0.749;

/// [q_I, q_X, q_Y, q_Z] with d = 4 − 4p, q_I = 3p/d + 1 and q_X = q_Y = q_Z =
/// (−p)/d, negated before dividing so that p = +0 gives −0.0. p in
/// [0, max_error_rate] (checked by the caller).
std::array<double, 4> pec_coefficients(double p) noexcept;

/// The result of pec_sample_parallel.
struct PecSamples {
    double mitigated;
    double overhead;            // gamma^n_gates, gamma the 1-norm of the coefficients
    std::vector<double> signs;  // one ±1.0 per sample
};

/// n_samples samples of n_gates operations each, drawn from the
/// coefficients' distribution: sample s draws from the generator seeded
/// with seed + s, its sign is the product of the drawn operations' signs.
/// The signs come from groups of eight consecutive samples, split by the
/// policy; the estimates (overhead·sign)·base_exp_z are summed from +0.0 in
/// sample order on the calling thread and divided by n_samples.
/// p in [0, max_error_rate], n_gates, n_samples > 0 and n_samples doubles
/// allocatable (checked by the caller).
template <class Policy>
PecSamples pec_sample_parallel(Policy policy, double p, std::uint64_t n_gates,
                               std::uint64_t n_samples, double base_exp_z, std::uint64_t seed);

extern template PecSamples pec_sample_parallel(parallel::Sequential, double, std::uint64_t,
                                               std::uint64_t, double, std::uint64_t);
extern template PecSamples pec_sample_parallel(parallel::OnPool, double, std::uint64_t,
                                               std::uint64_t, double, std::uint64_t);

}  // namespace oqe::pec

// One explicit Euler substep of the classical phases of a co-simulation:
// pairwise Kuramoto coupling plus an external drive a_i·cos θ_i − b_i·sin θ_i.
#pragma once

#include <span>
#include <vector>

#include "core/strided.hpp"

namespace oqe::cosimulation {

/// θ'_i = (acc_i + d_i) · dt + θ_i from the input phases (synchronous), with
/// acc_i = ω_i + Σ_j K_ij · sin(θ_j − θ_i) in ascending j over the entries
/// K_ij that are not ±0.0 (NaN counts as non-zero; no sine for a zero
/// entry) and d_i = cos θ_i · a_i − sin θ_i · b_i from one sincos. k is
/// read in logical order through its strides; theta, omega, drive_a and
/// drive_b hold n values and k is n × n (a mismatch is an internal
/// failure).
std::vector<double> cosim_classical_substep(std::span<const double> theta,
                                            std::span<const double> omega,
                                            const Strided2<double>& k,
                                            std::span<const double> drive_a,
                                            std::span<const double> drive_b, double dt);

}  // namespace oqe::cosimulation

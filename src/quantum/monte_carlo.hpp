// Classical XY model on a weighted coupling graph, simulated with
// single-angle Metropolis updates: thermal averages of the total energy
// −Σ_{i<j} K_ij cos(θ_i − θ_j), the order parameter |Σ e^{iθ}| / n and the
// helicity modulus (<C> − β<S²>) / n.
//
// All randomness comes from one SeededGenerator, drawn in a fixed order:
// n draws for the initial angles, then per update one draw for the
// proposal and a second one only when the proposal does not lower the
// energy. Angles are never wrapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace oqe::monte_carlo {

struct Averages {
    double energy, order_parameter, helicity_modulus;
};

/// Runs n_thermalize unmeasured sweeps, then n_measure sweeps each followed
/// by a measurement, from angles drawn uniformly in [0, 2π). A sweep updates
/// i = 0 … n−1 in turn, each update seeing the angles already updated; a
/// measurement visits the pairs i < j in pair order. k is the n × n coupling
/// matrix, row-major, finite and non-negative; temperature > 0 and
/// n_measure > 0 (all checked by the caller). Couplings of magnitude up to
/// 1e-15 are skipped.
Averages mc_xy_simulate(std::span<const double> k, std::size_t n, double temperature,
                        std::uint64_t n_thermalize, std::uint64_t n_measure, std::uint64_t seed);

}  // namespace oqe::monte_carlo

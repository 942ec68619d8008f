// Pieces shared by the networked Kuramoto integrators: the coupling-force
// kernel F_i(θ) = Σ_j K_ij · sin(θ_j − θ_i) and the checks applied to
// phase-like vector arguments.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "frame/binding.hpp"

namespace oqe::kuramoto_common {

/// Overwrites out[i] with F_i(theta) = Σ_j sin(theta[j] − theta[i]) · k_flat[i·n + j]
/// for i = 0 … n − 1. Each sum starts at +0.0 and runs over every j in
/// ascending order, the diagonal included (K_ii · sin(0)); ω is not read,
/// callers add it afterwards. theta and out hold n values, k_flat the n²
/// couplings row-major; out must not alias theta. A length mismatch is an
/// internal failure.
void networked_force_into(std::span<const double> theta, std::span<const double> k_flat,
                          std::size_t n, std::span<double> out);

/// Scans in index order and stops at the first infinite or NaN value:
/// "{} must contain only finite values" (neither index nor value shown).
void validate_finite_slice(std::span<const double> values, std::string_view name);

/// A 1-D float64 argument read in place: contiguity first (the validation
/// module's message), then finiteness. Returns the elements.
std::span<const double> validate_phase_vector(const ArrayF64& array, std::string_view name);

}  // namespace oqe::kuramoto_common

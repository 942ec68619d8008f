// Integrated growth of the magneto-Rayleigh-Taylor instability over a
// sampled magnetic-field trace, in e-foldings, clipped to a maximum.
#pragma once

#include <span>

namespace oqe::frc {

struct MrtiParameters {
    double dt_s, wavenumber, atwood, areal_mass, density, max_growth;
};

/// 0.0 for fewer than two samples (nothing is checked then). Otherwise
/// refuses dt_s, areal_mass or density <= 0, then a NaN areal_mass,
/// density, wavenumber or atwood, then max_growth below 0 or NaN.
/// P = B²/2μ0, D by one-sided differences at the ends and central ones
/// inside, γ² = (D/σ)·(A·k) - (k²·B)·B/(ρ·2μ0); acc sums √γ² over γ² > 0
/// in index order from 0.0; the result is dt_s·acc clamped to
/// [0, max_growth] (NaN when dt_s is NaN).
double mrti_growth(std::span<const double> field, const MrtiParameters& p);

}  // namespace oqe::frc

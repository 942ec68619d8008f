// Normalised ODMR spectrum: a baseline of 1 with one Lorentzian dip per
// resonance centre.
#pragma once

#include <span>
#include <vector>

namespace oqe::sensing {

/// Refuses, in this order, fwhm not finite and > 0, and contrast not finite.
void check_line_shape(double fwhm, double contrast);

/// S(f) = 1 - Σ_c A / ((f - c)·(f - c) + h²), h² = (fwhm·0.5)², A = contrast·h²,
/// subtracting one centre at a time in the order of `centers`. Where h² is
/// not a normal number, each term is contrast / ((2·(f - c) / fwhm)² + 1).
std::vector<double> odmr_spectrum(std::span<const double> freqs, std::span<const double> centers,
                                  double fwhm, double contrast);

}  // namespace oqe::sensing

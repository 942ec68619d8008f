#include "domain/sensing.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"

namespace oqe::sensing {

void check_line_shape(double fwhm, double contrast) {
    if (!(fwhm > 0.0) || !validation::is_finite_bits(fwhm)) fail("fwhm must be finite and positive");
    if (!validation::is_finite_bits(contrast)) fail("contrast must be finite");
}

namespace {

/// out[i] = 1 minus each centre's dip(freqs[i] - c), one centre at a time in
/// the order of `centers`.
template <class Dip>
std::vector<double> subtract_dips(std::span<const double> freqs, std::span<const double> centers,
                                  Dip dip) {
    auto out = result_buffer<double>(freqs.size());
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        const double f = freqs[i];
        double s = 1.0;
        for (double c : centers) s = s - dip(f - c);
        out[i] = s;
    }
    return out;
}

}  // namespace

std::vector<double> odmr_spectrum(std::span<const double> freqs, std::span<const double> centers,
                                  double fwhm, double contrast) {
    const double half = fwhm * 0.5;
    const double h2 = half * half;
    const double a = contrast * h2;
    if (std::isnormal(h2)) return subtract_dips(freqs, centers, [&](double d) { return a / (d * d + h2); });
    // h² underflowed (tiny widths) or overflowed (huge ones): the same dip in
    // the scaled form contrast / (((f - c) / (fwhm / 2))² + 1).
    return subtract_dips(freqs, centers, [&](double d) {
        const double u = (d / fwhm) * 2.0;
        return contrast / (u * u + 1.0);
    });
}

}  // namespace oqe::sensing

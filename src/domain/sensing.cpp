#include "domain/sensing.hpp"

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"

namespace oqe::sensing {

void check_line_shape(double fwhm, double contrast) {
    if (!(fwhm > 0.0) || !validation::is_finite_bits(fwhm)) fail("fwhm must be finite and positive");
    if (!validation::is_finite_bits(contrast)) fail("contrast must be finite");
}

std::vector<double> odmr_spectrum(std::span<const double> freqs, std::span<const double> centers,
                                  double fwhm, double contrast) {
    const double half = fwhm * 0.5;
    const double h2 = half * half;
    const double a = contrast * h2;
    auto out = result_buffer<double>(freqs.size());
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        const double f = freqs[i];
        double s = 1.0;
        for (double c : centers) {
            const double d = f - c;
            s = s - a / (d * d + h2);
        }
        out[i] = s;
    }
    return out;
}

}  // namespace oqe::sensing

// Python binding of the ODMR spectrum (sensing.hpp).
#include "domain/sensing.hpp"
#include "frame/binding.hpp"

namespace oqe::sensing {

namespace {

NdArray<double> py_nv_odmr_spectrum(const ArrayF64& freqs, const ArrayF64& centers, double fwhm,
                                    double contrast) {
    // The line shape is checked before either array is read, so a bad fwhm or contrast is refused
    // even when freqs or centers is empty.
    check_line_shape(fwhm, contrast);
    auto f = freqs.contiguous();
    auto c = centers.contiguous();
    // The result has one value per entry of freqs, whatever the number of centres.
    return array1<double>(odmr_spectrum(f, c, fwhm, contrast));
}

}  // namespace

OQE_FUNCTION(nv_odmr_spectrum, "(freqs, centers, fwhm, contrast)", py_nv_odmr_spectrum,
             "Normalised ODMR spectrum (a Lorentzian dip per resonance centre).");

}  // namespace oqe::sensing

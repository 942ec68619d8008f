// Python binding of the MRTI growth (frc.hpp).
#include "domain/frc.hpp"
#include "frame/binding.hpp"

namespace oqe::frc {

namespace {

// An empty field returns 0.0 before the contiguity requirement or any parameter check. Otherwise
// the field is read in place, and the scalars are passed in MrtiParameters field order.
double py_frc_mrti_growth(const ArrayF64& field, double dt_s, double wavenumber, double atwood,
                          double areal_mass, double density, double max_growth) {
    if (field.size() == 0) return 0.0;
    return mrti_growth(field.contiguous(),
                       {dt_s, wavenumber, atwood, areal_mass, density, max_growth});
}

}  // namespace

OQE_FUNCTION(frc_mrti_growth, "(field, dt_s, wavenumber, atwood, areal_mass, density, max_growth)",
             py_frc_mrti_growth,
             "Integrated MRTI e-foldings over a field profile (clipped to `max_growth`).");

}  // namespace oqe::frc

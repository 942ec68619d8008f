/*
 * Turns a sampled field trace into integrated instability growth. The field becomes a magnetic
 * pressure, which is differentiated in time. Each sample's squared growth rate combines that drive
 * with a field-tension term, and the positive rates are summed as a rectangle integral. Parameters
 * are checked once up front, and the intermediate buffers are local to the call.
 */
#include "domain/frc.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"

namespace oqe::frc {

namespace {

// The divisor of the magnetic pressure B²/(2μ0), reused as ρ·2μ0 in the tension term.
constexpr double two_mu0 = 2.5132741228718346e-6;

// A NaN in these would make every γ² NaN and report a plausible 0.0.
void refuse_nan(const char* name, double v) {
    if (std::isnan(v)) fail("{} must not be NaN", name);
}

}  // namespace

double mrti_growth(std::span<const double> field, const MrtiParameters& p) {
    const std::size_t n = field.size();
    // A difference needs two samples, so shorter traces return before any parameter is checked.
    if (n < 2) return 0.0;
    // These comparisons are false for NaN, so a NaN areal_mass or density passes here and is
    // refused just below. A NaN dt_s passes both checks and yields the NaN result kept at the end.
    if (p.dt_s <= 0.0 || p.areal_mass <= 0.0 || p.density <= 0.0)
        fail("dt_s, areal_mass, density must be positive");
    refuse_nan("areal_mass", p.areal_mass);
    refuse_nan("density", p.density);
    refuse_nan("wavenumber", p.wavenumber);
    refuse_nan("atwood", p.atwood);
    if (!(p.max_growth >= 0.0)) fail("max_growth must be >= 0, got {}", p.max_growth);

    auto pressure = result_buffer<double>(n);
    for (std::size_t i = 0; i < n; ++i) pressure[i] = (field[i] * field[i]) / two_mu0;
    auto rate = result_buffer<double>(n);
    // Example: pressures [0, 2, 6] with dt_s 1 give rates 2 and 4 at the ends and (6 − 0)/2 = 3 in
    // the middle.
    rate[0] = (pressure[1] - pressure[0]) / p.dt_s;
    rate[n - 1] = (pressure[n - 1] - pressure[n - 2]) / p.dt_s;
    const double two_dt = p.dt_s + p.dt_s;
    for (std::size_t i = 1; i + 1 < n; ++i) rate[i] = (pressure[i + 1] - pressure[i - 1]) / two_dt;

    const double k2 = p.wavenumber * p.wavenumber;
    const double drive = p.atwood * p.wavenumber;
    const double stiffness = p.density * two_mu0;
    double acc = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double g2 = (rate[i] / p.areal_mass) * drive - ((k2 * field[i]) * field[i]) / stiffness;
        // A negative or NaN γ² adds nothing, since g2 > 0.0 is false for both.
        if (g2 > 0.0) acc = std::sqrt(g2) + acc;
    }
    const double x = p.dt_s * acc;
    // Kept out of the clamp because std::max(0.0, NaN) returns 0.0, which would hide the NaN.
    if (std::isnan(x)) return x;
    return std::min(p.max_growth, std::max(0.0, x));
}

}  // namespace oqe::frc

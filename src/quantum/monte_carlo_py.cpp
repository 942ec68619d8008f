// Python binding of the XY Monte Carlo simulation (monte_carlo.hpp).
#include <cstdint>
#include <tuple>

#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "quantum/monte_carlo.hpp"

namespace oqe::monte_carlo {

namespace {

std::tuple<double, double, double> py_mc_xy_simulate(const ArrayF64& k_flat_arr, std::uint64_t n,
                                                     double temperature,
                                                     std::uint64_t n_thermalize,
                                                     std::uint64_t n_measure, std::uint64_t seed) {
    validation::validate_n(n, "n");
    validation::validate_positive_finite("temperature", temperature);
    // This is the check that keeps n_measure non-zero, which mc_xy_simulate divides by.
    // n_thermalize is unchecked and may be 0.
    validation::validate_n(n_measure, "n_measure");
    auto k_flat = validation::validate_contiguous_slice(k_flat_arr, "k_flat");
    validation::validate_flat_square(k_flat.size(), n, "k_flat");
    validation::validate_finite(k_flat, "k_flat");
    // Scanned after the finiteness check, so NaN is already excluded. The first negative entry is
    // reported by its flat index. With n = 3, index 5 is row 1, column 2.
    for (std::size_t e = 0; e < k_flat.size(); ++e)
        if (k_flat[e] < 0.0) fail("k_flat[{}] must be non-negative, got {}", e, k_flat[e]);
    // The narrowing cast comes after validate_n has accepted n.
    Averages a = mc_xy_simulate(k_flat, static_cast<std::size_t>(n), temperature, n_thermalize,
                                n_measure, seed);
    // Order matches the docstring tuple: energy, order parameter, helicity modulus.
    return {a.energy, a.order_parameter, a.helicity_modulus};
}

}  // namespace

OQE_FUNCTION(mc_xy_simulate, "(k_flat, n, temperature, n_thermalize, n_measure, seed)",
             py_mc_xy_simulate,
             "Monte Carlo XY model simulation on arbitrary coupling graph.\n"
             "\n"
             "Returns (energy, order_parameter, helicity_modulus) averaged over n_measure sweeps.");

}  // namespace oqe::monte_carlo

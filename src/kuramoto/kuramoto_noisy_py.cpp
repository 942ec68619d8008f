// Python binding of the Euler–Maruyama Kuramoto trajectory.
#include <tuple>

#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "kuramoto/kuramoto_integrators.hpp"
#include "kuramoto/kuramoto_noisy.hpp"

namespace oqe::kuramoto_noisy {

namespace {

using kuramoto_integrators::check_frequencies_and_coupling;
using validation::validate_finite_vector;

std::tuple<NdArray<double>, NdArray<double>> py_kuramoto_noisy_trajectory(
    const ArrayF64& theta0, const ArrayF64& omega, const ArrayF64_2& coupling, double diffusion,
    double dt, const ArrayF64_2& noise) {
    auto th = validate_finite_vector(theta0, "theta0");
    auto om = validate_finite_vector(omega, "omega");
    const std::size_t n = th.size();
    check_frequencies_and_coupling(n, om.size(), coupling.dim(0), coupling.dim(1));
    // A NaN diffusion passes, because NaN < 0.0 is false, and it propagates into σ.
    if (diffusion < 0.0) fail("diffusion must be non-negative, got {}", diffusion);
    // A NaN dt passes this check, because NaN <= 0.0 is false.
    if (dt <= 0.0) fail("dt must be positive, got {}", dt);
    // Each noise row is one step's ξ vector, so its column count must equal the number of
    // oscillators.
    if (noise.dim(1) != n) fail("noise must have {} columns, got {}", n, noise.dim(1));
    // Zero rows are refused here, because the integrator treats n_steps = 0 as an internal
    // failure.
    if (noise.dim(0) == 0) fail("noise must have at least one row (n_steps), got {}", noise.dim(0));

    auto k = validation::read_rows(coupling);
    // The noise is read row-major into n_steps · n values; row t drives step t + 1.
    auto xi = validation::read_rows(noise);
    auto r = kuramoto_noisy_trajectory_inner(th, om, k.all(), diffusion, dt, n, xi.all(),
                                             noise.dim(0));
    // Only the order-parameter series (one value per step) and the final phases (n values) are
    // returned.
    return {array1<double>(std::move(r.order_parameter)), array1<double>(std::move(r.phases))};
}

}  // namespace

OQE_FUNCTION(kuramoto_noisy_trajectory, "(theta0, omega, coupling, diffusion, dt, noise)",
             py_kuramoto_noisy_trajectory,
             "Stochastic (noisy) Euler–Maruyama forward trajectory of the networked Kuramoto flow (binding).");

}  // namespace oqe::kuramoto_noisy

// Euler–Maruyama trajectory of the networked Kuramoto flow (contract in the
// header).
#include "kuramoto/kuramoto_noisy.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "kuramoto/kuramoto_common.hpp"
#include "kuramoto/kuramoto_observables.hpp"
#include "kuramoto/pair_kernel.hpp"

namespace oqe::kuramoto_noisy {

NoisyResult kuramoto_noisy_trajectory_inner(std::span<const double> theta0,
                                            std::span<const double> omega,
                                            std::span<const double> k_flat, double diffusion,
                                            double dt, std::size_t n,
                                            std::span<const double> noise, std::uint64_t n_steps) {
    std::size_t nn, cells;
    // checked_mul guards n · n and n_steps · n against overflow before the lengths are compared;
    // n_steps = 0 counts as an internal failure because the binding refuses it first.
    if (n_steps == 0 || theta0.size() != n || omega.size() != n || !checked_mul(n, n, nn) ||
        k_flat.size() != nn || !checked_mul(n_steps, n, cells) || noise.size() != cells)
        panic("kuramoto_noisy_trajectory_inner: buffer lengths do not match n");
    // The phases start as a copy of theta0 and are advanced in place, so what is left after the
    // loop is the final state.
    NoisyResult out{result_buffer<double>(n_steps), {theta0.begin(), theta0.end()}};
    // Example: D = 0.5 and dt = 0.01 give σ = √(1.0 · 0.01) = 0.1.
    const double sigma = std::sqrt((diffusion + diffusion) * dt);
    std::vector<double> force(n);
    std::vector<double> sines = pair_kernel::pair_table(n);
    std::vector<double>& theta = out.phases;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        // The whole force vector is computed from the state before the step, so the in-place
        // update below never mixes old and new phases.
        kuramoto_common::networked_force_into(theta, k_flat, n, force, sines);
        const double* xi = noise.data() + t * n;
        for (std::size_t i = 0; i < n; ++i)
            theta[i] = xi[i] * sigma + ((omega[i] + force[i]) * dt + theta[i]);
        // The entry for step t is measured after the update, so it refers to time (t + 1) · dt,
        // not to the initial state.
        out.order_parameter[t] = kuramoto_observables::order_parameter(theta);
    }
    return out;
}

}  // namespace oqe::kuramoto_noisy

// Inertial RK4 trajectory of the networked Kuramoto flow (contracts in the
// header).
#include "kuramoto/kuramoto_inertial.hpp"

#include <vector>

#include "core/errors.hpp"
#include "kuramoto/kuramoto_common.hpp"
#include "kuramoto/pair_kernel.hpp"

namespace oqe::kuramoto_inertial {

void validate_inertial_arguments(std::size_t n, std::size_t n_velocities, std::size_t n_omega,
                                 std::size_t coupling_rows, std::size_t coupling_cols,
                                 double mass, double damping, double dt, std::int64_t n_steps) {
    // The vectors were already checked for finiteness by the caller; the remaining checks are on
    // lengths, shapes and scalars.
    kuramoto_integrators::check_vector_length("velocities", n, n_velocities);
    kuramoto_integrators::check_frequencies_and_coupling(n, n_omega, coupling_rows, coupling_cols);
    if (mass <= 0.0) fail("mass must be positive, got {}", mass);
    if (damping < 0.0) fail("damping must be non-negative, got {}", damping);
    if (dt <= 0.0) fail("dt must be positive, got {}", dt);
    if (n_steps <= 0) fail("n_steps must be positive, got {}", n_steps);
}

void inertial_field_into(std::span<const double> s, std::span<const double> omega,
                         std::span<const double> k_flat, double mass, double damping,
                         std::size_t n, std::span<double> force, std::span<double> sines,
                         std::span<double> out) {
    // s packs the n phases followed by the n velocities, and force receives one value per
    // oscillator, so all sizes must follow n.
    if (s.size() != 2 * n || out.size() != 2 * n || omega.size() != n || force.size() != n)
        panic("inertial_field_into: buffer lengths do not match n");
    // Only the phase half goes into the coupling force; the velocities enter only through the
    // damping term below.
    kuramoto_common::networked_force_into(s.first(n), k_flat, n, force, sines);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = s[n + i];
        out[i] = v;
        // Example: ω = 1, force = 0.5, v = 2, γ = 0.25, m = 2 give ((1 + 0.5) − 0.5) / 2 = 0.5.
        out[n + i] = ((omega[i] + force[i]) - v * damping) / mass;
    }
}

kuramoto_integrators::InertialTrajectory kuramoto_inertial_trajectory_inner(
    std::span<const double> theta0, std::span<const double> velocities,
    std::span<const double> omega, double mass, double damping, double dt,
    std::span<const double> k_flat, std::size_t n, std::uint64_t n_steps) {
    if (theta0.size() != n || omega.size() != n)
        panic("kuramoto_inertial_trajectory_inner: buffer lengths do not match n");
    // Half-step and sixth-step factors are computed once for the whole run; for example, dt = 0.6
    // gives h2 = 0.3 and h6 = 0.1.
    const double h2 = 0.5 * dt;
    const double h6 = dt / 6.0;
    const std::size_t w = 2 * n;
    // The stage buffers, force and the pair table are allocated once and reused by every step and
    // all four field evaluations.
    std::vector<double> y(w), k1(w), k2(w), k3(w), k4(w), force(n);
    std::vector<double> sines = pair_kernel::pair_table(n);
    auto field = [&](std::span<const double> x, std::vector<double>& k) {
        inertial_field_into(x, omega, k_flat, mass, damping, n, force, sines, k);
    };
    return kuramoto_integrators::drive_inertial(
        theta0, velocities, dt, n_steps, [&](std::span<double> s) {
            field(s, k1);
            for (std::size_t i = 0; i < w; ++i) y[i] = k1[i] * h2 + s[i];
            field(y, k2);
            for (std::size_t i = 0; i < w; ++i) y[i] = k2[i] * h2 + s[i];
            field(y, k3);
            for (std::size_t i = 0; i < w; ++i) y[i] = k3[i] * dt + s[i];
            field(y, k4);
            for (std::size_t i = 0; i < w; ++i)
                s[i] = ((((k2[i] + k2[i]) + k1[i]) + (k3[i] + k3[i])) + k4[i]) * h6 + s[i];
        });
}

}  // namespace oqe::kuramoto_inertial

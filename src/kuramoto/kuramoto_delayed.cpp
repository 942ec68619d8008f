// Delayed-coupling RK4 trajectory of the networked Kuramoto flow (contract
// in the header).
#include "kuramoto/kuramoto_delayed.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "kuramoto/kuramoto_common.hpp"

namespace oqe::kuramoto_delayed {

namespace {

/// The delayed state at the fractional row position p ≥ 0: row ⌊p⌋ itself
/// when p is whole, else row_{k+1} · frac + row_k · (1 − frac), both
/// products formed before the sum. row(r) yields the start of row r.
template <class Row>
void lagged_into(Row&& row, std::size_t n, double position, double* out) {
    const double floor_p = std::floor(position);
    const auto k = static_cast<std::size_t>(floor_p < 0.0 ? 0.0 : floor_p);
    const double frac = position - static_cast<double>(k);
    const double* lo = row(k);
    if (frac == 0.0) {
        std::copy(lo, lo + n, out);
        return;
    }
    const double* hi = row(k + 1);
    const double rest = 1.0 - frac;
    for (std::size_t j = 0; j < n; ++j) out[j] = hi[j] * frac + lo[j] * rest;
}

}  // namespace

void networked_delayed_force_into(std::span<const double> x, std::span<const double> z,
                                  std::span<const double> k_flat, std::size_t n,
                                  std::span<double> out) {
    std::size_t nn;
    if (x.size() != n || z.size() != n || out.size() != n || !checked_mul(n, n, nn) ||
        k_flat.size() != nn)
        panic("networked_delayed_force_into: buffer lengths do not match n");
    for (std::size_t i = 0; i < n; ++i) {
        const double xi = x[i];
        const double* k = k_flat.data() + i * n;
        double acc = 0.0;
        for (std::size_t j = 0; j < n; ++j) acc = acc + std::sin(z[j] - xi) * k[j];
        out[i] = acc;
    }
}

kuramoto_integrators::TimedTrajectory kuramoto_delayed_trajectory_inner(
    std::span<const double> history, std::size_t n, std::span<const double> omega,
    std::span<const double> k_flat, double dt, std::size_t d, std::uint64_t n_steps) {
    std::size_t nn, rows, cells;
    if (d == 0 || n_steps == 0 || omega.size() != n || !checked_mul(n, n, nn) ||
        k_flat.size() != nn || !checked_add(d, 1, rows) || !checked_mul(rows, n, cells) ||
        history.size() != cells)
        panic("kuramoto_delayed_trajectory_inner: buffer lengths do not match n");
    const double h2 = 0.5 * dt;
    const double h6 = dt / 6.0;
    std::vector<double> z(n), y(n), k1(n), k2(n), k3(n), k4(n);

    // History rows 0 … d are the caller's; row d + l is trajectory row l, so
    // the rows the integrator adds are read back from the trajectory itself.
    const double* traj = nullptr;
    auto row = [&](std::size_t r) {
        return r <= d ? history.data() + r * n : traj + (r - d) * n;
    };
    auto stage = [&](const double* x, std::vector<double>& k) {
        networked_delayed_force_into({x, n}, z, k_flat, n, k);
        for (std::size_t i = 0; i < n; ++i) k[i] = omega[i] + k[i];
    };

    auto times = kuramoto_integrators::step_times(n_steps, dt);
    std::uint64_t l = 0;
    auto phases = kuramoto_common::drive_trajectory(
        history.subspan(d * n, n), n_steps, [&](std::span<const double> prev, std::span<double> next) {
            const double* th = prev.data();
            traj = th - l * n;
            const double p = static_cast<double>(l);
            lagged_into(row, n, p, z.data());
            stage(th, k1);
            for (std::size_t i = 0; i < n; ++i) y[i] = k1[i] * h2 + th[i];
            lagged_into(row, n, p + 0.5, z.data());
            stage(y.data(), k2);
            for (std::size_t i = 0; i < n; ++i) y[i] = k2[i] * h2 + th[i];
            lagged_into(row, n, p + 0.5, z.data());
            stage(y.data(), k3);
            for (std::size_t i = 0; i < n; ++i) y[i] = k3[i] * dt + th[i];
            lagged_into(row, n, p + 1.0, z.data());
            stage(y.data(), k4);
            for (std::size_t i = 0; i < n; ++i)
                next[i] = ((((k2[i] + k2[i]) + k1[i]) + (k3[i] + k3[i])) + k4[i]) * h6 + th[i];
            ++l;
        });
    return {std::move(times), std::move(phases)};
}

}  // namespace oqe::kuramoto_delayed

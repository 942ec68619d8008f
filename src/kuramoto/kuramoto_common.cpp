// The networked coupling force and the trajectory sizes shared by the
// Kuramoto integrators.
#include "kuramoto/kuramoto_common.hpp"

#include <cmath>
#include <cstdint>
#include <new>

#include "core/errors.hpp"
#include "core/sizes.hpp"

namespace oqe::kuramoto_common {

void networked_force_into(std::span<const double> theta, std::span<const double> k_flat,
                          std::size_t n, std::span<double> out) {
    std::size_t nn;
    if (theta.size() != n || out.size() != n || !checked_mul(n, n, nn) || k_flat.size() != nn)
        panic("networked_force_into: buffer lengths do not match n");
    const double* th = theta.data();
    double* f = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double ti = th[i];
        const double* k = k_flat.data() + i * n;
        // One accumulator in ascending j: the rounding of F is part of the
        // integrators' results.
        double acc = 0.0;
        for (std::size_t j = 0; j < n; ++j) acc += std::sin(th[j] - ti) * k[j];
        f[i] = acc;
    }
}

std::size_t trajectory_elements(std::uint64_t n_steps, std::size_t width) {
    std::size_t rows;
    if (!checked_add(n_steps, 1, rows)) throw std::bad_alloc();
    // A (rows, 0) result still has a NumPy byte size of rows · 8.
    const std::size_t extent = result_count(sizeof(double), rows, std::max<std::size_t>(width, 1));
    return width == 0 ? 0 : extent;
}

}  // namespace oqe::kuramoto_common

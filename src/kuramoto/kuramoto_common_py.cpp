// The networked coupling force and the vector checks shared by the
// Kuramoto integrators.
#include "kuramoto/kuramoto_common.hpp"
#include "core/sizes.hpp"

#include <cmath>

#include "core/validation.hpp"
#include "frame/array_checks.hpp"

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

void validate_finite_slice(std::span<const double> values, std::string_view name) {
    for (double v : values)
        if (!validation::is_finite_bits(v)) fail("{} must contain only finite values", name);
}

std::span<const double> validate_phase_vector(const ArrayF64& array, std::string_view name) {
    auto view = validation::validate_contiguous_slice(array, name);
    validate_finite_slice(view, name);
    return view;
}

}  // namespace oqe::kuramoto_common

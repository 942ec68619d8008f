// The networked coupling force and the trajectory sizes shared by the
// Kuramoto integrators.
#include "kuramoto/kuramoto_common.hpp"

#include <cstdint>
#include <new>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "kuramoto/pair_kernel.hpp"

namespace oqe::kuramoto_common {

void networked_force_into(std::span<const double> theta, std::span<const double> k_flat,
                          std::size_t n, std::span<double> out, std::span<double> sines) {
    // One accumulator per row in ascending j: the rounding of F is part of
    // the integrators' results.
    pair_kernel::pair_sines_row_dot(theta, n, k_flat, sines, out);
}

std::size_t trajectory_elements(std::uint64_t n_steps, std::size_t width) {
    std::size_t rows;
    if (!checked_add(n_steps, 1, rows)) throw std::bad_alloc();
    // A (rows, 0) result still has a NumPy byte size of rows · 8.
    const std::size_t extent = result_count(sizeof(double), rows, std::max<std::size_t>(width, 1));
    return width == 0 ? 0 : extent;
}

}  // namespace oqe::kuramoto_common

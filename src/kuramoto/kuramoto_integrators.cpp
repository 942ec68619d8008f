// Shape checks and time stamps shared by the Kuramoto integrators.
#include "kuramoto/kuramoto_integrators.hpp"

#include "core/errors.hpp"
#include "kuramoto/kuramoto_common.hpp"

namespace oqe::kuramoto_integrators {

void check_vector_length(std::string_view name, std::size_t n, std::size_t length) {
    // Formats the expected and the actual length into the error.
    if (length != n) fail("{} must have shape ({},), got ({},)", name, n, length);
}

void check_frequencies_and_coupling(std::size_t n, std::size_t n_omega, std::size_t rows,
                                    std::size_t cols) {
    check_vector_length("omega", n, n_omega);
    check_coupling_shape(rows, cols, n);
}

void check_coupling_shape(std::size_t rows, std::size_t cols, std::size_t n) {
    // The coupling must be square with both dimensions equal to n.
    if (rows != n || cols != n)
        fail("coupling must have shape ({}, {0}), got {}", n, format("[{}, {}]", rows, cols));
}

std::vector<double> step_times(std::uint64_t n_steps, double dt) {
    // The buffer holds n_steps + 1 entries, one for each row of the trajectory.
    std::vector<double> times(kuramoto_common::trajectory_elements(n_steps, 1));
    // Each stamp is a single product, not a running sum, so rounding does not build up over many
    // steps.
    for (std::size_t k = 0; k < times.size(); ++k) times[k] = static_cast<double>(k) * dt;
    return times;
}

}  // namespace oqe::kuramoto_integrators

// Pieces shared by the networked Kuramoto integrators: the coupling-force
// kernel F_i(θ) = Σ_j K_ij · sin(θ_j − θ_i) and the driver that owns a
// trajectory's rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace oqe::kuramoto_common {

/// Overwrites out[i] with F_i(theta) = Σ_j sin(theta[j] − theta[i]) · k_flat[i·n + j]
/// for i = 0 … n − 1. Each sum starts at +0.0 and runs over every j in
/// ascending order, the diagonal included (K_ii · sin(0)); ω is not read,
/// callers add it afterwards. The sines come from one call per unordered
/// pair (pair_kernel::pair_sines) into `sines`, the caller's n² scratch,
/// which holds theta's sine table afterwards. theta and out hold n values,
/// k_flat the n² couplings row-major; out must not alias theta. A length
/// mismatch is an internal failure.
void networked_force_into(std::span<const double> theta, std::span<const double> k_flat,
                          std::size_t n, std::span<double> out, std::span<double> sines);

/// Element count of an (n_steps + 1) × width float64 trajectory, 0 when
/// width is 0. Refuses with std::bad_alloc (MemoryError) a row count, an
/// element count or a byte size that does not fit, the byte size being the
/// one NumPy computes for that shape (zero dimensions left out) and must
/// fit in ptrdiff_t.
std::size_t trajectory_elements(std::uint64_t n_steps, std::size_t width);

/// The (n_steps + 1) × initial.size() trajectory, row-major: row 0 is a copy
/// of `initial`, then step(previous, next) writes rows 1 … n_steps in
/// ascending order, each from the row before it (both spans hold one row;
/// `next` starts zeroed). The size is checked by trajectory_elements before
/// anything is allocated; an empty row takes no steps, so a trajectory of
/// width 0 costs nothing however many steps it has.
template <class Step>
std::vector<double> drive_trajectory(std::span<const double> initial, std::uint64_t n_steps,
                                     Step&& step) {
    const std::size_t width = initial.size();
    std::vector<double> traj(trajectory_elements(n_steps, width), 0.0);
    if (width == 0) return traj;
    std::copy(initial.begin(), initial.end(), traj.begin());
    double* row = traj.data();
    for (std::uint64_t s = 0; s < n_steps; ++s, row += width)
        step(std::span<const double>(row, width), std::span<double>(row + width, width));
    return traj;
}

}  // namespace oqe::kuramoto_common

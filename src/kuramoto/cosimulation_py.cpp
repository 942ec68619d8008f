// Python binding of the classical co-simulation substep: dt, the layouts of
// the four vectors, their lengths, the coupling's shape, then finiteness.
// The coupling is read through its strides and never tested for
// finiteness.
#include <span>
#include <string_view>

#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "kuramoto/cosimulation.hpp"

namespace oqe::cosimulation {

namespace {

using validation::validate_contiguous_slice;

// dt is checked before any array is touched. All four vectors are then required to be contiguous
// before their lengths are compared.
NdArray<double> py_cosim_classical_substep(const ArrayF64& theta, const ArrayF64& omega,
                                           const ArrayF64_2& k_classical, const ArrayF64& drive_a,
                                           const ArrayF64& drive_b, double dt) {
    validation::validate_positive_finite("dt", dt);
    auto th = validate_contiguous_slice(theta, "theta");
    auto om = validate_contiguous_slice(omega, "omega");
    auto a = validate_contiguous_slice(drive_a, "drive_a");
    auto b = validate_contiguous_slice(drive_b, "drive_b");
    const std::size_t n = th.size();
    // Every length is compared against theta's, and one message covers all three vectors, so it
    // does not say which one differs.
    if (a.size() != n || om.size() != n || b.size() != n)
        fail("theta, omega, drive_a, drive_b must share the same length");
    // The shape is checked before finiteness, so a wrong-shaped coupling is reported even when a
    // vector also holds a NaN.
    if (k_classical.dim(0) != n || k_classical.dim(1) != n)
        fail("k_classical must be an n x n matrix matching theta");
    // The table fixes the order of the finiteness checks as theta, omega, drive_a, drive_b. Only
    // the first vector that is not finite is named, and all_finite gives no index.
    const std::pair<std::span<const double>, std::string_view> vectors[] = {
        {th, "theta"}, {om, "omega"}, {a, "drive_a"}, {b, "drive_b"}};
    for (const auto& [v, name] : vectors)
        if (!validation::all_finite(v)) fail("{} must be finite", name);
    // After the checks above, the kernel's length panic cannot fire from this path.
    return array1<double>(cosim_classical_substep(th, om, k_classical.strided(), a, b, dt));
}

}  // namespace

OQE_FUNCTION(cosim_classical_substep, "(theta, omega, k_classical, drive_a, drive_b, dt)",
             py_cosim_classical_substep,
             "Advance the classical phases by one Euler step `dt`.\n"
             "\n"
             "Inputs are NumPy buffers (no per-call list marshalling): `theta`, `omega`,\n"
             "`drive_a`, `drive_b` are length `n`; `k_classical` is the `n x n` coupling.");

}  // namespace oqe::cosimulation

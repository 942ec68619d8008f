// The classical co-simulation substep (contract in the header).
#include "kuramoto/cosimulation.hpp"

#include <cmath>

#include "core/errors.hpp"

namespace oqe::cosimulation {

// Every output reads the input theta only. The results go to a separate buffer, so one
// oscillator's update never feeds another's within the step.
std::vector<double> cosim_classical_substep(std::span<const double> theta,
                                            std::span<const double> omega,
                                            const Strided2<double>& k,
                                            std::span<const double> drive_a,
                                            std::span<const double> drive_b, double dt) {
    const std::size_t n = theta.size();
    // The binding checks these lengths first, so a mismatch here means a caller inside the module
    // broke the contract.
    if (omega.size() != n || drive_a.size() != n || drive_b.size() != n || k.rows != n ||
        k.cols != n)
        panic("cosim_classical_substep: buffer lengths do not match n");
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double ti = theta[i];
        double acc = omega[i];
        // Zero couplings cost no sine: sparse networks are cheap.
        for (std::size_t j = 0; j < n; ++j) {
            const double kij = k(i, j);
            // The test is false for +0.0 and −0.0 alone: a NaN coupling still adds its term.
            if (kij != 0.0) acc = acc + kij * std::sin(theta[j] - ti);
        }
        double sn, cs;
        ::sincos(ti, &sn, &cs);
        const double drive = cs * drive_a[i] - sn * drive_b[i];
        // Grouped as (acc + drive) · dt + θ_i. For example, acc 1.0, drive 0.5 and dt 0.1 move θ_i
        // by 0.15.
        out[i] = (acc + drive) * dt + ti;
    }
    return out;
}

}  // namespace oqe::cosimulation

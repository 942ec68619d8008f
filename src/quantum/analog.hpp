// Compilation of a Kuramoto coupling matrix for analog quantum backends:
// one term per coupled pair for a platform, or a split of the couplings
// between an analog block chosen by magnitude and a digital residual. Only
// the strict upper triangle of K is read (pairs i < j in pair order), each
// element once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace oqe::analog {

/// Platform codes of analog_coupling_terms.
enum class Platform : std::uint64_t { neutral_atoms = 0, circuit_qed = 1, cv_modes = 2 };

/// The terms of the kept pairs, parallel arrays in pair order.
struct Terms {
    std::vector<std::int64_t> rows, cols;
    std::vector<double> strengths, phases, radii;
};

/// For each pair i < j of the n × n row-major k_flat: w = K_ij·scale,
/// strength = |w|, kept when strength > zero_threshold (strictly), with phase
/// π when w < 0 and 0.0 otherwise, and radius pow(c6 / strength, 1/6) on
/// neutral atoms, 0.0 on the other platforms.
Terms analog_coupling_terms(std::span<const double> k_flat, std::size_t n, Platform platform,
                            double scale, double c6, double zero_threshold);

/// The hybrid split: analog and digital hold n² values each (+0.0 on entry)
/// and receive the signed K_ij at (i, j) and (j, i) of every listed pair
/// (|K_ij| > zero_threshold); rows, cols and flags list those pairs in pair
/// order, flag 1 for the analog block. The analog block takes the first
/// `budget` candidates (listed and |K_ij| >= analog_threshold) ranked by
/// descending magnitude, ties by (i, j).
struct Partition {
    std::vector<std::int64_t> rows, cols, flags;
};
Partition hybrid_coupling_partition(std::span<const double> k_flat, std::size_t n,
                                    std::uint64_t budget, double analog_threshold,
                                    double zero_threshold, std::span<double> analog,
                                    std::span<double> digital);

}  // namespace oqe::analog

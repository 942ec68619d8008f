// Analog coupling compilation; see analog.hpp.
#include "quantum/analog.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/errors.hpp"
#include "core/traversals.hpp"

namespace oqe::analog {

// Each pair i < j of the n × n row-major k_flat is visited once through for_each_pair, and the
// five output arrays grow together, so index m of each describes the same kept pair.
Terms analog_coupling_terms(std::span<const double> k_flat, std::size_t n, Platform platform,
                            double scale, double c6, double zero_threshold) {
    // The radius is pow(c6 / strength, sixth); for example c6 = 64 and strength = 1 give a radius
    // of 2.
    constexpr double sixth = 1.0 / 6.0;  // the double nearest 1/6
    Terms t;
    for_each_pair(n, [&](std::size_t i, std::size_t j) {
        const double w = k_flat[i * n + j] * scale;
        const double strength = std::fabs(w);
        // The negated test drops strengths equal to the threshold as well as NaN; with
        // zero_threshold 0.0 a coupling of exactly 0.0 or −0.0 is dropped.
        if (!(strength > zero_threshold)) return;
        t.rows.push_back(static_cast<std::int64_t>(i));
        t.cols.push_back(static_cast<std::int64_t>(j));
        t.strengths.push_back(strength);
        // Only the sign of w reaches the phase, since strength already holds |w|; w = −0.5 gives
        // strength 0.5 and phase π.
        t.phases.push_back(w < 0.0 ? std::numbers::pi : 0.0);
        // On the other platforms the radius is a 0.0 placeholder, so every array keeps one entry
        // per kept pair.
        t.radii.push_back(platform == Platform::neutral_atoms ? std::pow(c6 / strength, sixth)
                                                              : 0.0);
    });
    return t;
}

// The partition works in two passes: one over the upper triangle lists pairs and candidates, then
// a second over the listed pairs writes both matrices and the pair lists.
Partition hybrid_coupling_partition(std::span<const double> k_flat, std::size_t n,
                                    std::uint64_t budget, double analog_threshold,
                                    double zero_threshold, std::span<double> analog,
                                    std::span<double> digital) {
    // The binding sizes all three buffers from k_flat, so a mismatch here is an internal failure
    // rather than a user error.
    if (k_flat.size() != n * n || analog.size() != n * n || digital.size() != n * n)
        panic("partition buffers do not match the coupling matrix");
    struct Listed {
        std::size_t i, j;
        double k;
    };
    struct Candidate {
        double magnitude;
        std::size_t listed;  // position in pair order among the listed pairs
    };
    // One read of the upper triangle lists the pairs and their candidates.
    std::vector<Listed> listed;
    std::vector<Candidate> candidates;
    for_each_pair(n, [&](std::size_t i, std::size_t j) {
        const double x = k_flat[i * n + j];
        const double a = std::fabs(x);
        if (!(a > zero_threshold)) return;
        // A candidate must already pass the zero threshold, so with zero_threshold 0.1 and
        // analog_threshold 0.0 only couplings above 0.1 compete.
        if (a >= analog_threshold) candidates.push_back({a, listed.size()});
        listed.push_back({i, j, x});
    });
    // Candidates arrive in pair order, so a stable sort on magnitude alone
    // breaks ties by (i, j).
    auto larger = [](const Candidate& l, const Candidate& r) { return l.magnitude > r.magnitude; };
    std::stable_sort(candidates.begin(), candidates.end(), larger);
    std::vector<std::uint8_t> routed(listed.size(), 0);
    // The min is taken in 64 bits before narrowing, so a budget far beyond the candidate count
    // just selects every candidate.
    const std::size_t chosen =
        static_cast<std::size_t>(std::min<std::uint64_t>(budget, candidates.size()));
    for (std::size_t c = 0; c < chosen; ++c) routed[candidates[c].listed] = 1;

    Partition out;
    out.rows.reserve(listed.size());
    out.cols.reserve(listed.size());
    out.flags.reserve(listed.size());
    for (std::size_t e = 0; e < listed.size(); ++e) {
        const Listed& l = listed[e];
        // Each listed pair lands in exactly one matrix, at (i, j) and (j, i); entries of unlisted
        // pairs and the diagonal keep their entry values.
        std::span<double> target = routed[e] ? analog : digital;
        target[l.i * n + l.j] = l.k;
        target[l.j * n + l.i] = l.k;
        out.rows.push_back(static_cast<std::int64_t>(l.i));
        out.cols.push_back(static_cast<std::int64_t>(l.j));
        out.flags.push_back(routed[e]);
    }
    return out;
}

}  // namespace oqe::analog

// Region scoring; see community.hpp.
#include "domain/community.hpp"

#include <cstddef>

#include "core/errors.hpp"
#include "core/sizes.hpp"

namespace oqe::community {

// The overflow check comes first, so a length is never compared with a wrapped product; for
// example, n_qubits = 2^32 overflows a 64-bit size_t.
void check_gate_errors(std::span<const double> gate_errors, std::uint64_t n_qubits) {
    std::size_t n2;
    if (!checked_mul(n_qubits, n_qubits, n2)) fail("n_qubits squared overflows usize");
    if (gate_errors.size() != n2)
        fail("gate_errors_flat length {} != n_qubits² = {}", gate_errors.size(), n2);
    for (std::size_t i = 0; i < gate_errors.size(); ++i) {
        const double e = gate_errors[i];
        // The test is written negated so that NaN, which fails every comparison, is refused here
        // along with values outside [0, 1].
        if (!(e >= 0.0 && e <= 1.0))
            fail("gate_errors_flat[{}] must be in [0, 1], got {}", i, e);
    }
}

void check_regions(std::span<const std::int64_t> region_offsets,
                   std::span<const std::int64_t> region_qubits, std::uint64_t n_qubits) {
    // Offsets are flat (start, end) pairs, so an odd length would leave a start with no end.
    if (region_offsets.size() % 2 != 0)
        fail("region_offsets length {} must be even", region_offsets.size());
    const auto length = static_cast<std::int64_t>(region_qubits.size());
    for (std::size_t r = 0; r < region_offsets.size() / 2; ++r) {
        const std::int64_t s = region_offsets[2 * r];
        const std::int64_t e = region_offsets[2 * r + 1];
        if (s < 0 || e < 0)
            fail("region_offsets pair {} must be non-negative, got [{}, {}]", r, s, e);
        if (e < s) fail("region_offsets pair {} start {} > end {}", r, s, e);
        // The end is exclusive, so e equal to the length is accepted; score_regions reads
        // qubits[start, end).
        if (e > length)
            fail("region_offsets pair {} end {} exceeds region_qubits length {}", r, e, length);
    }
    // Every index is checked, including ones that no region's range covers.
    for (std::size_t i = 0; i < region_qubits.size(); ++i) {
        const std::int64_t q = region_qubits[i];
        if (q < 0) fail("region_qubits[{}] must be non-negative, got {}", i, q);
        // This cast runs only after the negative test, so it compares the true value.
        if (static_cast<std::uint64_t>(q) >= n_qubits)
            fail("region_qubits[{}]={} exceeds n_qubits={}", i, q, n_qubits);
    }
}

namespace {

RegionScore score_region(const double* e, std::size_t n, const std::int64_t* q,
                         std::size_t m) noexcept {
    if (m < 2) return {};
    std::uint64_t count = 0;
    double sum = 0.0;
    // Only the upper triangle is read: E[Q[j]][Q[k]] with j < k, never E[Q[k]][Q[j]].
    for (std::size_t j = 0; j + 1 < m; ++j) {
        const double* row = e + static_cast<std::size_t>(q[j]) * n;
        for (std::size_t k = j + 1; k < m; ++k) {
            const double x = row[q[k]];
            // Entries of exactly 0 or 1 are left out of both the count and the sum.
            if (x > 0.0 && x < 1.0) {
                ++count;
                sum = sum + x;
            }
        }
    }
    // The 128-bit product keeps m(m-1) from wrapping. For example, m = 4 gives 6 pairs; one usable
    // entry of 0.1 gives connectivity 1/6, fidelity 0.9 and composite 0.15.
    const unsigned __int128 pairs = static_cast<unsigned __int128>(m) * (m - 1) / 2;
    RegionScore s;
    s.connectivity = static_cast<double>(count) / static_cast<double>(pairs);
    s.fidelity = count > 0 ? 1.0 - sum / static_cast<double>(count) : 0.0;
    s.composite = s.connectivity * s.fidelity;
    return s;
}

}  // namespace

template <class Policy>
std::vector<RegionScore> score_regions(Policy policy, std::span<const double> gate_errors,
                                       std::uint64_t n_qubits,
                                       std::span<const std::int64_t> region_offsets,
                                       std::span<const std::int64_t> region_qubits) {
    const double* e = gate_errors.data();
    const auto n = static_cast<std::size_t>(n_qubits);
    const std::int64_t* offsets = region_offsets.data();
    const std::int64_t* qubits = region_qubits.data();
    // The lambda captures raw pointers by value and writes no shared state, so the policy may
    // score the regions in any order; result r stays at index r.
    return policy.map(region_offsets.size() / 2, [=](std::size_t r) {
        const auto start = static_cast<std::size_t>(offsets[2 * r]);
        const auto end = static_cast<std::size_t>(offsets[2 * r + 1]);
        // check_regions guarantees start <= end <= region_qubits length, so this subrange is in
        // bounds.
        return score_region(e, n, qubits + start, end - start);
    });
}

// These are the two instantiations that the header declares extern.
template std::vector<RegionScore> score_regions(parallel::Sequential, std::span<const double>,
                                                std::uint64_t, std::span<const std::int64_t>,
                                                std::span<const std::int64_t>);
template std::vector<RegionScore> score_regions(parallel::OnPool, std::span<const double>,
                                                std::uint64_t, std::span<const std::int64_t>,
                                                std::span<const std::int64_t>);

}  // namespace oqe::community

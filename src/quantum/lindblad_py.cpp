// Python bindings of the Lindblad jump-operator structure (lindblad.hpp).
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "core/huge_pages.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "quantum/lindblad.hpp"

namespace oqe::lindblad {

namespace {

// Cap used only by the jump-operator builder. The diagonal function skips it and refuses n of 60
// or more instead, since it needs just 2^n doubles.
constexpr std::uint64_t max_jump_qubits = 20;

/// The checks of both functions in their fixed order; `jump_bound` adds the
/// jump-operator cap after the threshold.
std::span<const double> checked_couplings(const ArrayF64& k_flat_arr, std::uint64_t n,
                                          double threshold, bool jump_bound) {
    validation::validate_n(n, "n");
    // Written as a negated comparison so that a NaN threshold, for which every comparison is
    // false, is refused along with negative values. The bit test then refuses infinities.
    if (!(threshold >= 0.0) || !validation::is_finite_bits(threshold))
        fail("threshold must be finite and non-negative, got {}", threshold);
    // Tested before k_flat is touched, so n = 21 is refused whatever the array holds.
    if (jump_bound && n > max_jump_qubits)
        fail("n={} too large for jump operators (max {})", n, max_jump_qubits);
    auto k_flat = validation::validate_contiguous_slice(k_flat_arr, "k_flat");
    // The slice length must match n, one n × n coupling matrix, before the finiteness scan walks
    // it.
    validation::validate_flat_square(k_flat.size(), n, "k_flat");
    validation::validate_finite(k_flat, "k_flat");
    return k_flat;
}

std::tuple<RawBuffer<std::int64_t>, RawBuffer<std::int64_t>, NdArray<std::int64_t>, std::uint64_t>
py_lindblad_jump_ops_coo(const ArrayF64& k_flat_arr, std::uint64_t n, double threshold) {
    auto k_flat = checked_couplings(k_flat_arr, n, threshold, true);
    // Narrowing is exact here because n has already passed the cap of 20.
    const auto nq = static_cast<unsigned>(n);
    const std::vector<Channel> channels = lindblad_channels(k_flat, nq, threshold);
    // At most 380 channels of 2^18 entries: far inside every limit.
    const std::size_t entries = channels.size() * jump_entries_per_channel(nq);
    // Left uninitialised. Their contents come only from lindblad_jump_ops_coo below.
    auto rows = RawBuffer<std::int64_t>::uninitialised(entries);
    auto cols = RawBuffer<std::int64_t>::uninitialised(entries);
    advise_huge_pages(rows.data(), entries * sizeof(std::int64_t));
    advise_huge_pages(cols.data(), entries * sizeof(std::int64_t));
    // One more entry than there are channels, so operator k spans op_starts[k] to op_starts[k+1].
    // With 3 channels it holds 4 entries, and with 0 channels a single one.
    std::vector<std::int64_t> op_starts(channels.size() + 1);
    lindblad_jump_ops_coo(channels, nq, rows.span(), cols.span(), op_starts);
    // The final element repeats the channel count as n_ops, matching op_starts.size() − 1.
    return {std::move(rows), std::move(cols), array1<std::int64_t>(std::move(op_starts)),
            std::uint64_t{channels.size()}};
}

RawBuffer<double> py_lindblad_anti_hermitian_diag(const ArrayF64& k_flat_arr, std::uint64_t n,
                                                  double threshold) {
    // The jump cap is off, so n above 20 is accepted here, up to the limit of 60 below.
    auto k_flat = checked_couplings(k_flat_arr, n, threshold, false);
    // 2^n float64 values: refused before shifting by 64 or more, or asking
    // for more bytes than an array can span.
    if (n >= 60)
        fail("n={} too large (the anti-Hermitian diagonal cannot be addressed on this platform)",
             n);
    const auto nq = static_cast<unsigned>(n);
    const std::vector<Channel> channels = lindblad_channels(k_flat, nq, threshold);
    // One value per basis index. For example, n = 3 gives 1 << 3 = 8 entries, indexed 0 … 7.
    auto diag = RawBuffer<double>::uninitialised(std::size_t{1} << nq);
    lindblad_anti_hermitian_diag(channels, nq, diag.span());
    return diag;
}

}  // namespace

OQE_FUNCTION(lindblad_jump_ops_coo, "(k_flat, n, threshold)", py_lindblad_jump_ops_coo,
             "Lindblad jump operator COO data + anti-Hermitian diagonal.\n"
             "\n"
             "Builds all jump operators L_k for pairs (i,j) where |K[i,j]| > threshold.\n"
             "Returns (rows, cols, op_starts, n_ops) where op_starts[k] is the first\n"
             "index in rows/cols belonging to operator k. op_starts has length n_ops+1.");

// Shares its argument checks with lindblad_jump_ops_coo through checked_couplings, so both report
// the same error for the same bad input.
OQE_FUNCTION(lindblad_anti_hermitian_diag, "(k_flat, n, threshold)",
             py_lindblad_anti_hermitian_diag,
             "Anti-Hermitian diagonal for Lindblad trajectory path.\n"
             "\n"
             "diag[idx] = number of active jump channels that can fire from state |idx⟩.");

}  // namespace oqe::lindblad

// The argument check of a pure n-qubit state given as two arrays, its real
// and imaginary parts of 2^n entries each. The Pauli and the sector
// functions were published with different check orders and different
// words for an impossible qubit count; both keep theirs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/errors.hpp"
#include "core/validation.hpp"

namespace oqe::quantum {

/// The order and wording of one family's statevector check.
struct StatevectorChecks {
    bool lengths_first;          // psi_im against psi_re before the qubit count
    std::string_view too_large;  // n >= 64; "{}" is n
};

/// Pauli expectations: lengths agree, n fits, length is 2^n.
inline constexpr StatevectorChecks pauli_checks{
    true, "n={} is too large for this platform's statevector length"};
/// Sectors: n fits, length is 2^n, lengths agree.
inline constexpr StatevectorChecks sector_checks{false,
                                                 "psi_re: 2^{} overflows usize on this platform"};

/// Refuses parts that are not a state of n qubits, in the family's order.
inline void validate_statevector_shape(std::span<const double> re, std::span<const double> im,
                                       std::uint64_t n, StatevectorChecks checks) {
    auto same_lengths = [&] {
        if (im.size() != re.size())
            fail("psi_im length {} != psi_re length {}", im.size(), re.size());
    };
    if (checks.lengths_first) same_lengths();
    if (n >= 64) fail(checks.too_large, n);
    const std::uint64_t dim = std::uint64_t{1} << n;
    if (re.size() != dim) fail("psi_re length {} != 2^{} = {}", re.size(), n, dim);
    if (!checks.lengths_first) same_lengths();
}

/// The finiteness half of the check: the first non-finite element of psi_re,
/// then of psi_im ("{}[{}] is not finite ({})").
inline void validate_statevector_finite(std::span<const double> re, std::span<const double> im) {
    validation::validate_finite(re, "psi_re");
    validation::validate_finite(im, "psi_im");
}

/// The whole check: shape, then finiteness.
inline void validate_statevector(std::span<const double> re, std::span<const double> im,
                                 std::uint64_t n, StatevectorChecks checks) {
    validate_statevector_shape(re, im, n, checks);
    validate_statevector_finite(re, im);
}

/// The two parts of a checked state.
struct Statevector {
    std::span<const double> re, im;
};

/// A statevector function's whole argument check, in its fixed order: the
/// qubit count n (named count_name, "{} must be > 0"), the layout of psi_re
/// then psi_im through layout(array, name), which yields the array's
/// elements or refuses it, then validate_statevector.
/// With `finite` false the finiteness scan is left to the caller, which must
/// run validate_statevector_finite before it reports any later failure or
/// returns a result that could differ.
template <class Array, class Layout>
Statevector checked_statevector(const Array& psi_re, const Array& psi_im, std::uint64_t n,
                                std::string_view count_name, StatevectorChecks checks,
                                Layout layout, bool finite = true) {
    validation::validate_n(n, count_name);
    std::span<const double> re = layout(psi_re, "psi_re");
    std::span<const double> im = layout(psi_im, "psi_im");
    validate_statevector_shape(re, im, n, checks);
    if (finite) validate_statevector_finite(re, im);
    return {re, im};
}

}  // namespace oqe::quantum

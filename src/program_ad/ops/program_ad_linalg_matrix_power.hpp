// A square matrix raised to a signed integer power, one entry of the result
// per effect ("linalg:matrix_power:3x3:power:-2:0:2"). A negative power
// inverts first (Gauss-Jordan, this module's own inverse) and raises the
// inverse. Powers are formed by successive right multiplication from the
// identity, never by squaring, so the rounding follows that order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "program_ad/interp/replay_budget.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad::program_ad_linalg_matrix_power {

using Matrix = std::vector<double>;  // n·n, row-major

struct MatrixPowerSpec {
    std::uint64_t n = 0;
    std::int64_t power = 0;
    std::uint64_t row = 0, col = 0;
};

/// Label fields, square shape, power, row, column, the row and column
/// inside the matrix, n·n, the value count and finiteness, in this order.
Expected<MatrixPowerSpec> parse_matrix_power(std::uint64_t index, std::string_view label,
                                             std::span<const double> values);

/// |k|, exact for every int64 k.
inline std::uint64_t magnitude(std::int64_t k) noexcept {
    return k < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
}

/// The power -2^63, then the replay's bound on |k| for the matrix order:
/// max(1, min(2^30 / n³, 2^26 / n²)) (the forward work and the reverse
/// rule's |k| stored powers).
Status check_power_magnitude(std::uint64_t index, const MatrixPowerSpec& spec);

/// Entry (row, col) of A^k: the label and values, the exponent's bound,
/// then its multiply-adds charged (|k|·n³, and 2n³ more to invert first)
/// and its matrices held (3n², and 3n² more to invert first).
Expected<double> matrix_power_output_value(std::uint64_t index, std::string_view label, std::span<const double> values,
                                           ReplayBudget& budget);

/// A^m as ((I·A)·A)·…·A.
Expected<Matrix> matrix_power_nonnegative(const Matrix& a, std::uint64_t n, std::uint64_t m);

/// Gauss-Jordan on [A | I] with partial pivoting (strictly larger pivots
/// only), every row updated.
Expected<Matrix> invert_square(std::uint64_t index, const Matrix& a, std::uint64_t n);

/// Entry (i, j) = Σ_k A[i][k]·B[k][j] from +0.0 in ascending k; refused at
/// the first non-finite entry, row by row.
Expected<Matrix> matmul(std::span<const double> a, std::span<const double> b, std::uint64_t n);

/// `matmul` into `out` (n·n, not aliasing a or b); a refusal leaves `out`
/// partly written.
Status matmul_into(std::span<const double> a, std::span<const double> b, std::uint64_t n, std::span<double> out);

/// A^0 = I, A^1, …, A^(m-1), one after another in one buffer of m·n·n
/// entries; one product beyond the last is formed.
Expected<Matrix> prefix_powers(const Matrix& a, std::uint64_t n, std::uint64_t m);

Matrix transpose(std::span<const double> a, std::uint64_t n);
/// `transpose` into `out` (n·n, not aliasing a).
void transpose_into(std::span<const double> a, std::uint64_t n, std::span<double> out);

/// Entrywise sum into `out` (which may alias a or b); refused unless finite.
Status add_into(std::span<const double> a, std::span<const double> b, std::span<double> out);

Matrix identity(std::uint64_t n);

}  // namespace oqe::program_ad::program_ad_linalg_matrix_power

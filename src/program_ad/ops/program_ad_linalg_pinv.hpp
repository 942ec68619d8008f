// One entry of the Moore-Penrose pseudoinverse of a small matrix with a
// closed form ("linalg:pinv:3x2:0.5:1:2"): vectors (through the squared
// norm), N×2 (through AᵀA) and 2×N (through AAᵀ), accepted only at full rank
// with the smallest singular value clearly above the label's cutoff.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "program_ad/interp/replay_budget.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad::program_ad_linalg_pinv {

using Matrix = std::vector<double>;  // row-major

struct PinvMetadata {
    Matrix matrix;         // R×C, the operand values
    Matrix pseudoinverse;  // C×R
    std::uint64_t rows = 0, cols = 0;
    std::uint64_t output_row = 0, output_col = 0;  // below C, below R
    ScopedElements held;   // the two matrices, held while they live
};

/// The label, the operands and the pseudoinverse, refusals in this order:
/// fields, shape, cutoff, output row and column, shape class, value count,
/// finiteness, output index, then the work of the closed form (charged, its
/// matrices held), then the rank and cutoff tests.
Expected<PinvMetadata> parse_pinv(std::uint64_t index, std::string_view label, std::span<const double> values,
                                  ReplayBudget& budget);

/// Entry (output row, output column) of A⁺.
Expected<double> pinv_output_value(std::uint64_t index, std::string_view label, std::span<const double> values,
                                   ReplayBudget& budget);

/// The adjoint of A (R×C) for the cotangent `c` of entry (output row,
/// output column) of X = A⁺, with Ḡ that cotangent's C×R seed:
/// ((Qᵀ·Ḡᵀ)·X)·Xᵀ − (Xᵀ·Ḡ)·Xᵀ + ((Xᵀ·X)·Ḡᵀ)·Pᵀ, P = I − X·A, Q = I − A·X,
/// every product summed by `matmul`. Refused unless every entry is finite.
/// Where no product can overflow, the entries come from rows of X and A
/// with the same bits, neither projector formed (the work that remains is
/// R²·(C + 1)); otherwise every product is formed, its work charged and
/// its matrices held first.
Expected<Matrix> pinv_adjoint(std::uint64_t index, const PinvMetadata& meta, double c, ReplayBudget& budget);

/// The Gram matrix [a, b, c, e] is of full rank and its smaller singular
/// value lies above cutoff·max(σmin, σmax, 1).
Status ensure_constant_rank2(std::uint64_t index, const double gram[4], double cutoff);

Matrix transpose(const Matrix& a, std::uint64_t rows, std::uint64_t cols);

/// left (n × k) · right (k × m); each entry starts with its first product
/// and adds the rest in ascending inner index. Tests nothing.
Matrix matmul(const Matrix& left, std::uint64_t n, std::uint64_t k, const Matrix& right, std::uint64_t m);

Matrix identity(std::uint64_t n);

}  // namespace oqe::program_ad::program_ad_linalg_pinv

// One singular value of a small dense matrix ("linalg:svdvals:2x3:0"), the
// i-th largest. The operator accepts only matrices whose singular values are
// positive and pairwise distinct, where the gradient u_i v_iᵀ exists, and it
// refuses the rest in the forward direction too.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "program_ad/interp/replay_budget.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad::program_ad_linalg_svd {

struct SvdvalsMetadata {
    std::vector<double> singular_values;  // m = min(R, C), descending
    std::vector<double> left_vectors;     // R × m, column j is u_j
    std::vector<double> right_vectors;    // m × C, row j is v_jᵀ
    std::uint64_t row_count = 0, column_count = 0, output_index = 0;
    ScopedElements held;                  // the three vectors, held while they live
};

/// The thin decomposition of a row-major R×C matrix by one-sided Jacobi
/// rotations (on Aᵀ when R < C): singular values descending, U (R×m) and Vᵀ
/// (m×C). Deterministic; a diagonal matrix needs no rotation and gives its
/// absolute diagonal exactly. With r ≥ c the sides of the tall orientation,
/// the work around the sweeps (5rc + 5c² + 66c) is charged and the
/// workspace (2rc + 2c² + 2c entries) held first; each of at most 64
/// sweeps charges the three sums over each of its c(c − 1)/2 pairs of
/// columns (3r) before it runs, and each rotation (4r + 4c: two columns of
/// W and two of V) before it is applied.
struct Decomposition {
    std::vector<double> singular_values, left_vectors, right_vectors;
};
Expected<Decomposition> jacobi_svd(std::uint64_t index, std::span<const double> a, std::uint64_t rows,
                                   std::uint64_t cols, ReplayBudget& budget);

/// The label, the operands, the decomposition and its checks, in this order.
Expected<SvdvalsMetadata> parse_svdvals(std::uint64_t index, std::string_view label, std::span<const double> values,
                                        ReplayBudget& budget);

/// σ at the output index.
Expected<double> svdvals_output_value(std::uint64_t index, std::string_view label, std::span<const double> values,
                                      ReplayBudget& budget);

/// With s = max(1, largest |σ|): every σ_j > 1e-12·s, then every pair
/// |σ_k − σ_l| > 1e-10·s.
Status validate_singular_values(std::uint64_t index, std::span<const double> singular_values);

}  // namespace oqe::program_ad::program_ad_linalg_svd

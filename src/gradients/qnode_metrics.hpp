// Dense derivative algebra of a phase-QNode: Jacobian-vector and
// vector-Jacobian products, Hessian-vector products and the checked,
// symmetrised per-output Hessian stack; the information geometry of a pure
// state (Fubini-Study metric, computational-basis Fisher information).
//
// Matrices come as rows in logical order (core/strided.hpp); each sum's
// start and order are stated below, and a fused multiply-add is used only
// where a contract names fma.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/strided.hpp"

namespace oqe::qnode_metrics {

/// out[r] = Σ_k J[r][k]·x[k] for the rows r of J, each sum from -0.0 in
/// ascending k; x holds J.width values. Serves the JVP and the
/// Hessian-vector product.
std::vector<double> matrix_vector_product(const Rows& matrix, std::span<const double> x);

/// out[k] = Σ_r J[r][k]·c[r] for the columns k of J, accumulated row by row
/// from +0.0 as J[r][k]·c[r] + acc; c holds J.count values. The VJP.
std::vector<double> vector_matrix_product(const Rows& matrix, std::span<const double> c);

/// The m symmetrised p × p Hessians of a C-ordered m × p × p stack: per
/// component c, ascending, first the finiteness of its p² entries
/// ("hessian_tensor[c][k][j] must be finite, got v", the first in row-major
/// order), then its pairs k < j in pair order, refused when
/// |H[k][j] − H[j][k]| > tol ("hessian tensor component {} is not symmetric
/// at ({}, {}): {} != {}"), each mirrored pair replaced by its mean
/// (a + b)·0.5, halved before adding when the sum overflows. The diagonal
/// is kept as is. m, p > 0 and tol ≥ 0 finite (checked by the caller).
std::vector<double> phase_qnode_vector_hessian_tensor(std::span<const double> tensor,
                                                      std::size_t m, std::size_t p, double tol);

/// A state ψ_k = re[k] + i·im[k] with derivative rows ∂_jψ_k =
/// d_re[j][k] + i·d_im[j][k], used as passed (never normalised).
struct StateDerivatives {
    std::span<const double> re, im;
    const Rows& d_re;
    const Rows& d_im;
};

/// Refuses, first failure wins: an empty state; im length != re length;
/// no derivative row; unequal row counts; a non-finite state entry (re,
/// then im: "{}[{}] must be finite, got {}"); a squared norm
/// Σ fma(a, a, b·b) (from -0.0, ascending k) <= 0; then per row j a width
/// other than n, a non-finite entry of d_re row j, then of d_im row j
/// (named "derivatives_re[j]" / "derivatives_im[j]").
void validate_state_and_derivatives(const StateDerivatives& s);

struct FubiniStudy {
    std::vector<double> metric;      // p × p, row-major
    std::vector<double> quantum_fisher;  // 4·metric
    std::vector<double> norms;       // ν_j = |∂_jψ|
};

/// o_j = <ψ|∂_jψ> (real and imaginary sums from +0.0), ν_j = √Σ(c² + d²),
/// G[j][i] = G[i][j] = s − fma(Re o_j, Re o_i, Im o_j·Im o_i) with
/// s = Σ_k (c_jk·c_ik + d_jk·d_ik) from +0.0. Every sum runs in ascending k;
/// the independent sums of one row j advance together.
FubiniStudy fubini_study_metric(const StateDerivatives& s);

struct BasisFisher {
    std::vector<double> fisher;         // p × p, row-major
    std::vector<double> probabilities;  // n
    std::vector<double> derivatives;    // p × n, row-major
};

/// Refuses min_probability NaN, infinite or < 0 ("min_probability must be a
/// finite non-negative value, got {}"), then any P_k = fma(a, a, b·b) <=
/// min_probability. D[j][k] = 2·(a·c + b·d); F[j][i] = F[i][j] =
/// Σ_k (D[j][k]·D[i][k]) / P_k from +0.0 in ascending k.
BasisFisher computational_basis_fisher(const StateDerivatives& s, double min_probability);

}  // namespace oqe::qnode_metrics

// Dense derivative algebra of a phase-QNode: Jacobian-vector and
// vector-Jacobian products, Hessian-vector products and the checked,
// symmetrised per-output Hessian stack.
//
// Matrices come as rows in logical order (core/strided.hpp); no fused
// multiply-add anywhere, each sum's start and order stated below.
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

}  // namespace oqe::qnode_metrics

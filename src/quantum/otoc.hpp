// Out-of-time-order correlator F(t) = Re ⟨ψ| W(t)† V† W(t) V |ψ⟩ with
// W(t) = e^{iHt} W e^{−iHt}, from the eigendecomposition H = U·diag(E)·U†.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/parallel.hpp"
#include "quantum/complex_utils.hpp"

namespace oqe::otoc {

/// Validated inputs: E of dim values, U, W and V as dim² real and dim²
/// imaginary parts (row-major; column k of U belongs to E_k), ψ as dim real
/// and dim imaginary parts, all finite, dim > 0.
struct Inputs {
    std::span<const double> eigenvalues, u_re, u_im, w_re, w_im, v_re, v_im, psi_re, psi_im;
    std::size_t dim;
};

/// One F per time, in the order of `times`. Once per call, through
/// `product` on the calling thread: W_e = (U†W)U, V_e = (U†V)U, ψ_e = U†ψ,
/// x₀ = V_eψ_e. Per time, in policy items of up to eight consecutive times
/// that share each pass over a matrix, with a fixed order: p_k =
/// e^{iE_k t} from one sincos, x = x₀·conj(p), y = W_e x, y·p, b = V_e† y
/// (h ascending from 0), b·conj(p), z = W_e† b, z·p, F = Σ_k (Re ψ_e,k Re z_k
/// + Im ψ_e,k Im z_k) from +0.0. Matrix–vector sums run over the column
/// index ascending from 0 + 0i; every product is rounded on its own.
template <class Policy>
std::vector<double> otoc_from_eigendecomp(Policy policy, complex_utils::MatrixProduct product,
                                          const Inputs& in, std::span<const double> times);

extern template std::vector<double> otoc_from_eigendecomp(parallel::Sequential,
                                                          complex_utils::MatrixProduct,
                                                          const Inputs&, std::span<const double>);
extern template std::vector<double> otoc_from_eigendecomp(parallel::OnPool,
                                                          complex_utils::MatrixProduct,
                                                          const Inputs&, std::span<const double>);

}  // namespace oqe::otoc

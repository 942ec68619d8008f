// Python binding of the OTOC kernel (otoc.hpp).
#include <cstdint>

#include "core/parallel.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "frame/matrix_product.hpp"
#include "quantum/complex_parts.hpp"
#include "quantum/otoc.hpp"

namespace oqe::otoc {

namespace {

// The single layout check applied to every array argument: a one-dimensional contiguous slice of
// doubles.
constexpr auto layout = validation::validate_contiguous_slice<double, 1>;

NdArray<double> py_otoc_from_eigendecomp(const ArrayF64& eigenvalues, const ArrayF64& eigvecs_re,
                                         const ArrayF64& eigvecs_im, const ArrayF64& w_re,
                                         const ArrayF64& w_im, const ArrayF64& v_re,
                                         const ArrayF64& v_im, const ArrayF64& psi_re,
                                         const ArrayF64& psi_im, const ArrayF64& times,
                                         std::uint64_t dim) {
    // Checked first because every later length check compares against dim.
    validation::validate_n(dim, "dim");
    auto e = layout(eigenvalues, "eigenvalues");
    // Exactly dim eigenvalues, one per column of the eigenvector matrix.
    quantum::validate_len(e.size(), dim, "eigenvalues");
    validation::validate_finite(e, "eigenvalues");
    // Each matrix must arrive as dim² real and dim² imaginary values. W and V go through the same
    // check.
    auto u = quantum::validate_complex_matrix_parts(eigvecs_re, eigvecs_im, dim, "eigvecs_re",
                                                    "eigvecs_im", layout);
    auto w = quantum::validate_complex_matrix_parts(w_re, w_im, dim, "w_re", "w_im", layout);
    auto v = quantum::validate_complex_matrix_parts(v_re, v_im, dim, "v_re", "v_im", layout);
    auto psi = quantum::validate_complex_vector_parts(psi_re, psi_im, dim, layout);
    // times is only required to be finite, with no length tied to dim. An empty times gives zero
    // pool items and an empty result.
    auto t = layout(times, "times");
    validation::validate_finite(t, "times");
    // Inputs only holds views of the caller's arrays. otoc_from_eigendecomp takes its own copies
    // before the first product.
    const Inputs in{e, u.re, u.im, w.re, w.im, v.re, v.im, psi.re, psi.im,
                    static_cast<std::size_t>(dim)};
    // Time items run on the thread pool, while the matrix products go through numpy_complex_matmul
    // on the calling thread.
    return array1<double>(otoc_from_eigendecomp(parallel::on_pool, &numpy_complex_matmul, in, t));
}

}  // namespace

}  // namespace oqe::otoc

// Registered outside the namespace, so the handler is named by its full qualification.
OQE_FUNCTION(otoc_from_eigendecomp,
             "(eigenvalues, eigvecs_re, eigvecs_im, w_re, w_im, v_re, v_im, psi_re, psi_im, "
             "times, dim)",
             oqe::otoc::py_otoc_from_eigendecomp,
             "OTOC from eigendecomposition: F(t) = Re⟨ψ|W(t)†V†W(t)V|ψ⟩,\n"
             "W(t) = e^{iHt} W e^{-iHt} with H = U·diag(E)·U†.\n"
             "Matrices are passed as row-major real and imaginary parts of dim² values;\n"
             "time points are evaluated in parallel on the thread pool.");

// Python binding of the operator Lanczos kernel (krylov.hpp).
#include <cstdint>

#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "frame/matrix_product.hpp"
#include "quantum/complex_parts.hpp"
#include "quantum/krylov.hpp"

namespace oqe::krylov {

namespace {

// This is the contiguous 1-D float64 layout check, passed to both complex-part validations.
constexpr auto layout = validation::validate_contiguous_slice<double, 1>;

List<double> py_lanczos_b_coefficients(const ArrayF64& h_re, const ArrayF64& h_im,
                                       const ArrayF64& o_re, const ArrayF64& o_im,
                                       std::uint64_t dim, std::uint64_t max_steps, double tol) {
    // The scalar arguments are checked before any matrix part is read; tol must be positive and
    // finite.
    validation::validate_n(dim, "dim");
    validation::validate_n(max_steps, "max_steps");
    validation::validate_positive_finite("tol", tol);
    auto h = quantum::validate_complex_matrix_parts(h_re, h_im, dim, "h_re", "h_im", layout);
    auto o = quantum::validate_complex_matrix_parts(o_re, o_im, dim, "o_re", "o_im", layout);
    // The matrix products go through numpy_complex_matmul, and the list of coefficients is
    // returned as a Python list.
    return {lanczos_b_coefficients(&numpy_complex_matmul, h.re, h.im, o.re, o.im,
                                   static_cast<std::size_t>(dim), max_steps, tol)};
}

}  // namespace

}  // namespace oqe::krylov

// This exposes the kernel to Python under this name, with this argument signature.
OQE_FUNCTION(lanczos_b_coefficients, "(h_re, h_im, o_re, o_im, dim, max_steps, tol)",
             oqe::krylov::py_lanczos_b_coefficients,
             "Operator Lanczos: b-coefficients for Liouvillian L=[H,·] on d×d matrices.");

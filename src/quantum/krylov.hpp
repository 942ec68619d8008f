// Operator Lanczos recursion for the Liouvillian L = [H, ·] on dim × dim
// complex matrices, with the normalised Hilbert–Schmidt product
// (A|B) = Re Tr(A†B) / dim and the norm ‖A‖ = sqrt(max((A|A), 0)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quantum/complex_utils.hpp"

namespace oqe::krylov {

/// The Lanczos b coefficients of O under H (both given as n² real and n²
/// imaginary parts, row-major, n = dim > 0, finite), at most max_steps of
/// them; [0.0] when tol > ‖O‖. Each pass: A = H·O_cur − O_cur·H through
/// `product`, A −= b_last·O_prev (after the first record), a = (O_cur|A),
/// A −= a·O_cur, b = ‖A‖; stop when tol > b, else record b and normalise.
///
/// H and O are first scaled by powers of two (exact) so that the products
/// cannot overflow, and norms whose squares leave the float64 range are
/// taken with scaling, so that every coefficient that float64 can hold comes
/// out as the unscaled recursion would give it. A coefficient beyond the
/// float64 range is refused: "b coefficient {} exceeds the float64 range".
std::vector<double> lanczos_b_coefficients(complex_utils::MatrixProduct product,
                                           std::span<const double> h_re,
                                           std::span<const double> h_im,
                                           std::span<const double> o_re,
                                           std::span<const double> o_im, std::size_t dim,
                                           std::uint64_t max_steps, double tol);

}  // namespace oqe::krylov

// Python binding of the Koopman generator (koopman.hpp).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/sizes.hpp"
#include "core/strided.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "quantum/koopman.hpp"

namespace oqe::koopman {

namespace {

constexpr auto f64 = static_cast<npy_intp>(sizeof(double));

/// The n values of a vector whose layout was checked, copied out so that an
/// unaligned one is read safely.
std::vector<double> copy_vector(const ArrayF64& a) {
    std::vector<double> out(a.dim(0));
    const char* p = a.bytes();
    for (std::size_t i = 0; i < out.size(); ++i, p += a.stride(0))
        std::memcpy(&out[i], p, sizeof(double));
    return out;
}

Ref py_koopman_generator(const ArrayF64_2& k_arr, const ArrayF64& omega_arr,
                         const ArrayF64& theta_ref_arr) {
    const std::size_t n = k_arr.dim(0);
    if (k_arr.dim(1) != n)
        fail("k must be a square 2-D matrix, got shape [{}, {}]", n, k_arr.dim(1));
    if (n == 0) fail("k must have at least one oscillator");
    if (omega_arr.dim(0) != n) fail("omega must have length {}, got {}", n, omega_arr.dim(0));
    if (theta_ref_arr.dim(0) != n)
        fail("theta_ref must have length {}, got {}", n, theta_ref_arr.dim(0));
    // With one oscillator every stride reads the same single element.
    if (n > 1) {
        if (k_arr.stride(0) != static_cast<npy_intp>(n) * f64 || k_arr.stride(1) != f64)
            fail("k must be a C-contiguous NumPy array");
        if (omega_arr.stride(0) != f64) fail("omega must be a C-contiguous NumPy array");
        if (theta_ref_arr.stride(0) != f64) fail("theta_ref must be a C-contiguous NumPy array");
    }
    const Rows k = validation::read_rows(k_arr);
    const std::vector<double> omega = copy_vector(omega_arr);
    const std::vector<double> theta_ref = copy_vector(theta_ref_arr);
    validation::require_finite_values(k.all(), "k");
    validation::require_finite_values(omega, "omega");
    validation::require_finite_values(theta_ref, "theta_ref");

    // n⁴ float64 values: refused before the product overflows or exceeds
    // what an array can span.
    std::size_t d = 0, elements = 0;
    if (!checked_mul(n, n, d) || !checked_mul(d, d, elements) ||
        elements > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(double))
        fail("n={} too large (the Koopman generator cannot be addressed on this platform)", n);
    // Zero pages from calloc: all but O(n³) elements stay +0.0.
    auto m = RawBuffer<double>::zeros(elements);
    koopman_generator_inner(k.all(), omega, theta_ref, n, m.span());
    const npy_intp shape[2] = {static_cast<npy_intp>(d), static_cast<npy_intp>(d)};
    return detail::build_array(detail::RawSlot<double>::ops, &m, elements, NPY_FLOAT64, 2, shape,
                               sizeof(double));
}

}  // namespace

OQE_FUNCTION(koopman_generator, "(k, omega, theta_ref)", py_koopman_generator,
             "Build the dense Koopman generator for a Kuramoto coupling matrix.");

}  // namespace oqe::koopman

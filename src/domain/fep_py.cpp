// Python bindings of the free-energy kernels (fep.hpp). mu, x_observed and
// the matrices are read in any layout; observations and beliefs must be
// contiguous and finite.
#include <cstring>
#include <tuple>

#include "core/validation.hpp"
#include "domain/fep.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"

namespace oqe::fep {

namespace {

/// A 1-D operand in index order: viewed in place when aligned and
/// contiguous, else gathered through its stride.
Rows read_vector(const ArrayF64& a) {
    // A column vector: count elements of width 1, read by the kernels through all().
    Rows out;
    out.count = a.size();
    out.width = 1;
    // Fast path: data points straight into the array's memory and no storage is allocated.
    if (auto v = a.row_major_view()) {
        out.data = v->data();
        return out;
    }
    // Otherwise each element is copied from byte offset i·stride. memcpy reads each double
    // whatever the source alignment.
    out.storage.resize(out.count);
    for (std::size_t i = 0; i < out.count; ++i)
        std::memcpy(&out.storage[i], a.bytes() + static_cast<std::ptrdiff_t>(i) * a.stride(0),
                    sizeof(double));
    // data is set after the resize, so it points at the filled storage. Moving the Rows out keeps
    // that pointer valid, because a moved std::vector keeps its buffer.
    out.data = out.storage.data();
    return out;
}

std::tuple<double, double, double> py_variational_free_energy_native(
    const ArrayF64& mu, const ArrayF64& x_observed, const ArrayF64_2& k_precision,
    const ArrayF64_2& sensory_precision, double sigma_diag, double ridge) {
    // sigma_diag is checked first because the kernel takes log σ. ridge is not checked here, but
    // with at least one belief a NaN or infinite ridge reaches the first Cholesky pivot and is
    // refused there.
    validation::validate_positive_finite("sigma_diag", sigma_diag);
    validation::validate_n(mu.size(), "mu");
    // The matrices are read into Rows in any layout and checked against mu's length before the
    // vectors are gathered, so a shape mismatch is refused before mu or x is copied.
    const Rows k = validation::read_rows(k_precision), gamma = validation::read_rows(sensory_precision);
    check_model_shapes(mu.size(), x_observed.size(), k, gamma);
    const Rows m = read_vector(mu), x = read_vector(x_observed);
    auto f = variational_free_energy_native(m.all(), x.all(), k, gamma, sigma_diag, ridge);
    return {f.free_energy, f.complexity, f.accuracy};
}

NdArray<double> py_free_energy_gradient_native(const ArrayF64& mu, const ArrayF64& x_observed,
                                               const ArrayF64_2& k_precision,
                                               const ArrayF64_2& sensory_precision, double ridge) {
    // The same checks as the free-energy binding, except sigma_diag, which the gradient does not
    // use.
    validation::validate_n(mu.size(), "mu");
    const Rows k = validation::read_rows(k_precision), gamma = validation::read_rows(sensory_precision);
    check_model_shapes(mu.size(), x_observed.size(), k, gamma);
    const Rows m = read_vector(mu), x = read_vector(x_observed);
    return array1<double>(free_energy_gradient_native(m.all(), x.all(), k, gamma, ridge));
}

NdArray<double> py_hierarchical_prediction_error_native(const ArrayF64& observations,
                                                        const ArrayF64& beliefs,
                                                        const ArrayF64_2& k) {
    const std::size_t n = observations.size();
    validation::validate_n(n, "observations");
    // Lengths and shape are refused before contiguity, so a strided array of the wrong size
    // reports its size, not its layout.
    if (beliefs.size() != n)
        fail("beliefs length {} != observations length {}", beliefs.size(), n);
    if (k.dim(0) != n || k.dim(1) != n)
        fail("k shape {}x{} != observations length {} squared", k.dim(0), k.dim(1), n);
    // Unlike mu and x above, observations and beliefs must be contiguous, and both are checked
    // finite before the kernel runs.
    auto x = validation::validate_contiguous_slice(observations, "observations");
    auto m = validation::validate_contiguous_slice(beliefs, "beliefs");
    validation::validate_finite(x, "observations");
    validation::validate_finite(m, "beliefs");
    return array1<double>(hierarchical_prediction_error_native(x, m, validation::read_rows(k)));
}

}  // namespace

// The docstring's formula is the one free_energy_gradient_native computes, with K_reg = K +
// ridge·I.
OQE_FUNCTION(free_energy_gradient_native,
             "(mu, x_observed, k_precision, sensory_precision, ridge)",
             py_free_energy_gradient_native,
             "Free energy gradient ∂F/∂μ for belief update dynamics.\n"
             "\n"
             "∂F/∂μ = K_reg × μ − Γ × (x − μ)");

// One error per layer, in the order of the observations.
OQE_FUNCTION(hierarchical_prediction_error_native, "(observations, beliefs, k)",
             py_hierarchical_prediction_error_native,
             "Hierarchical prediction error across ORVANE layers.");

// Returned to Python as the tuple (free_energy, complexity, accuracy).
OQE_FUNCTION(variational_free_energy_native,
             "(mu, x_observed, k_precision, sensory_precision, sigma_diag, ridge)",
             py_variational_free_energy_native,
             "Variational free energy F = complexity + accuracy.");

}  // namespace oqe::fep

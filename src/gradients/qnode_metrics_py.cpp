// Python bindings of the phase-QNode derivative algebra (qnode_metrics.hpp)
// and the module's real-only contract. Matrices are read in logical order
// whatever their layout, vectors in place.
#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>
#include <string_view>
#include <utility>
#include <vector>

#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "gradients/checks.hpp"
#include "gradients/qnode_metrics.hpp"

namespace oqe::qnode_metrics {

namespace {

/// (row count, column count) of a non-empty matrix of finite values.
std::pair<std::size_t, std::size_t> validate_matrix(std::string_view name, const Rows& rows) {
    // Width is checked before finiteness because require_finite_entries divides the failing index
    // by the width to give its row and column.
    if (rows.count == 0) fail("{} must have at least one row", name);
    if (rows.width == 0) fail("{} must have at least one column", name);
    gradients::require_finite_entries(rows.all(), rows.width, name);
    return {rows.count, rows.width};
}

using gradients::require_finite_elements;

NdArray<double> py_phase_qnode_vector_jvp_native(const ArrayF64_2& jacobian, const ArrayF64& tangent) {
    Rows j = validation::read_rows(jacobian);
    auto t = tangent.contiguous();
    // For the JVP only the column count matters.
    const std::size_t n = validate_matrix("jacobian", j).second;
    // Length is checked before values, so a length-3 tangent for a 2×4 Jacobian fails on its
    // length without its entries being read.
    if (t.size() != n) fail("tangent length must match Jacobian column count: {} != {}", t.size(), n);
    require_finite_elements(t, "tangent");
    return array1<double>(matrix_vector_product(j, t));
}

NdArray<double> py_phase_qnode_vector_vjp_native(const ArrayF64_2& jacobian,
                                                 const ArrayF64& cotangent) {
    Rows j = validation::read_rows(jacobian);
    auto c = cotangent.contiguous();
    // For the VJP only the row count matters.
    const std::size_t m = validate_matrix("jacobian", j).first;
    if (c.size() != m) fail("cotangent length must match Jacobian row count: {} != {}", c.size(), m);
    require_finite_elements(c, "cotangent");
    return array1<double>(vector_matrix_product(j, c));
}

NdArray<double> py_phase_qnode_hessian_vector_product_native(const ArrayF64_2& hessian,
                                                             const ArrayF64& vector) {
    Rows h = validation::read_rows(hessian);
    auto v = vector.contiguous();
    auto [m, n] = validate_matrix("hessian", h);
    // A Hessian must be square before its width is compared with the vector.
    if (m != n) fail("hessian must be square, got {}x{}", m, n);
    if (v.size() != n) fail("vector length must match Hessian width: {} != {}", v.size(), n);
    require_finite_elements(v, "vector");
    return array1<double>(matrix_vector_product(h, v));
}

using ArrayF64_3 = Array<double, 3>;

NdArray<double> py_phase_qnode_vector_hessian_tensor_native(const ArrayF64_3& hessian_tensor,
                                                            double symmetry_tolerance) {
    const std::size_t m = hessian_tensor.dim(0);
    const std::size_t p = hessian_tensor.dim(1);
    const std::size_t q = hessian_tensor.dim(2);
    const double tol = symmetry_tolerance;
    // The checks run in the order m, tolerance, p, then width, so an empty tensor is reported
    // before a bad tolerance.
    if (m == 0) fail("hessian tensor must have at least one output component");
    if (!validation::is_finite_bits(tol) || tol < 0.0)
        fail("symmetry_tolerance must be a finite non-negative value, got {}", tol);
    if (p == 0) fail("hessian tensor must have a non-empty parameter axis");
    // Every row of a regular array shares one width, so the first row decides.
    if (q != p) fail("hessian tensor component {} row {} has width {}, expected {}", 0, 0, q, p);

    // p = q here, and m·p·p elements already exist in the input. An aligned
    // C-ordered tensor is read in place; any other layout is copied once.
    std::span<const double> tensor;
    std::vector<double> copy;
    if (auto view = hessian_tensor.row_major_view()) {
        tensor = *view;
    } else {
        // Element (c, k, j) is read at base + c·s0 + k·s1 + j·s2. Strides are signed, so reversed
        // axes work. memcpy reads each double through a byte pointer, so no aligned double access
        // is needed.
        copy.resize(m * p * p);
        const char* base = hessian_tensor.bytes();
        const std::ptrdiff_t s0 = hessian_tensor.stride(0), s1 = hessian_tensor.stride(1),
                             s2 = hessian_tensor.stride(2);
        double* out = copy.data();
        for (std::size_t c = 0; c < m; ++c)
            for (std::size_t k = 0; k < p; ++k) {
                const char* src = base + static_cast<std::ptrdiff_t>(c) * s0 +
                                  static_cast<std::ptrdiff_t>(k) * s1;
                for (std::size_t j = 0; j < p; ++j, src += s2)
                    std::memcpy(out++, src, sizeof(double));
            }
        tensor = copy;
    }
    // The result keeps the input's m × p × p shape.
    return array3<double>(phase_qnode_vector_hessian_tensor(tensor, m, p, tol), m, p, p);
}

// Builds a fresh dictionary of fixed entries on each call. None of them depends on any input.
Ref py_phase_qnode_complex_derivative_contract_native() {
    Ref d = checked(PyDict_New());
    dict_set(d, "parameter_domain", detail::text("real"));
    dict_set(d, "accepts_complex_parameters", to_py(false));
    dict_set(d, "accepts_complex_tangents", to_py(false));
    dict_set(d, "holomorphic_derivatives", to_py(false));
    dict_set(d, "wirtinger_partials", to_py(false));
    dict_set(d, "complex_state_amplitudes", detail::text("internal_statevector_only"));
    dict_set(d, "claim_boundary",
             detail::text("real-valued parameter, tangent, cotangent, vector, and output arrays only"));
    return d;
}

/// The common first steps of the information-geometry functions: the
/// state read in place (re, then im), the derivative rows, then their checks.
struct CheckedState {
    // Members are initialised in declaration order, so re and im are read before the derivative
    // rows.
    std::span<const double> re, im;
    Rows d_re, d_im;

    CheckedState(const ArrayF64& state_re, const ArrayF64& state_im,
                 const ArrayF64_2& derivatives_re, const ArrayF64_2& derivatives_im)
        : re(state_re.contiguous()),
          im(state_im.contiguous()),
          d_re(validation::read_rows(derivatives_re)),
          d_im(validation::read_rows(derivatives_im)) {
        // Validation runs inside the constructor, so a CheckedState exists only once its state and
        // rows have passed. The callers below add only their own extra checks, such as
        // min_probability.
        validate_state_and_derivatives(view());
    }
    // The returned view refers to this object's d_re and d_im, so it must not outlive the
    // CheckedState.
    StateDerivatives view() const { return {re, im, d_re, d_im}; }
};

std::tuple<NdArray<double>, NdArray<double>, NdArray<double>>
py_phase_qnode_fubini_study_metric_native(const ArrayF64& state_re, const ArrayF64& state_im,
                                          const ArrayF64_2& derivatives_re,
                                          const ArrayF64_2& derivatives_im) {
    CheckedState s(state_re, state_im, derivatives_re, derivatives_im);
    FubiniStudy r = fubini_study_metric(s.view());
    // The number of norms equals the number of derivative rows, which is the side length of the
    // metric.
    const std::size_t p = r.norms.size();
    return {array2<double>(std::move(r.metric), p, p), array2<double>(std::move(r.quantum_fisher), p, p),
            array1<double>(std::move(r.norms))};
}

std::tuple<NdArray<double>, NdArray<double>, NdArray<double>>
py_phase_qnode_computational_basis_fisher_native(const ArrayF64& state_re, const ArrayF64& state_im,
                                                 const ArrayF64_2& derivatives_re,
                                                 const ArrayF64_2& derivatives_im,
                                                 double min_probability) {
    CheckedState s(state_re, state_im, derivatives_re, derivatives_im);
    BasisFisher r = computational_basis_fisher(s.view(), min_probability);
    // n is the state length, and the derivatives output is p rows of n.
    const std::size_t p = s.d_re.count, n = s.re.size();
    return {array2<double>(std::move(r.fisher), p, p), array1<double>(std::move(r.probabilities)),
            array2<double>(std::move(r.derivatives), p, n)};
}

}  // namespace

// parse_signature checks this signature text when the program is compiled: two parameters, both
// required.
OQE_FUNCTION(phase_qnode_vector_jvp_native, "(jacobian, tangent)", py_phase_qnode_vector_jvp_native,
             "");

OQE_FUNCTION(phase_qnode_vector_vjp_native, "(jacobian, cotangent)",
             py_phase_qnode_vector_vjp_native, "");

OQE_FUNCTION(phase_qnode_hessian_vector_product_native, "(hessian, vector)",
             py_phase_qnode_hessian_vector_product_native, "");

// Parsed as two parameters with required = 1. symmetry_tolerance carries the default text 1e-12.
OQE_FUNCTION(phase_qnode_vector_hessian_tensor_native, "(hessian_tensor, symmetry_tolerance=1e-12)",
             py_phase_qnode_vector_hessian_tensor_native, "");

OQE_FUNCTION(phase_qnode_fubini_study_metric_native,
             "(state_re, state_im, derivatives_re, derivatives_im)",
             py_phase_qnode_fubini_study_metric_native, "");

// min_probability has no default, so all five parameters are required.
OQE_FUNCTION(phase_qnode_computational_basis_fisher_native,
             "(state_re, state_im, derivatives_re, derivatives_im, min_probability)",
             py_phase_qnode_computational_basis_fisher_native, "");

OQE_FUNCTION_NOARGS(phase_qnode_complex_derivative_contract_native,
                    py_phase_qnode_complex_derivative_contract_native, "");

}  // namespace oqe::qnode_metrics

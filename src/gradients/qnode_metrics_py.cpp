// Dense derivative algebra of a phase-QNode: Jacobian-vector and
// vector-Jacobian products, Hessian-vector products, the checked and
// symmetrised per-output Hessian stack, and the module's real-only contract.
//
// The host hands in the derivative arrays; matrices are read in logical order
// whatever their layout, vectors are read in place. Row sums start at -0.0
// and add rounded products in ascending index, without fused multiply-add.
#include "gradients/qnode_metrics.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/binding.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"

namespace oqe::qnode_metrics {

using validation::all_finite;
using validation::is_finite_bits;

Rows read_array2_rows(const ArrayF64_2& array) { return validation::read_rows(array); }

NdArray<double> nested_to_array2(Rows&& rows) {
    const std::size_t count = rows.count, width = rows.width;
    return array2<double>(std::move(rows).take(), count, width);
}

namespace {

// ------------------------------------------------------------------ kernels

/// out[r] = Σ_k J[r][k]·x[k], each sum from -0.0 in ascending k. Four rows
/// advance together so that their independent sums overlap.
std::vector<double> matrix_vector_product(const Rows& matrix, std::span<const double> x) {
    const std::size_t m = matrix.count, n = matrix.width;
    std::vector<double> out(m);
    std::size_t r = 0;
    for (; r + 4 <= m; r += 4) {
        const double* a = matrix.data + r * n;
        double s0 = -0.0, s1 = -0.0, s2 = -0.0, s3 = -0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double xk = x[k];
            s0 += a[k] * xk;
            s1 += a[n + k] * xk;
            s2 += a[2 * n + k] * xk;
            s3 += a[3 * n + k] * xk;
        }
        out[r] = s0;
        out[r + 1] = s1;
        out[r + 2] = s2;
        out[r + 3] = s3;
    }
    for (; r < m; ++r) {
        auto row = matrix.row(r);
        double sum = -0.0;
        for (std::size_t k = 0; k < n; ++k) sum += row[k] * x[k];
        out[r] = sum;
    }
    return out;
}

/// Columns [k0, k0 + W) of out[k] = Σ_r J[r][k]·c[r], accumulated row by
/// row from +0.0 with the W sums held in registers across all rows.
template <std::size_t W>
void column_block(const Rows& matrix, std::span<const double> c, std::size_t k0, double* out) {
    double acc[W] = {};
    const double* a = matrix.data + k0;
    for (std::size_t r = 0; r < matrix.count; ++r, a += matrix.width) {
        const double cr = c[r];
        for (std::size_t i = 0; i < W; ++i) acc[i] = a[i] * cr + acc[i];
    }
    for (std::size_t i = 0; i < W; ++i) out[k0 + i] = acc[i];
}

/// out[k] = Σ_r J[r][k]·c[r], accumulated row by row from +0.0.
std::vector<double> vector_matrix_product(const Rows& matrix, std::span<const double> c) {
    const std::size_t n = matrix.width;
    std::vector<double> out(n, 0.0);
    std::size_t k0 = 0;
    for (; k0 + 16 <= n; k0 += 16) column_block<16>(matrix, c, k0, out.data());
    for (; k0 + 4 <= n; k0 += 4) column_block<4>(matrix, c, k0, out.data());
    for (; k0 < n; ++k0) column_block<1>(matrix, c, k0, out.data());
    return out;
}

/// The mean of two mirrored off-diagonal Hessian entries, (a + b) · 0.5. A
/// pair whose sum overflows is halved before adding, so finite entries never
/// turn infinite.
inline double symmetric_mean(double a, double b) noexcept {
    double mean = (a + b) * 0.5;
    if (!is_finite_bits(mean)) mean = a * 0.5 + b * 0.5;
    return mean;
}

// ------------------------------------------------------------- validation

/// (row count, column count) of a non-empty matrix of finite values.
std::pair<std::size_t, std::size_t> validate_matrix(std::string_view name, const Rows& rows) {
    if (rows.count == 0) fail("{} must have at least one row", name);
    if (rows.width == 0) fail("{} must have at least one column", name);
    if (all_finite(rows.all())) return {rows.count, rows.width};
    for (std::size_t i = 0; i < rows.count; ++i) {
        auto row = rows.row(i);
        for (std::size_t j = 0; j < row.size(); ++j)
            if (!is_finite_bits(row[j]))
                fail("{}[{}] must be finite, got {}", format("{}[{}]", name, i), j, row[j]);
    }
    return {rows.count, rows.width};
}

void validate_finite_vector(std::span<const double> v, std::string_view name) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!is_finite_bits(v[i])) fail("{}[{}] must be finite, got {}", name, i, v[i]);
}

// ---------------------------------------------------------------- wrappers

NdArray<double> py_phase_qnode_vector_jvp_native(const ArrayF64_2& jacobian, const ArrayF64& tangent) {
    Rows j = read_array2_rows(jacobian);
    auto t = tangent.contiguous();
    const std::size_t n = validate_matrix("jacobian", j).second;
    if (t.size() != n) fail("tangent length must match Jacobian column count: {} != {}", t.size(), n);
    validate_finite_vector(t, "tangent");
    return array1<double>(matrix_vector_product(j, t));
}

NdArray<double> py_phase_qnode_vector_vjp_native(const ArrayF64_2& jacobian,
                                                 const ArrayF64& cotangent) {
    Rows j = read_array2_rows(jacobian);
    auto c = cotangent.contiguous();
    const std::size_t m = validate_matrix("jacobian", j).first;
    if (c.size() != m) fail("cotangent length must match Jacobian row count: {} != {}", c.size(), m);
    validate_finite_vector(c, "cotangent");
    return array1<double>(vector_matrix_product(j, c));
}

NdArray<double> py_phase_qnode_hessian_vector_product_native(const ArrayF64_2& hessian,
                                                             const ArrayF64& vector) {
    Rows h = read_array2_rows(hessian);
    auto v = vector.contiguous();
    auto [m, n] = validate_matrix("hessian", h);
    if (m != n) fail("hessian must be square, got {}x{}", m, n);
    if (v.size() != n) fail("vector length must match Hessian width: {} != {}", v.size(), n);
    validate_finite_vector(v, "vector");
    return array1<double>(matrix_vector_product(h, v));
}

using ArrayF64_3 = Array<double, 3>;

NdArray<double> py_phase_qnode_vector_hessian_tensor_native(const ArrayF64_3& hessian_tensor,
                                                            double symmetry_tolerance) {
    const std::size_t m = hessian_tensor.dim(0);
    const std::size_t p = hessian_tensor.dim(1);
    const std::size_t q = hessian_tensor.dim(2);
    const double tol = symmetry_tolerance;
    if (m == 0) fail("hessian tensor must have at least one output component");
    if (!is_finite_bits(tol) || tol < 0.0)
        fail("symmetry_tolerance must be a finite non-negative value, got {}", tol);
    if (p == 0) fail("hessian tensor must have a non-empty parameter axis");
    // Every row of a regular array shares one width, so the first row decides.
    if (q != p) fail("hessian tensor component {} row {} has width {}, expected {}", 0, 0, q, p);

    // p = q here, and m·p·p elements already exist in the input. An aligned
    // C-ordered tensor is read in place; any other layout is copied once.
    const std::size_t block = p * p;
    const double* tensor = reinterpret_cast<const double*>(hessian_tensor.bytes());
    std::vector<double> copy;
    const int flags = hessian_tensor.flags();
    if (!(flags & NPY_ARRAY_C_CONTIGUOUS) || !(flags & NPY_ARRAY_ALIGNED)) {
        copy.resize(m * block);
        const char* base = hessian_tensor.bytes();
        const npy_intp s0 = hessian_tensor.stride(0), s1 = hessian_tensor.stride(1),
                       s2 = hessian_tensor.stride(2);
        double* out = copy.data();
        for (std::size_t c = 0; c < m; ++c)
            for (std::size_t k = 0; k < p; ++k) {
                const char* src =
                    base + static_cast<npy_intp>(c) * s0 + static_cast<npy_intp>(k) * s1;
                for (std::size_t j = 0; j < p; ++j, src += s2)
                    std::memcpy(out++, src, sizeof(double));
            }
        tensor = copy.data();
    }

    std::vector<double> s(m * block);
    for (std::size_t c = 0; c < m; ++c) {
        const double* T = tensor + c * block;
        double* S = s.data() + c * block;
        if (!all_finite({T, block}))
            for (std::size_t k = 0; k < p; ++k)
                for (std::size_t j = 0; j < p; ++j)
                    if (!is_finite_bits(T[k * p + j]))
                        fail("{}[{}] must be finite, got {}", format("hessian_tensor[{}][{}]", c, k),
                             j, T[k * p + j]);
        for (std::size_t k = 0; k < p; ++k) {
            S[k * p + k] = T[k * p + k];  // (a + a)·0.5 = a, without the overflow
            for (std::size_t j = k + 1; j < p; ++j) {
                const double a = T[k * p + j];
                const double b = T[j * p + k];
                if (std::fabs(a - b) > tol) [[unlikely]]
                    fail("hessian tensor component {} is not symmetric at ({}, {}): {} != {}", c, k, j,
                         a, b);
                const double mean = symmetric_mean(a, b);
                S[k * p + j] = mean;
                S[j * p + k] = mean;
            }
        }
    }
    return array3<double>(std::move(s), m, p, p);
}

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

}  // namespace

OQE_FUNCTION(phase_qnode_vector_jvp_native, "(jacobian, tangent)", py_phase_qnode_vector_jvp_native,
             "");

OQE_FUNCTION(phase_qnode_vector_vjp_native, "(jacobian, cotangent)",
             py_phase_qnode_vector_vjp_native, "");

OQE_FUNCTION(phase_qnode_hessian_vector_product_native, "(hessian, vector)",
             py_phase_qnode_hessian_vector_product_native, "");

OQE_FUNCTION(phase_qnode_vector_hessian_tensor_native, "(hessian_tensor, symmetry_tolerance=1e-12)",
             py_phase_qnode_vector_hessian_tensor_native, "");

OQE_FUNCTION_NOARGS(phase_qnode_complex_derivative_contract_native,
                    py_phase_qnode_complex_derivative_contract_native, "");

}  // namespace oqe::qnode_metrics

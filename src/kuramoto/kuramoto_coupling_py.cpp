// Python bindings of the Kuramoto coupling forces, Jacobians, interaction
// energies and local observables. Each wrapper checks theta (contiguity,
// then finiteness), then the matrix's shape or the harmonic order as its
// family requires, reads the matrix in logical order whatever its layout,
// calls its kernel and returns a float or a float64 array.
#include <cstdint>
#include <span>
#include <vector>

#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "kuramoto/kuramoto_coupling.hpp"
#include "kuramoto/kuramoto_observables.hpp"

namespace oqe::kuramoto_coupling {

namespace {

using validation::validate_finite_vector;

/// theta, then the matrix `name`: N × N, in any layout, read row-major.
struct Operands {
    // Span over the validated phases; its length is the order N that every matrix must match.
    std::span<const double> theta;
    // Filled by read_rows only after the shape check, so all() hands the kernels N² values in
    // logical row-major order.
    Rows matrix;
    std::size_t n() const noexcept { return theta.size(); }
};

// Theta is validated before the matrix, so a non-finite phase is reported even when the matrix is
// also wrong. name appears only in the error text: three phases with a 3×4 coupling fail as
// "coupling must be a square matrix of order 3, got shape [3, 4]".
Operands checked_operands(const ArrayF64& theta, const ArrayF64_2& matrix, const char* name) {
    auto th = validate_finite_vector(theta, "theta");
    const std::size_t n = th.size();
    // Both dimensions are tested against N, so a square 4×4 matrix still fails with three phases,
    // and an empty theta accepts only a 0×0 matrix.
    if (matrix.dim(0) != n || matrix.dim(1) != n)
        fail("{} must be a square matrix of order {}, got shape {}", name, n,
             format("[{}, {}]", matrix.dim(0), matrix.dim(1)));
    // Reading happens only once the matrix is known to be N×N.
    return {th, validation::read_rows(matrix)};
}

using MatrixKernel = std::vector<double> (*)(std::span<const double>, std::span<const double>);

// Shared path for matrix kernels whose result has one entry per oscillator.
NdArray<double> vector_of(MatrixKernel kernel, const ArrayF64& theta, const ArrayF64_2& matrix,
                          const char* name) {
    Operands op = checked_operands(theta, matrix, name);
    // The kernel's vector becomes a one-dimensional float64 array.
    return array1<double>(kernel(op.theta, op.matrix.all()));
}

// Shared path for matrix kernels that return N² values row-major, reshaped to N×N; for N = 3,
// values 0–2 form row 0, 3–5 form row 1 and 6–8 form row 2.
NdArray<double> matrix_of(MatrixKernel kernel, const ArrayF64& theta, const ArrayF64_2& matrix,
                          const char* name) {
    Operands op = checked_operands(theta, matrix, name);
    // The shape comes from theta's length and not from the kernel's output, so the kernel must
    // return exactly N² values.
    return array2<double>(kernel(op.theta, op.matrix.all()), op.n(), op.n());
}

// ---------------------------------------------------------------- networked

NdArray<double> py_networked_kuramoto_force(const ArrayF64& theta, const ArrayF64_2& coupling) {
    // Forwards to the networked force kernel, with "coupling" as the matrix's name in shape
    // errors.
    return vector_of(networked_kuramoto_force, theta, coupling, "coupling");
}

NdArray<double> py_networked_kuramoto_jacobian(const ArrayF64& theta,
                                               const ArrayF64_2& coupling) {
    // Same checks as the force, returning the N×N Jacobian.
    return matrix_of(networked_kuramoto_jacobian, theta, coupling, "coupling");
}

NdArray<double> py_sakaguchi_force(const ArrayF64& theta, const ArrayF64_2& coupling,
                                   double frustration) {
    // The extra frustration angle rules out the two-argument MatrixKernel helpers, so the checks
    // are called directly; frustration is passed on as given.
    Operands op = checked_operands(theta, coupling, "coupling");
    return array1<double>(sakaguchi_force(op.theta, op.matrix.all(), frustration));
}

NdArray<double> py_sakaguchi_jacobian(const ArrayF64& theta, const ArrayF64_2& coupling,
                                      double frustration) {
    // Same pattern as the force, with the result shaped N×N from theta's length.
    Operands op = checked_operands(theta, coupling, "coupling");
    return array2<double>(sakaguchi_jacobian(op.theta, op.matrix.all(), frustration), op.n(),
                          op.n());
}

// ---------------------------------------------------------------- energy

double py_kuramoto_interaction_energy(const ArrayF64& theta, const ArrayF64_2& coupling) {
    // A scalar result fits neither helper, so the kernel's double is returned directly.
    Operands op = checked_operands(theta, coupling, "coupling");
    return kuramoto_interaction_energy(op.theta, op.matrix.all());
}

NdArray<double> py_kuramoto_interaction_energy_gradient(const ArrayF64& theta,
                                                        const ArrayF64_2& coupling) {
    // The gradient has one entry per oscillator, so it takes the vector path.
    return vector_of(kuramoto_interaction_energy_gradient, theta, coupling, "coupling");
}

NdArray<double> py_kuramoto_interaction_energy_hessian(const ArrayF64& theta,
                                                       const ArrayF64_2& coupling) {
    // The Hessian takes the N×N matrix path.
    return matrix_of(kuramoto_interaction_energy_hessian, theta, coupling, "coupling");
}

// ---------------------------------------------------------------- mean field

std::span<const double> checked_theta(const ArrayF64& theta) {
    // The mean-field families take a scalar coupling instead of a matrix, so theta is the only
    // operand validated.
    return validate_finite_vector(theta, "theta");
}

/// The Daido pair's checks: the harmonic order before theta.
std::span<const double> checked_daido(const ArrayF64& theta, std::int64_t m, double& md) {
    // The harmonic order is checked first and handed back as a double through md, so an invalid m
    // is reported before any problem with theta.
    md = kuramoto_observables::checked_harmonic(m, "");
    return checked_theta(theta);
}

NdArray<double> py_mean_field_force(const ArrayF64& theta, double coupling) {
    // The scalar coupling goes to the kernel as given.
    return array1<double>(mean_field_force(checked_theta(theta), coupling));
}

NdArray<double> py_mean_field_jacobian(const ArrayF64& theta, double coupling) {
    // Theta is kept in a local because its length shapes the N×N result after the kernel returns.
    auto th = checked_theta(theta);
    return array2<double>(mean_field_jacobian(th, coupling), th.size(), th.size());
}

NdArray<double> py_sakaguchi_mean_field_force(const ArrayF64& theta, double coupling,
                                              double frustration) {
    // Coupling and frustration are forwarded as given.
    return array1<double>(sakaguchi_mean_field_force(checked_theta(theta), coupling, frustration));
}

NdArray<double> py_sakaguchi_mean_field_jacobian(const ArrayF64& theta, double coupling,
                                                 double frustration) {
    // Shaped N×N from the validated theta, as in the plain mean-field Jacobian.
    auto th = checked_theta(theta);
    return array2<double>(sakaguchi_mean_field_jacobian(th, coupling, frustration), th.size(),
                          th.size());
}

NdArray<double> py_daido_mean_field_force(const ArrayF64& theta, double coupling,
                                          std::int64_t m) {
    // Left unset here; checked_daido writes it before the kernel reads it.
    double md;
    auto th = checked_daido(theta, m, md);
    return array1<double>(daido_mean_field_force(th, coupling, md));
}

NdArray<double> py_daido_mean_field_jacobian(const ArrayF64& theta, double coupling,
                                             std::int64_t m) {
    double md;
    auto th = checked_daido(theta, m, md);
    return array2<double>(daido_mean_field_jacobian(th, coupling, md), th.size(), th.size());
}

NdArray<double> py_triadic_mean_field_force(const ArrayF64& theta, double coupling) {
    // Only theta is validated; the triadic kernel receives the coupling as given.
    return array1<double>(triadic_mean_field_force(checked_theta(theta), coupling));
}

NdArray<double> py_triadic_mean_field_jacobian(const ArrayF64& theta, double coupling) {
    auto th = checked_theta(theta);
    return array2<double>(triadic_mean_field_jacobian(th, coupling), th.size(), th.size());
}

// ---------------------------------------------------------------- local

NdArray<double> py_local_order_parameter(const ArrayF64& theta, const ArrayF64_2& adjacency) {
    // The local observables reuse the matrix helpers, with "adjacency" as the name in shape
    // errors.
    return vector_of(local_order_parameter, theta, adjacency, "adjacency");
}

NdArray<double> py_local_order_parameter_jacobian(const ArrayF64& theta,
                                                  const ArrayF64_2& adjacency) {
    return matrix_of(local_order_parameter_jacobian, theta, adjacency, "adjacency");
}

NdArray<double> py_local_mean_phase(const ArrayF64& theta, const ArrayF64_2& adjacency) {
    // One mean phase per node, through the vector path.
    return vector_of(local_mean_phase, theta, adjacency, "adjacency");
}

NdArray<double> py_local_mean_phase_jacobian(const ArrayF64& theta,
                                             const ArrayF64_2& adjacency) {
    return matrix_of(local_mean_phase_jacobian, theta, adjacency, "adjacency");
}

}  // namespace

// Each registration below ties a Python name and argument list to one wrapper above and its
// docstring. With K all ones and θ = [0, π/2], the stated formula gives F = [1, −1].
OQE_FUNCTION(networked_kuramoto_force, "(theta, coupling)", py_networked_kuramoto_force,
             "Compute the networked Kuramoto coupling force F_j = Σ_k K_jk sin(θ_k − θ_j).\n"
             "\n"
             "``coupling`` is the N×N coupling matrix K. The k = j term is sin(0) = 0, so the force\n"
             "is independent of the diagonal of K.");

OQE_FUNCTION(networked_kuramoto_jacobian, "(theta, coupling)", py_networked_kuramoto_jacobian,
             "Compute the networked Kuramoto stability Jacobian J_jl = ∂F_j/∂θ_l.\n"
             "\n"
             "J_jl = K_jl cos(θ_l − θ_j) for l ≠ j, with J_jj = −Σ_{k≠j} K_jk cos(θ_k − θ_j). The\n"
             "matrix is symmetric when K is, and every row sums to zero (the global-phase Goldstone\n"
             "mode). It is independent of the diagonal of K.");

// By the stated formula, with α = π/2, K all ones and θ = [0, 0], each of the two oscillators gets
// F_j = sin(−π/2) = −1.
OQE_FUNCTION(sakaguchi_force, "(theta, coupling, frustration)", py_sakaguchi_force,
             "Compute the Kuramoto–Sakaguchi frustrated force F_j = Σ_{k≠j} K_jk sin(θ_k − θ_j − α).\n"
             "\n"
             "``coupling`` is the N×N matrix K and ``frustration`` is the angle α. The self-coupling\n"
             "term is excluded. For α = 0 this is the networked-Kuramoto force.");

OQE_FUNCTION(sakaguchi_jacobian, "(theta, coupling, frustration)", py_sakaguchi_jacobian,
             "Compute the Kuramoto–Sakaguchi stability Jacobian J_jl = ∂F_j/∂θ_l.\n"
             "\n"
             "J_jl = K_jl cos(θ_l − θ_j − α) for l ≠ j, with J_jj = −Σ_{k≠j} K_jk cos(θ_k − θ_j − α).\n"
             "Every row sums to zero; for α ≠ 0 the matrix is asymmetric even for symmetric K.");

// By the stated formula, two oscillators with K all ones and equal phases have E = −½ · 4 = −2,
// since all four terms, including the diagonal, contribute cos 0.
OQE_FUNCTION(kuramoto_interaction_energy, "(theta, coupling)", py_kuramoto_interaction_energy,
             "Compute the Kuramoto interaction energy E = −½ Σ_jk K_jk cos(θ_j − θ_k).\n"
             "\n"
             "``coupling`` is the N×N coupling matrix K. For symmetric K this is the Lyapunov\n"
             "function whose gradient flow is the dynamics.");

OQE_FUNCTION(kuramoto_interaction_energy_gradient, "(theta, coupling)",
             py_kuramoto_interaction_energy_gradient,
             "Compute the gradient ∂E/∂θ_j = ½ Σ_k (K_jk + K_kj) sin(θ_j − θ_k) of the interaction\n"
             "energy.\n"
             "\n"
             "The components sum to zero (E is invariant under a global phase shift). For symmetric K\n"
             "this equals the negated networked-Kuramoto force.");

OQE_FUNCTION(kuramoto_interaction_energy_hessian, "(theta, coupling)",
             py_kuramoto_interaction_energy_hessian,
             "Compute the Hessian ∂²E/∂θ_i∂θ_l of the Kuramoto interaction energy.\n"
             "\n"
             "H_il = −½(K_il + K_li) cos(θ_i − θ_l) for l ≠ i, with H_ii = −Σ_{l≠i} H_il. The matrix\n"
             "is symmetric and every row sums to zero; for symmetric K it equals the negated networked\n"
             "Jacobian.");

// By the stated formula, phases [0, π] give C = S = 0 and so a zero force for any K.
OQE_FUNCTION(mean_field_force, "(theta, coupling)", py_mean_field_force,
             "Compute the Kuramoto mean-field coupling force F_j = K (S cos θ_j − C sin θ_j).\n"
             "\n"
             "This is the phase-coupling term of the all-to-all Kuramoto dynamics, with\n"
             "C = <cos θ> and S = <sin θ>.");

// The row sums vanish by the formula: for each j, the off-diagonal (K/N) cos terms summed over k
// equal K(C cos θ_j + S sin θ_j), which the diagonal term cancels.
OQE_FUNCTION(mean_field_jacobian, "(theta, coupling)", py_mean_field_jacobian,
             "Compute the Kuramoto synchronisation stability Jacobian J_jk = ∂F_j/∂θ_k.\n"
             "\n"
             "J_jk = (K/N) cos(θ_j − θ_k) − K δ_jk (C cos θ_j + S sin θ_j). The matrix is symmetric\n"
             "and every row sums to zero (the global-phase Goldstone mode).");

OQE_FUNCTION(sakaguchi_mean_field_force, "(theta, coupling, frustration)",
             py_sakaguchi_mean_field_force,
             "Compute the Sakaguchi–Kuramoto mean-field force F_j = K r sin(ψ − θ_j − α).\n"
             "\n"
             "Expanded as K [(S cos θ_j − C sin θ_j) cos α − (C cos θ_j + S sin θ_j) sin α] with\n"
             "C = ⟨cos θ⟩, S = ⟨sin θ⟩. For α = 0 this is the mean-field force.");

OQE_FUNCTION(sakaguchi_mean_field_jacobian, "(theta, coupling, frustration)",
             py_sakaguchi_mean_field_jacobian,
             "Compute the Sakaguchi–Kuramoto mean-field stability Jacobian J_jl = ∂F_j/∂θ_l.\n"
             "\n"
             "J_jl = (K/N) cos(θ_j − θ_l + α) − δ_jl K (C cos(θ_j + α) + S sin(θ_j + α)). Non-symmetric for\n"
             "α ≠ 0 (the dynamics are non-variational), yet every row sums to zero.");

// Here m is the harmonic order that checked_daido validates before theta.
OQE_FUNCTION(daido_mean_field_force, "(theta, coupling, m)", py_daido_mean_field_force,
             "Compute the Daido m-th-harmonic mean-field force F_j = K (S_m cos m θ_j − C_m sin m θ_j).\n"
             "\n"
             "With C_m = ⟨cos m θ⟩, S_m = ⟨sin m θ⟩. For m = 1 this is the mean-field force.");

OQE_FUNCTION(daido_mean_field_jacobian, "(theta, coupling, m)", py_daido_mean_field_jacobian,
             "Compute the Daido m-th-harmonic mean-field stability Jacobian J_jl = ∂F_j/∂θ_l.\n"
             "\n"
             "J_jl = K m [(1/N) cos(m(θ_j − θ_l)) − δ_jl (C_m cos m θ_j + S_m sin m θ_j)]. The matrix is\n"
             "symmetric and every row sums to zero (the global-phase Goldstone mode).");

// The r² factor follows from the expansion, since 2CS and C² − S² equal r² sin 2ψ and r² cos 2ψ.
OQE_FUNCTION(triadic_mean_field_force, "(theta, coupling)", py_triadic_mean_field_force,
             "Compute the triadic (2-simplex) Kuramoto mean-field force F_j = K r² sin(2ψ − 2θ_j).\n"
             "\n"
             "Expanded as K [2 C S cos 2θ_j − (C² − S²) sin 2θ_j] with C = ⟨cos θ⟩, S = ⟨sin θ⟩. The r²\n"
             "scaling drives explosive (abrupt) synchronisation.");

OQE_FUNCTION(triadic_mean_field_jacobian, "(theta, coupling)", py_triadic_mean_field_jacobian,
             "Compute the triadic Kuramoto mean-field stability Jacobian J_jl = ∂F_j/∂θ_l.\n"
             "\n"
             "J_jl = (2K/N) (C cos(2θ_j − θ_l) + S sin(2θ_j − θ_l)) on the off-diagonal, with the\n"
             "−2K (2 C S sin 2θ_j + (C² − S²) cos 2θ_j) curvature added on the diagonal. Non-symmetric\n"
             "(the higher-order mean field is non-variational), yet every row sums to zero.");

// By the stated formula, a node whose row is [0, 1, 1] has r_j = 1 when θ_1 = θ_2, and r_j = 0
// when the two phases differ by π.
OQE_FUNCTION(local_order_parameter, "(theta, adjacency)", py_local_order_parameter,
             "Compute the network-local Kuramoto order parameter r_j = |Σ_k A_jk e^{iθ_k}| / Σ_k A_jk.\n"
             "\n"
             "``adjacency`` is the N×N non-negative adjacency matrix A. A zero-degree node has r_j = 0.");

OQE_FUNCTION(local_order_parameter_jacobian, "(theta, adjacency)",
             py_local_order_parameter_jacobian,
             "Compute the Jacobian ∂r_j/∂θ_l = (A_jl / d_j) sin(ψ_j − θ_l) of the local order parameter.\n"
             "\n"
             "A zero-degree node or an incoherent neighbourhood (|Σ_k A_jk e^{iθ_k}| = 0) yields a zero\n"
             "subgradient row.");

// A node whose neighbours all sit at phase π/2 gets ψ_j ≈ π/2, because the cosine sum is about
// zero and the sine sum is positive.
OQE_FUNCTION(local_mean_phase, "(theta, adjacency)", py_local_mean_phase,
             "Compute the network-local mean phase ψ_j = atan2(Σ_k A_jk sin θ_k, Σ_k A_jk cos θ_k).\n"
             "\n"
             "A zero-degree node or an incoherent neighbourhood (|Σ_k A_jk e^{iθ_k}| = 0) yields ψ_j = 0.");

// Dividing by |Z_j| rather than by the degree makes this Jacobian grow as the neighbourhood loses
// coherence, until |Z_j| = 0, where the row is zeroed.
OQE_FUNCTION(local_mean_phase_jacobian, "(theta, adjacency)", py_local_mean_phase_jacobian,
             "Compute the Jacobian ∂ψ_j/∂θ_l = A_jl cos(ψ_j − θ_l) / |Z_j| of the local mean phase.\n"
             "\n"
             "A zero-degree node or an incoherent neighbourhood (|Z_j| = 0) yields a zero subgradient row.");

}  // namespace oqe::kuramoto_coupling

// Python bindings of the pairwise-Kuramoto Euler family. Each wrapper checks
// its arguments in its own fixed order (dt first, then the vectors, then
// the coupling `k`, which must be C-contiguous and finite), calls the
// kernel and returns float64 arrays.
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "kuramoto/kuramoto.hpp"

namespace oqe::kuramoto {

namespace {

using validation::require_finite_values;
using validation::validate_finite_vector;
using validation::validate_positive_finite;

// Renders the actual shape for error messages: a 3 × 4 array becomes "[3, 4]".
std::string shape_text(std::size_t rows, std::size_t cols) {
    return format("[{}, {}]", rows, cols);
}

/// The coupling check of every function here: shape, then C order, then
/// finiteness; returns the n² values row-major (viewed in place).
std::span<const double> validate_square_matrix(const ArrayF64_2& k, std::size_t n) {
    // Shape is tested first, so a wrongly shaped array is reported by its shape even if it is also
    // non-contiguous or holds NaN.
    if (k.dim(0) != n || k.dim(1) != n)
        fail("{} must have shape ({}, {1}), got {}", "k", n, shape_text(k.dim(0), k.dim(1)));
    // An empty result means the data is not in C order; only a contiguous view is scanned for
    // finiteness and handed on as n² row-major values.
    auto v = k.row_major_view();
    if (!v) fail("{} must be a C-contiguous NumPy array", "k");
    require_finite_values(*v, "k");
    return *v;
}

void check_omega_length(std::span<const double> omega, std::size_t n) {
    // Every caller runs this after the vectors have passed their checks, so a length mismatch is
    // reported only for finite, contiguous data.
    if (omega.size() != n) fail("omega must have length {}, got {}", n, omega.size());
}

/// theta0, then omega: contiguity, then finiteness of each.
std::pair<std::span<const double>, std::span<const double>> checked_vectors(
    const ArrayF64& theta0, const ArrayF64& omega) {
    // theta0 is validated before omega, so when both are bad the error names theta0.
    auto th = validate_finite_vector(theta0, "theta0");
    auto om = validate_finite_vector(omega, "omega");
    return {th, om};
}

/// The vectors, omega's length, then k: the order that follows the scalar
/// checks in every function here but kuramoto_euler and the PT trajectory.
struct Network {
    // The spans own nothing and must not outlive the buffers that validation returned.
    std::span<const double> theta0, omega, k;
};

Network checked_network(const ArrayF64& theta0, const ArrayF64& omega, const ArrayF64_2& k) {
    auto [th, om] = checked_vectors(theta0, omega);
    // omega's length is fixed by theta0 and checked before k, whose expected shape (n, n) also
    // comes from theta0.
    check_omega_length(om, th.size());
    auto kv = validate_square_matrix(k, th.size());
    return {th, om, kv};
}

using Pair = std::tuple<NdArray<double>, NdArray<double>>;
using Quad = std::tuple<NdArray<double>, NdArray<double>, NdArray<double>, NdArray<double>>;

// Shared by the plain and higher-order trajectories, which return the same (times, R) pair.
Pair to_result(Series2&& s) {
    return {array1<double>(std::move(s.times)), array1<double>(std::move(s.r))};
}

NdArray<double> py_kuramoto_euler(const ArrayF64& theta0, const ArrayF64& omega,
                                  const ArrayF64_2& k, double dt, std::uint64_t n_steps) {
    // Unlike checked_network, this checks k before omega's length: with a short omega and a
    // wrongly shaped k, this function reports k. Only the final phases are returned.
    validate_positive_finite("dt", dt);
    auto [th, om] = checked_vectors(theta0, omega);
    auto kv = validate_square_matrix(k, th.size());
    check_omega_length(om, th.size());
    return array1<double>(kuramoto_euler(th, om, kv, dt, n_steps));
}

Pair py_kuramoto_trajectory(const ArrayF64& theta0, const ArrayF64& omega, const ArrayF64_2& k,
                            double dt, std::uint64_t n_steps) {
    validate_positive_finite("dt", dt);
    auto net = checked_network(theta0, omega, k);
    return to_result(kuramoto_trajectory(net.theta0, net.omega, net.k, dt, n_steps));
}

// A closed interval, so the endpoints 0.0 and 1.0 are accepted.
bool in_unit_interval(double v) { return v >= 0.0 && v <= 1.0; }

Quad py_monitored_kuramoto_trajectory(const ArrayF64& theta0, const ArrayF64& omega,
                                      const ArrayF64_2& k, double target_r, double monitor_gain,
                                      double measurement_strength, double dt,
                                      std::uint64_t n_steps) {
    validate_positive_finite("dt", dt);
    // NaN fails every comparison; the infinities fall outside [0, 1].
    if (!in_unit_interval(target_r)) fail("target_r must be finite and in [0, 1]");
    // The first test rejects negatives and NaN; +inf passes it and is caught by the finiteness
    // test, so monitor_gain = inf still fails.
    if (!(monitor_gain >= 0.0) || !validation::is_finite_bits(monitor_gain))
        fail("monitor_gain must be finite and non-negative");
    if (!in_unit_interval(measurement_strength))
        fail("measurement_strength must be finite and in [0, 1]");
    // The network is checked only after all four scalars, so a bad scalar is reported even if the
    // arrays are also invalid.
    auto net = checked_network(theta0, omega, k);
    auto s = monitored_kuramoto_trajectory(net.theta0, net.omega, net.k, target_r, monitor_gain,
                                           measurement_strength, dt, n_steps);
    // The four series in the kernel's field order: times, R, readout, feedback.
    return {array1<double>(std::move(s.times)), array1<double>(std::move(s.r)),
            array1<double>(std::move(s.readout)), array1<double>(std::move(s.feedback))};
}

Pair py_higher_order_kuramoto_trajectory(const ArrayF64& theta0, const ArrayF64& omega,
                                         const ArrayF64_2& k, const ArrayI64_2& hyperedges,
                                         const ArrayF64& hyper_weights, double dt,
                                         std::uint64_t n_steps) {
    validate_positive_finite("dt", dt);
    // The network comes first because its n bounds every hyperedge index.
    auto net = checked_network(theta0, omega, k);
    const std::size_t n = net.theta0.size();
    // The column count is tested before the indices are read, so an (e, 2) array fails without
    // being copied.
    if (hyperedges.dim(1) != 3) fail("hyperedges must have shape (n_edges, 3)");
    // The indices address the phases at every step: checked and used from
    // one private copy.
    auto edges = validation::read_once(hyperedges, "hyperedges");
    // Each index must lie in [0, n): with n = 4, both 4 and −1 fail, and the message cites the
    // first offending value met.
    for (std::int64_t v : edges)
        if (v < 0 || static_cast<std::uint64_t>(v) >= n)
            fail("hyperedge index {} is outside [0, {})", v, n);
    auto w = validate_finite_vector(hyper_weights, "hyper_weights");
    // The weight count must equal the row count of hyperedges, one weight per triad.
    const std::size_t e = hyperedges.dim(0);
    if (w.size() != e) fail("hyper_weights must have length {}, got {}", e, w.size());
    return to_result(
        higher_order_kuramoto_trajectory(net.theta0, net.omega, net.k, edges, w, dt, n_steps));
}

Quad py_pt_symmetric_kuramoto_trajectory(const ArrayF64& theta0, const ArrayF64& omega,
                                         const ArrayF64_2& k, const ArrayF64& gain_loss,
                                         double dt, std::uint64_t n_steps) {
    validate_positive_finite("dt", dt);
    // Here gain_loss finiteness is checked before omega's length, and k comes last, after both
    // lengths.
    auto [th, om] = checked_vectors(theta0, omega);
    auto g = validate_finite_vector(gain_loss, "gain_loss");
    const std::size_t n = th.size();
    check_omega_length(om, n);
    if (g.size() != n) fail("gain_loss must have length {}, got {}", n, g.size());
    auto kv = validate_square_matrix(k, n);
    // For n = 0 the balance check is skipped entirely.
    if (n > 0) {
        // A plain sum from −0.0 in index order, against an absolute tolerance.
        double sum = -0.0;
        for (double v : g) sum += v;
        // The tolerance is absolute: [0.5, −0.5] passes and [1e-9, 0] fails; the negated
        // comparison also rejects a sum that overflows, as [1e308, 1e308, −1e308, −1e308] reaches
        // +inf in index order.
        if (!(std::abs(sum) <= 1e-10)) fail("gain_loss must sum to zero for balanced PT symmetry");
    }
    auto s = pt_symmetric_kuramoto_trajectory(th, om, kv, g, dt, n_steps);
    return {array1<double>(std::move(s.times)), array1<double>(std::move(s.r)),
            array1<double>(std::move(s.pt_norm)), array1<double>(std::move(s.imbalance))};
}

using Features = std::tuple<NdArray<double>, NdArray<double>, NdArray<double>>;

Features py_kuramoto_witness_candidate_features(const ArrayF64& theta0, const ArrayF64& omega,
                                                const ArrayF64_2& k,
                                                const ArrayF64_2& candidates, double dt,
                                                std::uint64_t n_steps) {
    validate_positive_finite("dt", dt);
    auto net = checked_network(theta0, omega, k);
    // The column count is checked before contiguity and finiteness; each row holds coupling_scale,
    // omega_scale and phase_bias in that order.
    if (candidates.dim(1) != 3) fail("{} must have shape (n_candidates, {})", "candidates", 3);
    auto rows = candidates.row_major_view();
    if (!rows) fail("{} must be a C-contiguous NumPy array", "candidates");
    require_finite_values(*rows, "candidates");
    // Every row is checked before any is integrated: the same outcome as
    // checking each in turn, without the wasted work.
    for (std::size_t c = 0; c < rows->size(); c += 3)
        if ((*rows)[c] < 0.0 || (*rows)[c + 1] < 0.0)
            fail("candidate coupling_scale and omega_scale must be non-negative");
    const std::size_t n = net.theta0.size();
    // m here is the candidate count, not a harmonic order; the final phases come back as an m × n
    // array, one row of n phases per candidate.
    const std::size_t m = candidates.dim(0);
    auto f = kuramoto_witness_candidate_features(net.theta0, net.omega, net.k, *rows, dt, n_steps);
    return {array1<double>(std::move(f.r)), array1<double>(std::move(f.mean_cos)),
            array2<double>(std::move(f.phases), m, n)};
}

}  // namespace

OQE_FUNCTION(kuramoto_euler, "(theta0, omega, k, dt, n_steps)", py_kuramoto_euler,
             "Classical Kuramoto ODE step (vectorised, no Python overhead).\n"
             "θ' = ω + (K ∘ sin(θ_outer − θ_inner)) · 1, with (θ_outer − θ_inner)_ij = θ_j − θ_i.\n"
             "Returns new θ after n_steps of Euler integration.");

OQE_FUNCTION(kuramoto_trajectory, "(theta0, omega, k, dt, n_steps)", py_kuramoto_trajectory,
             "Parallel classical Kuramoto trajectory.\n"
             "Returns (times, R_values) for each timestep.");

OQE_FUNCTION(higher_order_kuramoto_trajectory,
             "(theta0, omega, k, hyperedges, hyper_weights, dt, n_steps)",
             py_higher_order_kuramoto_trajectory,
             "Higher-order simplicial Kuramoto trajectory.\n"
             "\n"
             "Pairwise term: K_ij sin(theta_j - theta_i).\n"
             "Anchored triadic term: B_a sin(theta_j + theta_k - 2 theta_i) for each\n"
             "hyperedge row (i, j, k).");

OQE_FUNCTION(monitored_kuramoto_trajectory,
             "(theta0, omega, k, target_r, monitor_gain, measurement_strength, dt, n_steps)",
             py_monitored_kuramoto_trajectory,
             "Monitored Kuramoto trajectory with deterministic measurement-feedback closure.\n"
             "\n"
             "The instantaneous readout is R_m = (1-strength)R + strength*target_R.  The\n"
             "feedback term g(target_R - R_m) sin(psi - theta_i) pulls phases toward the\n"
             "measured mean phase without changing the pairwise Kuramoto law.");

OQE_FUNCTION(pt_symmetric_kuramoto_trajectory, "(theta0, omega, k, gain_loss, dt, n_steps)",
             py_pt_symmetric_kuramoto_trajectory,
             "PT-symmetric complex Kuramoto trajectory with balanced gain/loss.\n"
             "\n"
             "The complex oscillator evolves as z_i' = (gain_i + i dtheta_i) z_i and is\n"
             "renormalised after each Euler step so the returned R isolates phase locking\n"
             "while pt_norm and imbalance expose the non-Hermitian gain/loss channel.");

OQE_FUNCTION(kuramoto_witness_candidate_features, "(theta0, omega, k, candidates, dt, n_steps)",
             py_kuramoto_witness_candidate_features,
             "Batch candidate features for automated Kuramoto witness discovery.\n"
             "\n"
             "Candidate columns are `(coupling_scale, omega_scale, phase_bias)`.  The\n"
             "kernel integrates the classical Kuramoto dynamics and returns final R,\n"
             "mean pairwise cos(theta_i-theta_j), and final phases for downstream witness\n"
             "scoring in Python.");

}  // namespace oqe::kuramoto

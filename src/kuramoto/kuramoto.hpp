// Explicit-Euler integrators of the classical Kuramoto flow that share one
// derivative, d_i = ω_i + Σ_j K_ij · sin(θ_j − θ_i) summed from ω_i (not from
// zero, so it rounds differently from kuramoto_common's networked force):
// the plain step and trajectory, a measurement-feedback variant, three-body
// hyperedges, complex amplitudes with balanced gain and loss, and a batch of
// scaled candidates.
//
// Every kernel takes n phases, n frequencies and the n² couplings K
// row-major, already checked by the caller; a length mismatch it sees is an
// internal failure. Products and sums are grouped as each contract writes
// them and never contracted, so results are reproducible bit for bit.
// Non-finite values arising during integration propagate. Result sizes are
// checked (std::bad_alloc when they do not fit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace oqe::kuramoto {

/// out[i] = ω_i + Σ_j sin(θ_j − θ_i) · K_ij: the sum starts at omega[i] and
/// adds each product in ascending j, the diagonal included (a signed zero
/// for a finite K_ii). `sines` is scratch of n² values, filled with the
/// pair sines of theta by pair_kernel::pair_sines (one library call per
/// unordered pair, each entry the direct call's value).
void phase_step_pairwise(std::span<const double> theta, std::span<const double> omega,
                         std::span<const double> k_flat, std::span<double> sines,
                         std::span<double> out);

/// phase_step_pairwise with its scratch allocated once for repeated steps
/// on n phases: derivative() leaves the n derivative values in `d`.
struct PairwiseDerivative {
    std::vector<double> sines;
    std::vector<double> d;
    explicit PairwiseDerivative(std::size_t n);

    void derivative(std::span<const double> theta, std::span<const double> omega,
                    std::span<const double> k_flat) {
        phase_step_pairwise(theta, omega, k_flat, sines, d);
    }
};

/// θ after n_steps Euler steps θ_i ← (d_i · dt) + θ_i, d from
/// phase_step_pairwise of the state before the step.
std::vector<double> kuramoto_euler(std::span<const double> theta0, std::span<const double> omega,
                                   std::span<const double> k_flat, double dt,
                                   std::uint64_t n_steps);

/// Time stamps s · dt and order parameters R after s steps, s = 0 … n_steps.
struct Series2 {
    std::vector<double> times;
    std::vector<double> r;
};

/// The steps of kuramoto_euler, recording times[s] = s · dt (s as float64)
/// and R(θ) = sqrt(C·C + S·S) / N of the state after s steps (NaN for
/// N = 0). Both arrays hold n_steps + 1 values.
Series2 kuramoto_trajectory(std::span<const double> theta0, std::span<const double> omega,
                            std::span<const double> k_flat, double dt, std::uint64_t n_steps);

/// Times, R, readout R_m and feedback gain after t steps, t = 0 … n_steps.
struct MonitoredSeries {
    std::vector<double> times;
    std::vector<double> r;
    std::vector<double> readout;
    std::vector<double> feedback;
};

/// Measurement feedback: at t, R and ψ = atan2(S, C) of the current state,
/// R_m = (R · (1.0 − s)) + s · target_r and G = (target_r − R_m) · gain are
/// recorded; unless t = n_steps, the step adds
/// (sin(ψ − θ_i) · G) to d_i before the Euler update.
MonitoredSeries monitored_kuramoto_trajectory(std::span<const double> theta0,
                                      std::span<const double> omega,
                                      std::span<const double> k_flat, double target_r,
                                      double monitor_gain, double measurement_strength,
                                      double dt, std::uint64_t n_steps);

/// As kuramoto_trajectory, with each hyperedge e = (i, j, k) (3 indices in
/// [0, n) per row, row-major) adding (sin((θ_j + θ_k) − (θ_i + θ_i)) · B_e)
/// to d_i after all pairwise terms, in row order, from the phases before
/// the step. The indices are read at every step, so `hyperedges` must not
/// change during the call: the caller hands its private, checked copy.
Series2 higher_order_kuramoto_trajectory(std::span<const double> theta0,
                                         std::span<const double> omega,
                                         std::span<const double> k_flat,
                                         std::span<const std::int64_t> hyperedges,
                                         std::span<const double> hyper_weights, double dt,
                                         std::uint64_t n_steps);

/// Times, norm-corrected R, mean squared modulus and gain-weighted squared
/// modulus after t steps, t = 0 … n_steps.
struct PtSeries {
    std::vector<double> times;
    std::vector<double> r;
    std::vector<double> pt_norm;
    std::vector<double> imbalance;
};

/// Complex amplitudes z_j = (cos θ0_j, sin θ0_j) with gain g_j. At t the
/// phases are read back as atan2(im, re) and the series recorded (R =
/// (|Σ z| / sqrt(X)) / sqrt(N), pt_norm = X / N, imbalance = Y, with
/// X = Σ |z|² and Y = Σ |z|² · g from +0.0); unless t = n_steps, each z_j
/// takes one Euler step of z' = (g_j + i·d_j) z with d from those phases,
/// and the state is rescaled by sqrt(N) / sqrt(T), T = Σ |z|² from −0.0,
/// when T > 0.
PtSeries pt_symmetric_kuramoto_trajectory(std::span<const double> theta0,
                                         std::span<const double> omega,
                                         std::span<const double> k_flat,
                                         std::span<const double> gain_loss, double dt,
                                         std::uint64_t n_steps);

/// Final R (m), mean pairwise cosine (m) and final phases (m × n, row-major).
struct WitnessFeatures {
    std::vector<double> r;
    std::vector<double> mean_cos;
    std::vector<double> phases;
};

/// Per candidate row (coupling_scale, omega_scale, phase_bias) of
/// `candidates` (3m values, scales non-negative: the caller's check), in row
/// order on the calling thread: θ = θ0 + bias, ω' = ω · omega_scale,
/// K' = K · coupling_scale, n_steps Euler steps; then R, the phases, and
/// the mean of cos(θ_a − θ_b) over pairs a < b in pair order from +0.0,
/// divided by n(n − 1)/2 (1.0 without pairs).
WitnessFeatures kuramoto_witness_candidate_features(std::span<const double> theta0,
                                                    std::span<const double> omega,
                                                    std::span<const double> k_flat,
                                                    std::span<const double> candidates,
                                                    double dt, std::uint64_t n_steps);

}  // namespace oqe::kuramoto

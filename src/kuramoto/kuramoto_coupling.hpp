// Coupling forces, stability Jacobians, interaction energies and
// network-local observables of one Kuramoto phase vector θ:
//   - over a coupling matrix K (N × N, K[j][l] the weight with which l acts
//     on j): the networked and Sakaguchi forces and Jacobians, the
//     interaction energy with its gradient and Hessian;
//   - over one scalar coupling strength (mean field): the plain, Sakaguchi,
//     Daido and triadic forces and Jacobians;
//   - over an adjacency matrix A: the local order parameters, local mean
//     phases and their Jacobians.
//
// Every kernel takes the N phases as given (finiteness is the caller's
// check) and matrices as N² values row-major (a length mismatch is an
// internal failure). Matrix entries and the scalar parameters are never
// checked: non-finite values propagate. Every sum starts at +0.0 and runs in
// the ascending order stated below, one accumulator each, and products of
// several factors are evaluated left to right as written, never contracted.
// A force is N values, a Jacobian or Hessian N × N row-major (row = the
// component, column = the phase varied); a result size that does not fit
// raises std::bad_alloc.
//
// Pair terms sin(θ_l − θ_j) and cos(θ_l − θ_j), and the Daido cos((θ_l − θ_j) · m),
// come from the pair kernel's tables at one library call per unordered pair
// (pair_kernel.hpp); results are those of evaluating every ordered pair
// afresh. A phase lag or the triadic 2θ_j − θ_l has no such symmetry: those
// kernels evaluate every ordered pair.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace oqe::kuramoto_coupling {

// ------------------------------------------------------------ networked

/// F_j = Σ_k sin(θ_k − θ_j) · K[j][k], k ascending with the diagonal term
/// sin(0) · K[j][j] in its place (an infinite or NaN K[j][j] makes F_j NaN).
std::vector<double> networked_kuramoto_force(std::span<const double> theta,
                                             std::span<const double> k);

/// J[j][l] = v = cos(θ_l − θ_j) · K[j][l] for l ≠ j; J[j][j] = +0.0 − v for
/// the row's v in ascending l. K[j][j] is never read.
std::vector<double> networked_kuramoto_jacobian(std::span<const double> theta,
                                                std::span<const double> k);

/// F_j = Σ_{l≠j} sin((θ_l − θ_j) − α) · K[j][l], l ascending.
std::vector<double> sakaguchi_force(std::span<const double> theta, std::span<const double> k,
                                    double frustration);

/// As networked_kuramoto_jacobian with v = cos((θ_l − θ_j) − α) · K[j][l].
std::vector<double> sakaguchi_jacobian(std::span<const double> theta, std::span<const double> k,
                                       double frustration);

// ------------------------------------------------------------ energy

/// E = (Σ_j Σ_k cos(θ_j − θ_k) · K[j][k]) · (−0.5), one accumulator in
/// row-major order, the diagonal included; −0.0 for N = 0.
double kuramoto_interaction_energy(std::span<const double> theta, std::span<const double> k);

/// g_j = (Σ_k sin(θ_j − θ_k) · (K[j][k] + K[k][j])) · 0.5, k ascending with
/// the diagonal term in its place.
std::vector<double> kuramoto_interaction_energy_gradient(std::span<const double> theta,
                                                         std::span<const double> k);

/// H[j][l] = h = cos(θ_j − θ_l) · ((K[j][l] + K[l][j]) · (−0.5)) for l ≠ j;
/// H[j][j] = +0.0 − h for the row's h in ascending l. K[j][j] is never read.
std::vector<double> kuramoto_interaction_energy_hessian(std::span<const double> theta,
                                                        std::span<const double> k);

// ------------------------------------------------------------ mean field
//
// Moments: C = (Σ cos φ_k) / N and S = (Σ sin φ_k) / N with one joint
// sine-cosine per phase, φ_k = θ_k (φ_k = θ_k · m for the Daido pair, m as
// float64 and positive: the caller's check). N = 0 gives an empty result
// without forming them. A Jacobian's row j is J[j][l] = g(j, l) · a for
// every l, then J[j][j] = J[j][j] − h(j) · b.

/// F_j = (cos θ_j · S − sin θ_j · C) · K.
std::vector<double> mean_field_force(std::span<const double> theta, double coupling);

/// a = K / N, g = cos(θ_j − θ_l), b = K, h = C · cos θ_j + S · sin θ_j.
std::vector<double> mean_field_jacobian(std::span<const double> theta, double coupling);

/// F_j = ((S · cos θ_j − C · sin θ_j) · cos α − (S · sin θ_j + C · cos θ_j) · sin α) · K.
std::vector<double> sakaguchi_mean_field_force(std::span<const double> theta, double coupling,
                                               double frustration);

/// a = K / N, g = cos((θ_j − θ_l) + α), b = K,
/// h = C · cos(θ_j + α) + S · sin(θ_j + α).
std::vector<double> sakaguchi_mean_field_jacobian(std::span<const double> theta,
                                                  double coupling, double frustration);

/// F_j = (cos(θ_j · m) · S_m − sin(θ_j · m) · C_m) · K.
std::vector<double> daido_mean_field_force(std::span<const double> theta, double coupling,
                                           double m);

/// a = (K · m) / N, g = cos((θ_j − θ_l) · m), b = K · m,
/// h = C_m · cos(θ_j · m) + S_m · sin(θ_j · m).
std::vector<double> daido_mean_field_jacobian(std::span<const double> theta, double coupling,
                                              double m);

/// F_j = (cos(2θ_j) · Q − sin(2θ_j) · P) · K with P = C · C − S · S,
/// Q = (C + C) · S and 2θ_j = θ_j + θ_j.
std::vector<double> triadic_mean_field_force(std::span<const double> theta, double coupling);

/// a = (K + K) / N, g = C · cos(2θ_j − θ_l) + S · sin(2θ_j − θ_l), b = K + K,
/// h = P · cos(2θ_j) + Q · sin(2θ_j).
std::vector<double> triadic_mean_field_jacobian(std::span<const double> theta, double coupling);

// ------------------------------------------------------------ local
//
// Row j of A (its diagonal included, entries of any sign) gives
// Zc = Σ_k cos θ_k · A[j][k], Zs = Σ_k sin θ_k · A[j][k] and d = Σ_k A[j][k],
// k ascending. A node's result stays +0.0 when its exact-zero test holds; a
// NaN tested value counts as non-zero.

/// r_j = sqrt(Zs · Zs + Zc · Zc) / d, unless d = 0.
std::vector<double> local_order_parameter(std::span<const double> theta,
                                          std::span<const double> adjacency);

/// ψ_j = atan2(Zs, Zc), unless Zs · Zs + Zc · Zc = 0.
std::vector<double> local_mean_phase(std::span<const double> theta,
                                     std::span<const double> adjacency);

/// With p = sqrt(Zs · Zs + Zc · Zc) · d ≠ 0 and inv = 1 / p:
/// J[j][l] = (cos θ_l · Zs − sin θ_l · Zc) · (A[j][l] · inv).
std::vector<double> local_order_parameter_jacobian(std::span<const double> theta,
                                                   std::span<const double> adjacency);

/// With q = Zs · Zs + Zc · Zc ≠ 0 and inv = 1 / q:
/// J[j][l] = (sin θ_l · Zs + cos θ_l · Zc) · (A[j][l] · inv).
std::vector<double> local_mean_phase_jacobian(std::span<const double> theta,
                                              std::span<const double> adjacency);

}  // namespace oqe::kuramoto_coupling

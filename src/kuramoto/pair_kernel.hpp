// Pair tables of the Kuramoto couplings: the sines and cosines of every
// phase difference θ_j − θ_i of one state, at one library call per
// unordered pair.
//
// θ_i − θ_j is exactly −(θ_j − θ_i) in IEEE arithmetic, the C library's
// sine is odd and its cosine even, bit for bit, so the pair (i, j), i < j,
// is evaluated once and mirrored: S_ji = −S_ij, C_ji = C_ij. The diagonal
// takes no call: sin(θ_i − θ_i) is θ_i − θ_i itself (+0.0, NaN for a
// non-finite phase) and cos(θ_i − θ_i) is 1.0 + (θ_i − θ_i). Each table
// entry therefore equals the direct call's value, and a caller summing
// table entries in its own order and from its own starting zero rounds
// exactly as the direct N² loop does. Nothing is cached across states.
//
// Usage: own the tables for a whole call (pair_table(n), n² values,
// allocated once, refused with std::bad_alloc when too large), then per
// state
//     pair_sines(theta, n, S);                 // forces, coupling gradients
//     pair_cosines(theta, n, C);               // Jacobians
//     pair_sines_cosines(theta, n, S, C);      // both: one sincos per pair
// and read S[i·n + j] = sin(θ_j − θ_i), C[i·n + j] = cos(θ_j − θ_i) in any
// order: row i for Σ_j K_ij …, column i for the transposed Σ_j K_ji ….
// pair_row_dot gives the force Σ_j K_ij S_ij with every row summed from
// +0.0 in ascending j; pair_sines_row_dot fills S and sums it at once.
// Tables hold n² values and must not alias theta; a length mismatch is an
// internal failure.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace oqe::pair_kernel {

/// A zero-filled table of n² values (std::bad_alloc when n² values cannot
/// be sized or allocated).
std::vector<double> pair_table(std::size_t n);

/// sines[i·n + j] = sin(theta[j] − theta[i]) for every i and j.
void pair_sines(std::span<const double> theta, std::size_t n, std::span<double> sines);

/// cosines[i·n + j] = cos(theta[j] − theta[i]) for every i and j.
void pair_cosines(std::span<const double> theta, std::size_t n, std::span<double> cosines);

/// cosines[i·n + j] = cos((theta[j] − theta[i]) · m) for every i and j, the
/// m-th harmonic (m finite; (−d) · m is −(d · m) exactly, so the table is
/// symmetric as the plain one). m = 1 gives pair_cosines' table.
void pair_harmonic_cosines(std::span<const double> theta, std::size_t n, double m,
                           std::span<double> cosines);

/// Both tables, from one joint sine-cosine call per unordered pair.
void pair_sines_cosines(std::span<const double> theta, std::size_t n, std::span<double> sines,
                        std::span<double> cosines);

/// pair_sines into `sines`, then pair_row_dot(sines, weights, n, out), in
/// one pass when the table is small enough to mirror into directly: the
/// networked force F_i = Σ_j K_ij sin(θ_j − θ_i) with weights = K.
void pair_sines_row_dot(std::span<const double> theta, std::size_t n,
                        std::span<const double> weights, std::span<double> sines,
                        std::span<double> out);

/// out[i] = Σ_j table[i·n + j] · weights[i·n + j] for i = 0 … n − 1, each
/// sum from +0.0 in ascending j with one accumulator, the diagonal
/// included. table and weights hold n² values, out n.
void pair_row_dot(std::span<const double> table, std::span<const double> weights, std::size_t n,
                  std::span<double> out);

}  // namespace oqe::pair_kernel

// Dense Koopman generator of a Kuramoto network, linearised about a
// reference phase configuration. It acts on D = n² observables: the n phases
// (indices 0 … n−1), then the cosine (n + k) and the sine (n + P + k) of
// every pair k = (a, b), a < b, in pair order, P = n(n−1)/2.
//
// The blocks are built exactly as fixed, including their signs: row b
// carries +K[a][b] and row a carries −K[b][a] in the sine column of pair
// (a, b), while the rotation block couples cosine and sine through
// −Δ and +Δ, Δ = ω_b − ω_a.
#pragma once

#include <cstddef>
#include <span>

namespace oqe::koopman {

/// Fills m, D × D row-major (D = n², all +0.0 on entry), from the n × n
/// row-major k (diagonal never read), omega and theta_ref (n values each):
///   - phase–sine: M[b][n+P+k] = 0.0 + K[a][b], M[a][n+P+k] = 0.0 − K[b][a];
///   - rotation: M[n+k][n+P+k] = −Δ, M[n+P+k][n+k] = +Δ;
///   - damping: with v = sin(θref_b − θref_a) once per pair, for F = 0 … n−1
///     skipping a and b, H = (K[F][b] − K[F][a])·v, then
///     M[n+k][n+k] = H·(−0.5) + M[n+k][n+k] and
///     M[n+P+k][n+P+k] = H·0.5 + M[n+P+k][n+P+k], from +0.0.
/// Panics unless the spans hold n², n, n and n⁴ values.
void koopman_generator_inner(std::span<const double> k, std::span<const double> omega,
                             std::span<const double> theta_ref, std::size_t n,
                             std::span<double> m);

}  // namespace oqe::koopman

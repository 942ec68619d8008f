// Compact U(1) lattice gauge kernels on triangle plaquettes: the Wilson
// action, its force, the topological charge, and the gauge-covariant hopping
// term of a complex site field.
//
// Triangle t is the edges triangles[3t..3t+2] with orientations
// signs[3t..3t+2]; its phase is θ_t = ((0.0 + s·A) + s·A) + s·A, left to
// right from +0.0. Only the first 3·n_triangles entries are read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/strided.hpp"

namespace oqe::gauge_lattice {

/// The triangle arguments after validate_triangle_inputs. The entries are
/// not checked yet: the caller's array may change while a call runs, so each
/// kernel loads every entry once, checks it and uses that value.
struct TrianglePlaquettes {
    std::span<const double> links;
    std::span<const std::int64_t> triangles;
    std::span<const double> signs;
    std::size_t n_triangles = 0;
    std::optional<std::uint64_t> n_edges;
    std::uint64_t limit = 0;  // every entry lies below min(len(links), n_edges)
};

/// The checks that follow the layout checks, in order: links finite, then
/// triangle_signs finite (all of it), then 3·n_triangles representable
/// ("n_triangles*3 overflows usize"), the lengths of triangles and
/// triangle_signs. The entries' own checks, the last of every triangle
/// kernel, are made by the kernels: the first failing entry in index order
/// is refused, each entry tested for non-negative, then below len(links),
/// then below n_edges when given.
TrianglePlaquettes validate_triangle_inputs(std::span<const double> links,
                                            std::span<const std::int64_t> triangles,
                                            std::span<const double> triangle_signs,
                                            std::uint64_t n_triangles,
                                            std::optional<std::uint64_t> n_edges);

/// The triangle entries' checks alone, for a caller that must refuse a bad
/// entry before a failure of its own (a result too large to allocate). The
/// entries read here choose the message only; the kernels check again.
void check_triangle_entries(const TrianglePlaquettes& p);

/// "beta must be positive and finite, got {}" unless 0 < beta < inf.
void check_beta(double beta);

/// (mean_plaquette, total_action): C = Σ_t cos θ_t from +0.0 in triangle
/// order, mean = C / n_triangles (0.0 when there are none), action = C·(-beta).
/// Refuses the first bad triangle entry.
std::pair<double, double> plaquette_action_batch(const TrianglePlaquettes& p, double beta);

/// ∂S/∂A into `force` (zeros on entry, n_edges entries): for each triangle
/// in order, σ = sin θ_t, then force[e_k] += (s_k·beta)·σ for its three
/// entries in order. Refuses the first bad triangle entry.
void gauge_force_batch(const TrianglePlaquettes& p, double beta, std::span<double> force);

/// wrap(θ) = fmod(fmod(θ + π, 2π) + 2π, 2π) - π, into [-π, π).
double wrap_phase(double theta) noexcept;

/// Q = (Σ_t wrap(θ_t) from +0.0) / 2π, not rounded. Refuses the first bad
/// triangle entry.
double topological_charge_native(const TrianglePlaquettes& p);

/// "g_coupling must be finite, got {}"; checked before the arrays.
void check_coupling(double g_coupling);

/// Refuses, in order: phi_im's length differing from phi_re's, edges
/// without exactly 2 columns, len(links) differing from the edge rows.
/// Layout and finiteness of the 1-D arrays are the caller's.
void check_kinetic_shapes(std::span<const double> phi_re, std::span<const double> phi_im,
                          std::span<const double> links, const Strided2<std::int64_t>& edges);

/// T = Σ_e ((b + a) - 2r) from +0.0 in row order, with a = |φ_i|²,
/// b = |φ_j|² (im² + re²), θ = links[e]·g, r = Re(conj(φ_i)·e^{iθ}·φ_j)
/// = (c·im_j + s·re_j)·im_i + (c·re_j - s·im_j)·re_i from one sincos.
/// Shapes checked by check_kinetic_shapes. Each endpoint is read from
/// `edges` once, checked, and that value used, since the caller's array may
/// change meanwhile: refuses (row by row, column 0 first) an endpoint below
/// 0 or not below len(phi_re), the last of the function's checks.
double gauge_covariant_kinetic_native(std::span<const double> phi_re,
                                      std::span<const double> phi_im,
                                      std::span<const double> links,
                                      const Strided2<std::int64_t>& edges, double g_coupling);

}  // namespace oqe::gauge_lattice

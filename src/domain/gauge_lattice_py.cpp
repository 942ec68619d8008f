// Python bindings of the lattice gauge kernels (gauge_lattice.hpp).
#include <cstdint>
#include <new>
#include <optional>
#include <tuple>

#include "domain/gauge_lattice.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"

namespace oqe::gauge_lattice {

namespace {

// Makes the three arrays contiguous slices in the order links, triangles, triangle_signs, then
// applies the header's checks. n_edges defaults to none, so entries are bounded by len(links)
// alone; only the force binding passes an edge count.
TrianglePlaquettes triangle_inputs(const ArrayF64& links, const ArrayI64& triangles,
                                   const ArrayF64& triangle_signs, std::uint64_t n_triangles,
                                   std::optional<std::uint64_t> n_edges = std::nullopt) {
    auto a = validation::validate_contiguous_slice(links, "links");
    auto t = validation::validate_contiguous_slice(triangles, "triangles");
    auto s = validation::validate_contiguous_slice(triangle_signs, "triangle_signs");
    return validate_triangle_inputs(a, t, s, n_triangles, n_edges);
}

// beta is refused before any array is looked at, so a bad beta wins over a malformed array. The
// kernel's (mean, action) pair is returned as a Python tuple.
std::tuple<double, double> py_plaquette_action_batch(const ArrayF64& links,
                                                     const ArrayI64& triangles,
                                                     const ArrayF64& triangle_signs,
                                                     std::uint64_t n_triangles, double beta) {
    check_beta(beta);
    auto [mean, action] =
        plaquette_action_batch(triangle_inputs(links, triangles, triangle_signs, n_triangles), beta);
    return {mean, action};
}

// Checks run in this order: beta, then n_edges through validate_n, then the triangle arrays with
// n_edges as an extra bound on every entry, then the allocation, then the kernel's own entry
// checks.
RawBuffer<double> py_gauge_force_batch(const ArrayF64& links, const ArrayI64& triangles,
                                       const ArrayF64& triangle_signs, std::uint64_t n_triangles,
                                       std::uint64_t n_edges, double beta) {
    check_beta(beta);
    validation::validate_n(n_edges, "n_edges");
    auto p = triangle_inputs(links, triangles, triangle_signs, n_triangles, n_edges);
    // calloc: an edge count far beyond the links length costs untouched pages
    // until it is written, and an unrepresentable one is a MemoryError, which
    // comes after a bad triangle entry's refusal.
    auto force = [&] {
        try {
            return RawBuffer<double>::zeros(result_count(sizeof(double), n_edges));
        } catch (const std::bad_alloc&) {
            // When the allocation fails, a bad triangle entry is refused first, so the caller sees
            // that message and not the MemoryError. When every entry passes, the allocation error
            // is rethrown unchanged.
            check_triangle_entries(p);
            throw;
        }
    }();
    // gauge_force_batch requires zeros on entry, which the zeroed buffer gives, with exactly
    // n_edges slots. The buffer becomes the result without a copy.
    gauge_force_batch(p, beta, force.span());
    return force;
}

// The charge needs no beta and no edge count, so each entry is checked only against len(links).
double py_topological_charge_native(const ArrayF64& links, const ArrayI64& triangles,
                                    const ArrayF64& triangle_signs, std::uint64_t n_triangles) {
    return topological_charge_native(triangle_inputs(links, triangles, triangle_signs, n_triangles));
}

double py_gauge_covariant_kinetic_native(const ArrayF64& phi_re, const ArrayF64& phi_im,
                                         const ArrayF64& links, const ArrayI64_2& edges,
                                         double g_coupling) {
    // The coupling is checked before anything else, then contiguity of all three arrays, then
    // finiteness of all three, then shapes; the kernel's endpoint checks come last.
    check_coupling(g_coupling);
    auto re = validation::validate_contiguous_slice(phi_re, "phi_re");
    auto im = validation::validate_contiguous_slice(phi_im, "phi_im");
    auto a = validation::validate_contiguous_slice(links, "links");
    validation::validate_finite(re, "phi_re");
    validation::validate_finite(im, "phi_im");
    validation::validate_finite(a, "links");
    // The same strided view of edges goes to both the shape check and the kernel, so both see one
    // layout.
    const auto rows = edges.strided();
    check_kinetic_shapes(re, im, a, rows);
    return gauge_covariant_kinetic_native(re, im, a, rows, g_coupling);
}

}  // namespace

// Each macro exposes a wrapper under the given name, with its argument list and docstring.
OQE_FUNCTION(plaquette_action_batch, "(links, triangles, triangle_signs, n_triangles, beta)",
             py_plaquette_action_batch,
             "Compute total plaquette action and mean plaquette for triangle plaquettes.");

OQE_FUNCTION(gauge_force_batch,
             "(links, triangles, triangle_signs, n_triangles, n_edges, beta)",
             py_gauge_force_batch, "Compute force dS/dA for each link from triangle plaquettes.");

OQE_FUNCTION(topological_charge_native, "(links, triangles, triangle_signs, n_triangles)",
             py_topological_charge_native,
             "Topological charge Q = (1/2π) Σ_plaq wrap(phase_plaq).");

OQE_FUNCTION(gauge_covariant_kinetic_native, "(phi_re, phi_im, links, edges, g_coupling)",
             py_gauge_covariant_kinetic_native, "Gauge-covariant kinetic energy (hopping term).");

}  // namespace oqe::gauge_lattice

/*
 * Evaluates a lattice gauge model with angle-valued links over triangular plaquettes. Each
 * triangle's phase is the signed sum of its three link angles, and the action, force and
 * topological charge are built from that phase. validate_triangle_inputs checks finiteness and
 * lengths once and fixes the edge limit inside a TrianglePlaquettes; every later read of a
 * triangle entry goes through edge_at, which checks it against that limit. The kinetic term stands
 * apart: it reads its own edge list of site pairs and checks each endpoint as it reads it.
 */
#include "domain/gauge_lattice.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/validation.hpp"

namespace oqe::gauge_lattice {

namespace {

constexpr double pi = 3.141592653589793;
// Used by wrap_phase to bring phases into [−π, π).
constexpr double two_pi = 6.283185307179586;

// Reached only after edge_at's check has failed; it picks the message, testing for a negative
// entry first, then an entry past the links array, and otherwise reporting n_edges. With 10 links
// and n_edges 8, entry 12 reports the links length and entry 9 reports n_edges 8.
[[noreturn]] void refuse_entry(const TrianglePlaquettes& p, std::size_t k, std::int64_t v) {
    if (v < 0) fail("triangles[{}]={} must be non-negative", k, v);
    if (static_cast<std::uint64_t>(v) >= p.links.size())
        fail("triangles[{}]={} exceeds links length {}", k, v, p.links.size());
    fail("triangles[{}]={} exceeds n_edges {}", k, v, *p.n_edges);
}

// Triangle entry k, loaded once: the value checked is the value used (a
// negative entry reads as a huge unsigned value).
inline std::size_t edge_at(const TrianglePlaquettes& p, std::size_t k) {
    const std::int64_t v = p.triangles[k];
    // One unsigned compare catches both cases, since a negative int64 converts to a value above
    // any limit.
    if (static_cast<std::uint64_t>(v) >= p.limit) [[unlikely]]
        refuse_entry(p, k, v);
    return static_cast<std::size_t>(v);
}

struct Plaquette {
    std::size_t edges[3];
    double theta;
};

// The edges of triangle t and θ_t, summed left to right from +0.0 so that an
// all-zero triangle gives +0.0 whatever its signs.
inline Plaquette plaquette(const TrianglePlaquettes& p, std::size_t t) {
    // Entries 3t, 3t+1 and 3t+2 of triangles and of signs belong to triangle t.
    const std::size_t k = 3 * t;
    Plaquette q;
    q.theta = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        q.edges[i] = edge_at(p, k + i);
        // Example: signs [1, 1, −1] on link angles 0.3, 0.2 and 0.1 give θ = 0.3 + 0.2 − 0.1 =
        // 0.4.
        q.theta += p.signs[k + i] * p.links[q.edges[i]];
    }
    return q;
}

}  // namespace

TrianglePlaquettes validate_triangle_inputs(std::span<const double> links,
                                            std::span<const std::int64_t> triangles,
                                            std::span<const double> triangle_signs,
                                            std::uint64_t n_triangles,
                                            std::optional<std::uint64_t> n_edges) {
    validation::validate_finite(links, "links");
    validation::validate_finite(triangle_signs, "triangle_signs");
    std::uint64_t entries;
    // The builtin reports whether 3·n_triangles wrapped in 64 bits, so a huge n_triangles is
    // refused rather than passing the length checks with a small wrapped value.
    if (__builtin_mul_overflow(n_triangles, std::uint64_t{3}, &entries))
        fail("n_triangles*3 overflows usize");
    // Longer arrays are accepted; entries past 3·n_triangles are never read.
    if (triangles.size() < entries)
        fail("triangles length {} < 3*n_triangles = {}", triangles.size(), entries);
    if (triangle_signs.size() < entries)
        fail("triangle_signs length {} < 3*n_triangles = {}", triangle_signs.size(), entries);
    // Entries must index below both links.size() and n_edges when n_edges is given, so limit is
    // the smaller of the two.
    const std::uint64_t limit = n_edges ? std::min<std::uint64_t>(links.size(), *n_edges) : links.size();
    return {links, triangles, triangle_signs, static_cast<std::size_t>(n_triangles), n_edges, limit};
}

void check_triangle_entries(const TrianglePlaquettes& p) {
    // Checks every entry up front. Run before gauge_force_batch, it refuses a bad entry before any
    // force has been added.
    for (std::size_t k = 0; k < 3 * p.n_triangles; ++k) edge_at(p, k);
}

void check_beta(double beta) { validation::validate_positive_finite("beta", beta); }

std::pair<double, double> plaquette_action_batch(const TrianglePlaquettes& p, double beta) {
    double c = 0.0;
    // Σ cos θ_t over all triangles. The pair returned is (mean of cos θ, −β·Σ cos θ), and the mean
    // is 0.0 when there are no triangles.
    for (std::size_t t = 0; t < p.n_triangles; ++t) c += std::cos(plaquette(p, t).theta);
    const double mean = p.n_triangles == 0 ? 0.0 : c / static_cast<double>(p.n_triangles);
    return {mean, c * -beta};
}

void gauge_force_batch(const TrianglePlaquettes& p, double beta, std::span<double> force) {
    // Adds into force without clearing it: each edge of triangle t gains s·β·sin θ_t, the
    // derivative of −β·cos θ_t with respect to that link. The caller supplies an entry of force
    // for every edge index used.
    for (std::size_t t = 0; t < p.n_triangles; ++t) {
        const Plaquette q = plaquette(p, t);
        const double sigma = std::sin(q.theta);
        for (std::size_t i = 0; i < 3; ++i)
            force[q.edges[i]] += (p.signs[3 * t + i] * beta) * sigma;
    }
}

double wrap_phase(double theta) noexcept {
    // Maps θ into [−π, π) up to rounding. The inner fmod keeps the sign of a negative argument,
    // and adding 2π before the outer fmod lifts it. Example θ = −3π/2: θ + π = −π/2, fmod leaves
    // −π/2, adding 2π gives 3π/2, fmod keeps 3π/2, and subtracting π gives π/2.
    return std::fmod(std::fmod(theta + pi, two_pi) + two_pi, two_pi) - pi;
}

double topological_charge_native(const TrianglePlaquettes& p) {
    double w = 0.0;
    // Each phase is wrapped before summing, so the sum divided by 2π measures net winding and not
    // raw angle.
    for (std::size_t t = 0; t < p.n_triangles; ++t) w += wrap_phase(plaquette(p, t).theta);
    return w / two_pi;
}

void check_coupling(double g_coupling) {
    // A non-finite coupling would turn every sincos argument into NaN or infinity, so it is
    // refused once up front.
    if (!validation::is_finite_bits(g_coupling))
        fail("g_coupling must be finite, got {}", g_coupling);
}

void check_kinetic_shapes(std::span<const double> phi_re, std::span<const double> phi_im,
                          std::span<const double> links, const Strided2<std::int64_t>& edges) {
    // Shapes only; endpoint values are checked later, one at a time, as the kinetic sum reads
    // them.
    if (phi_im.size() != phi_re.size())
        fail("phi_im length {} != phi_re length {}", phi_im.size(), phi_re.size());
    if (edges.cols != 2) fail("edges must have shape (n_edges, 2), got [{}, {}]", edges.rows, edges.cols);
    if (links.size() != edges.rows)
        fail("links length {} != edges rows {}", links.size(), edges.rows);
}

namespace {

// Endpoint (e, c), loaded once: the value checked is the value used.
std::size_t endpoint(const Strided2<std::int64_t>& edges, std::size_t e, std::size_t c,
                     std::size_t n_sites) {
    const std::int64_t v = edges(e, c);
    // The negative case is tested before the unsigned compare, so the message names the true
    // cause.
    if (v < 0) fail("edges[{},{}]={} must be non-negative", e, c, v);
    if (static_cast<std::uint64_t>(v) >= n_sites)
        fail("edges[{},{}]={} exceeds phi length {}", e, c, v, n_sites);
    return static_cast<std::size_t>(v);
}

}  // namespace

double gauge_covariant_kinetic_native(std::span<const double> phi_re,
                                      std::span<const double> phi_im,
                                      std::span<const double> links,
                                      const Strided2<std::int64_t>& edges, double g_coupling) {
    // An empty edge list returns 0.0.
    double total = 0.0;
    for (std::size_t e = 0; e < edges.rows; ++e) {
        const std::size_t i = endpoint(edges, e, 0, phi_re.size());
        const std::size_t j = endpoint(edges, e, 1, phi_re.size());
        // These are |φ_i|² and |φ_j|².
        const double a = phi_im[i] * phi_im[i] + phi_re[i] * phi_re[i];
        const double b = phi_im[j] * phi_im[j] + phi_re[j] * phi_re[j];
        double s, c;
        ::sincos(links[e] * g_coupling, &s, &c);
        const double r =
            (c * phi_im[j] + s * phi_re[j]) * phi_im[i] + (c * phi_re[j] - s * phi_im[j]) * phi_re[i];
        // (b + a) − 2r equals |e^{i·g·A_e}·φ_j − φ_i|², since r is the real part of
        // conj(φ_i)·e^{i·g·A_e}·φ_j. Example: φ_i = φ_j = 1 and g·A_e = π/2 give a = b = 1, r = 0
        // and a term of 2.
        total += (b + a) - 2.0 * r;
    }
    return total;
}

}  // namespace oqe::gauge_lattice

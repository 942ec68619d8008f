// Bridges of the compact scalar operators: forward rules of both
// interpreters and reverse rules of the value-and-gradient replay.
#include "program_ad/interp/operator_bridges.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "program_ad/interp/compact_bridges.hpp"
#include "program_ad/ops/cumulative_reduction.hpp"
#include "program_ad/ops/interpolation_reduction.hpp"
#include "program_ad/ops/linalg_diag.hpp"
#include "program_ad/ops/linalg_diagflat.hpp"
#include "program_ad/ops/linalg_spectral.hpp"
#include "program_ad/ops/signal_reduction.hpp"
#include "program_ad/ops/stencil_reduction.hpp"

namespace oqe::program_ad::operator_bridges {

namespace {

using namespace compact_bridges;

namespace sr = signal_reduction;
namespace st = stencil_reduction;
namespace ir = interpolation_reduction;
namespace ls = linalg_spectral;

/// The list of one zero contribution per operand, charged with `work`
/// operations of the rule besides its own elements before it is built
/// (reverse_rule holds it while the rule works).
Expected<Contributions> charged_zeros(const ProgramADEffect& effect, ReplayBudget& budget, std::size_t size,
                                      std::uint64_t work) {
    // The charge is the operand count plus the rule's extra work, made before the list exists so a
    // refused budget never allocates it. It is taken with saturating_sum, so eight operands and
    // twenty extra operations charge 28.
    if (Status refused = budget.charge(effect.index, saturating_sum(size, work))) {
        return unexpected(std::move(*refused));
    }
    // One zero per operand, so operands a rule never touches still get a zero contribution in
    // their input position.
    return Contributions(size, 0.0);
}

// Each term pairs operand i with operand left + j and adds both partials of their product times
// the cotangent g. For left = 3 and term (1, 2), operand 1 gains s[5] * g and operand 5 gains s[1]
// * g.
Expected<Contributions> signal_contributions(const ProgramADEffect& effect, ReplayBudget& budget,
                                             std::span<const double> s, double g) {
    auto spec = sr::parse_signal_operation(effect.index, *effect.operation);
    if (!spec) return std::move(spec).failure();
    if (auto refused = sr::validate_source(effect.index, *spec, s)) return unexpected(std::move(*refused));
    const sr::SignalTerms terms = sr::signal_terms(*spec, sr::full_index(*spec));
    // Two multiply-adds per term.
    auto charged_list = charged_zeros(effect, budget, s.size(), saturating_product({2, terms.size()}));
    if (!charged_list) return charged_list;
    Contributions& list = *charged_list;
    const std::uint64_t n = spec->left;
    for (const auto& [i, j] : terms) {
        const std::uint64_t c = n + j;
        list[i] = list[i] + s[c] * g;
        list[c] = list[c] + s[i] * g;
    }
    return charged_list;
}

// Contributions go only to operands on the output's line along spec->axis. The output's coordinate
// comes from output_index, each coefficient names a position on that axis, and flat_with_axis
// turns the coordinate with that component replaced back into an operand index. For rank 2 and ten
// operands the charge is 10 + 8 + 13 = 31.
Expected<Contributions> stencil_contributions(const ProgramADEffect& effect, ReplayBudget& budget,
                                              std::span<const double> s,
                                              double g) {
    auto spec = st::parse_stencil_operation(effect.index, *effect.operation);
    if (!spec) return std::move(spec).failure();
    if (auto refused = st::validate_source(effect.index, *spec, s)) return unexpected(std::move(*refused));
    // The forward rule's coordinate work and terms, then every contribution
    // read once more for its finiteness.
    const std::uint64_t rank = spec->shape.size();
    auto charged_list = charged_zeros(effect, budget, s.size(),
                                saturating_sum(saturating_product({4, rank}), saturating_sum(3, s.size())));
    if (!charged_list) return charged_list;
    Contributions& list = *charged_list;
    auto coordinate = st::unravel_index(effect.index, spec->shape, spec->output_index);
    if (!coordinate) return std::move(coordinate).failure();
    auto terms = st::gradient_coefficients(effect.index, *spec, (*coordinate)[spec->axis]);
    if (!terms) return std::move(terms).failure();
    for (const st::Term& t : *terms) {
        const std::uint64_t at = st::flat_with_axis(spec->shape, *coordinate, spec->axis, t.position);
        list[at] = list[at] + t.coefficient * g;
    }
    // A coefficient times a finite g can still overflow, so the whole list is checked before it is
    // returned and no part of a failing list reaches the adjoints.
    for (double v : list) {
        if (!std::isfinite(v)) {
            return unexpected(
                format("effect {} stencil gradient compact adjoint contribution must be finite", effect.index));
        }
    }
    return charged_list;
}

// The operands hold the query point at output_index and the knot values from index samples on. The
// knot search is charged as the knot count plus the bit width of knots - 1, so eight knots charge
// 8 + 3 + 3 = 14 besides the operands.
Expected<Contributions> interpolation_contributions(const ProgramADEffect& effect, ReplayBudget& budget,
                                                    std::span<const double> s,
                                                    double g) {
    auto spec = ir::parse_interpolation_operation(effect.index, *effect.operation);
    if (!spec) return std::move(spec).failure();
    if (auto refused = ir::validate_source(effect.index, *spec, s)) return unexpected(std::move(*refused));
    // The forward rule's search of the knots, and three multiply-adds.
    const std::uint64_t knots = spec->grid.size();
    auto charged_list = charged_zeros(effect, budget, s.size(),
                                knots + static_cast<std::uint64_t>(std::bit_width(knots - 1)) + 3);
    if (!charged_list) return charged_list;
    Contributions& list = *charged_list;
    auto segment = ir::interpolation_segment(effect.index, spec->grid, s[spec->output_index]);
    if (!segment) return std::move(segment).failure();
    const std::uint64_t samples = spec->samples;
    const std::vector<double>& grid = spec->grid;
    switch (segment->where) {
        // Outside the grid, the edge sample gets g only when spec sets no left or right value;
        // otherwise every contribution stays zero.
        case ir::Segment::Where::left:
            if (!spec->left) list[samples] = list[samples] + g;
            break;
        case ir::Segment::Where::right:
            // The right edge's sample is taken as the last operand.
            if (!spec->right) list[s.size() - 1] = list[s.size() - 1] + g;
            break;
        // Inside segment k the value is linear in the two samples and in the query point. With
        // knots 0 and 2, samples 1 and 5 and query 0.5, t is 0.25, so the query point gains 2g,
        // sample k gains 0.75g and sample k + 1 gains 0.25g.
        case ir::Segment::Where::inside: {
            const std::uint64_t k = segment->k;
            const double t = segment->t;
            const double* f = s.data() + samples;
            const std::uint64_t out = spec->output_index;
            list[out] = list[out] + ((f[k + 1] - f[k]) / (grid[k + 1] - grid[k])) * g;
            list[samples + k] = list[samples + k] + (1.0 - t) * g;
            list[samples + k + 1] = list[samples + k + 1] + g * t;
            break;
        }
    }
    return charged_list;
}

// The partials of a symmetric 2x2 eigenvalue with respect to the four entries form the outer
// product u uᵀ of its unit eigenvector u; both off-diagonal entries get u0 u1 times g.
Expected<Contributions> eigvalsh_contributions(const ProgramADEffect& effect, std::span<const double> s, double g) {
    auto m = ls::parse_eigvalsh_2x2(effect.index, *effect.operation, s);
    if (!m) return std::move(m).failure();
    const double lambda = m->eigenvalues[m->index];
    const double a = m->a, d = m->d, off = m->off;
    double u0, u1;
    // With an off-diagonal of at most 1e-12 the matrix is treated as diagonal. u is the first axis
    // when index 0 meets a <= d or index 1 meets a > d, and the second axis otherwise.
    if (std::fabs(off) <= 1e-12) {
        const bool first = (m->index == 0 && a <= d) || (m->index == 1 && a > d);
        u0 = first ? 1.0 : 0.0;
        u1 = first ? 0.0 : 1.0;
    } else {
        // Both (off, λ - a) and (λ - d, off) solve (A - λI)u = 0, and the one of larger squared
        // norm is normalized, keeping the division away from a near-zero vector. For a = d = 2,
        // off = 1 and λ = 3, both norms are 2, the first is taken, u = (1, 1)/√2 and each
        // contribution is g/2.
        const double d0 = off * off + (lambda - a) * (lambda - a);
        const double d1 = off * off + (lambda - d) * (lambda - d);
        const double w = d1 <= d0 ? off : lambda - d;
        const double z = d1 <= d0 ? lambda - a : off;
        const double e = z * z + w * w;
        const double f = std::sqrt(e);
        // A zero or non-finite norm refuses the effect instead of being divided by.
        if (e == 0.0 || !std::isfinite(f)) return unexpected("eigvalsh eigenvector normalization must be finite");
        u0 = w / f;
        u1 = z / f;
    }
    return Contributions{g * (u0 * u0), g * (u0 * u1), g * (u0 * u1), (u1 * u1) * g};
}

Expected<Contributions> eigvals_contributions(const ProgramADEffect& effect, std::span<const double> s, double g) {
    auto m = ls::parse_eigvals_2x2(effect.index, *effect.operation, s);
    if (!m) return std::move(m).failure();
    const double sigma = m->sign, gap = m->gap;
    // a gets 0.5 + t of g and d gets 0.5 - t. The second contribution reads c and the third reads
    // b, each scaled by σ·g/gap. With a - d = 2, σ = 1 and gap = 4, t is 0.25, so a gets 0.75g and
    // d gets 0.25g.
    const double t = ((m->a - m->d) * sigma) / (gap * 2.0);
    return Contributions{(t + 0.5) * g, (m->c * (sigma * g)) / gap, (m->b * (sigma * g)) / gap, (0.5 - t) * g};
}

Expected<Contributions> eig_contributions(const ProgramADEffect& effect, std::span<const double> s, double g) {
    auto m = ls::parse_eig_2x2(effect.index, *effect.operation, s);
    if (!m) return std::move(m).failure();
    // V is read by column k as the selected eigenvector and W by row k, both row-major 2x2.
    // Operand (i, l), in row-major order, gets v(l, k) w(k, i) g for an eigenvalue.
    const auto& V = m->v;
    const auto& W = m->w;
    auto v = [&V](std::uint64_t r, std::uint64_t c) { return V[r * 2 + c]; };
    auto w = [&W](std::uint64_t r, std::uint64_t c) { return W[r * 2 + c]; };
    const std::uint64_t k = m->index;
    Contributions list;
    list.reserve(4);
    for (std::uint64_t i = 0; i < 2; ++i) {
        for (std::uint64_t l = 0; l < 2; ++l) {
            if (m->selector == ls::Selector::eigenvalue) {
                list.push_back(v(l, k) * (w(k, i) * g));
                continue;
            }
            // The derivative of the unit eigenvector with its change along
            // itself removed.
            const std::uint64_t j = 1 - k, r = m->row;
            // Only the other eigenvector j = 1 - k carries the change. q is its coefficient for
            // entry (i, l) divided by the eigenvalue gap λk - λj, and only component row of the
            // projected change is the output.
            const double q = (w(j, i) * v(l, k)) / (m->eigenvalues[k] - m->eigenvalues[j]);
            const double u[2] = {0.0 + q * v(0, j), 0.0 + q * v(1, j)};
            list.push_back((u[r] - (u[1] * v(1, k) + u[0] * v(0, k)) * v(r, k)) * g);
        }
    }
    return list;
}

// In the symmetric case the eigenvalue partials are v vᵀ of column k. With v = (0.6, 0.8) the four
// contributions are 0.36g, 0.48g, 0.48g and 0.64g.
Expected<Contributions> eigh_contributions(const ProgramADEffect& effect, std::span<const double> s, double g) {
    auto m = ls::parse_eigh_2x2(effect.index, *effect.operation, s);
    if (!m) return std::move(m).failure();
    const auto& V = m->v;
    auto v = [&V](std::uint64_t r, std::uint64_t c) { return V[r * 2 + c]; };
    const std::uint64_t k = m->index;
    if (m->selector == ls::Selector::eigenvalue) {
        return Contributions{g * (v(0, k) * v(0, k)), g * (v(1, k) * v(0, k)), g * (v(1, k) * v(0, k)),
                             (v(1, k) * v(1, k)) * g};
    }
    // For component row of eigenvector k, w is g times that component of the other eigenvector
    // over the eigenvalue gap. The two off-diagonal operands split the symmetrized mixed term
    // evenly, so together they carry the full partial.
    const std::uint64_t j = 1 - k;
    const double w = (g * v(m->row, j)) / (m->eigenvalues[k] - m->eigenvalues[j]);
    const double mixed = v(0, k) * (v(1, j) * w) + v(1, k) * (v(0, j) * w);
    return Contributions{(v(0, j) * w) * v(0, k), mixed * 0.5, mixed * 0.5, (v(1, j) * w) * v(1, k)};
}

/// diag and diagflat: the operator re-checks label and input; the cotangent
/// passes unchanged to the one input.
template <Operator Op>
Expected<Contributions> identity_contributions(const ProgramADEffect& effect, std::span<const double> s, double g) {
    // The operator's value is computed only for its refusals and then dropped.
    auto v = Op(effect.index, *effect.operation, s);
    if (!v) return std::move(v).failure();
    return Contributions{g};
}

}  // namespace

// numeric_signal uses the same value and work pair, so both interpreters compute and charge a
// signal effect one way.
Expected<double> scalar_signal(const ProgramADEffect& e, ScalarContext& c) {
    return scalar_rule<sr::signal_output_value, sr::signal_work>(e, c);
}
Expected<double> scalar_stencil(const ProgramADEffect& e, ScalarContext& c) {
    return scalar_rule<st::stencil_output_value, st::stencil_work>(e, c);
}
Expected<double> scalar_interpolation(const ProgramADEffect& e, ScalarContext& c) {
    return scalar_rule<ir::interpolation_output_value, ir::interpolation_work>(e, c);
}
// The spectral operators and diag take no work function; scalar_rule is given the value function
// alone.
Expected<double> scalar_eigvalsh(const ProgramADEffect& e, ScalarContext& c) { return scalar_rule<ls::eigvalsh_output_value>(e, c); }
Expected<double> scalar_eigvals(const ProgramADEffect& e, ScalarContext& c) { return scalar_rule<ls::eigvals_output_value>(e, c); }
Expected<double> scalar_eig(const ProgramADEffect& e, ScalarContext& c) { return scalar_rule<ls::eig_output_value>(e, c); }
Expected<double> scalar_eigh(const ProgramADEffect& e, ScalarContext& c) { return scalar_rule<ls::eigh_output_value>(e, c); }
Expected<double> scalar_diag(const ProgramADEffect& e, ScalarContext& c) {
    return scalar_rule<linalg_diag::diag_output_value>(e, c);
}
Expected<double> scalar_diagflat(const ProgramADEffect& e, ScalarContext& c) {
    // parse_diagflat stands as diagflat's value function here, in numeric_diagflat, and in
    // accumulate_diagflat's re-check.
    return scalar_rule<linalg_diagflat::parse_diagflat>(e, c);
}

// Cumulative has a forward bridge only; its reverse rule is reverse_cumulative, which reads the
// operands itself.
Expected<ProgramADNumericValue> numeric_cumulative(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<cumulative_reduction::cumulative_output_value>(e, c);
}
Expected<ProgramADNumericValue> numeric_signal(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<sr::signal_output_value, sr::signal_work>(e, c);
}
Expected<ProgramADNumericValue> numeric_stencil(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<st::stencil_output_value, st::stencil_work>(e, c);
}
Expected<ProgramADNumericValue> numeric_interpolation(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<ir::interpolation_output_value, ir::interpolation_work>(e, c);
}
Expected<ProgramADNumericValue> numeric_eigvalsh(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<ls::eigvalsh_output_value>(e, c);
}
Expected<ProgramADNumericValue> numeric_eigvals(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<ls::eigvals_output_value>(e, c);
}
Expected<ProgramADNumericValue> numeric_eig(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<ls::eig_output_value>(e, c);
}
Expected<ProgramADNumericValue> numeric_eigh(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<ls::eigh_output_value>(e, c);
}
Expected<ProgramADNumericValue> numeric_diag(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<linalg_diag::diag_output_value>(e, c);
}
Expected<ProgramADNumericValue> numeric_diagflat(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<linalg_diagflat::parse_diagflat>(e, c);
}

Status accumulate_signal(const ProgramADEffect& e, ReverseContext& c) {
    // The lambda captures the context by reference so that the contribution builder charges the
    // same budget the sweep uses. The string is reverse_rule's name for the operation.
    return reverse_rule(e, c, "signal", [&](std::span<const double> s, double g) {
        return signal_contributions(e, c.budget, s, g);
    });
}
Status accumulate_stencil(const ProgramADEffect& e, ReverseContext& c) {
    return reverse_rule(e, c, "stencil gradient", [&](std::span<const double> s, double g) {
        return stencil_contributions(e, c.budget, s, g);
    });
}
Status accumulate_interpolation(const ProgramADEffect& e, ReverseContext& c) {
    return reverse_rule(e, c, "interpolation", [&](std::span<const double> s, double g) {
        return interpolation_contributions(e, c.budget, s, g);
    });
}
Status accumulate_eigvalsh(const ProgramADEffect& e, ReverseContext& c) {
    // The spectral builders capture only the effect, because their work is fixed and they charge
    // nothing themselves.
    return reverse_rule(e, c, "eigvalsh", [&e](std::span<const double> s, double g) { return eigvalsh_contributions(e, s, g); });
}
Status accumulate_eigvals(const ProgramADEffect& e, ReverseContext& c) {
    return reverse_rule(e, c, "eigvals", [&e](std::span<const double> s, double g) { return eigvals_contributions(e, s, g); });
}
Status accumulate_eig(const ProgramADEffect& e, ReverseContext& c) {
    return reverse_rule(e, c, "eig", [&e](std::span<const double> s, double g) { return eig_contributions(e, s, g); });
}
Status accumulate_eigh(const ProgramADEffect& e, ReverseContext& c) {
    return reverse_rule(e, c, "eigh", [&e](std::span<const double> s, double g) { return eigh_contributions(e, s, g); });
}
Status accumulate_diag(const ProgramADEffect& e, ReverseContext& c) {
    // diag and diagflat share identity_contributions and differ only in the operator that
    // re-checks the effect.
    return reverse_rule(e, c, "diag", [&e](std::span<const double> s, double g) {
        return identity_contributions<linalg_diag::diag_output_value>(e, s, g);
    });
}
Status accumulate_diagflat(const ProgramADEffect& e, ReverseContext& c) {
    return reverse_rule(e, c, "diagflat", [&e](std::span<const double> s, double g) {
        return identity_contributions<linalg_diagflat::parse_diagflat>(e, s, g);
    });
}

}  // namespace oqe::program_ad::operator_bridges

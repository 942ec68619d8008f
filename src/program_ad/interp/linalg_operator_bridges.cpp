// Bridges of the chained product, matrix power, pseudoinverse and singular
// values; see linalg_operator_bridges.hpp.
#include "program_ad/interp/linalg_operator_bridges.hpp"

#include <algorithm>
#include <vector>

#include "core/errors.hpp"
#include "core/validation.hpp"
#include "program_ad/interp/compact_bridges.hpp"
#include "program_ad/interp/numeric_value.hpp"
#include "program_ad/ops/cumulative_reduction.hpp"
#include "program_ad/ops/program_ad_linalg_array.hpp"
#include "program_ad/ops/program_ad_linalg_matrix_power.hpp"
#include "program_ad/ops/program_ad_linalg_pinv.hpp"
#include "program_ad/ops/program_ad_linalg_svd.hpp"

namespace oqe::program_ad::linalg_bridges {

namespace {

namespace chain = program_ad_linalg_array;
namespace mp = program_ad_linalg_matrix_power;
namespace pi = program_ad_linalg_pinv;
namespace sv = program_ad_linalg_svd;
using validation::is_finite_bits;

using namespace compact_bridges;

}  // namespace

// The four array-replay rules share one compact-bridge template and differ only in the operator's
// output-value function passed as its argument; the scalar rules below are built the same way.
Expected<ProgramADNumericValue> numeric_multi_dot(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<chain::multi_dot_output_value>(e, c);
}
Expected<ProgramADNumericValue> numeric_matrix_power(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<mp::matrix_power_output_value>(e, c);
}
Expected<ProgramADNumericValue> numeric_pinv(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<pi::pinv_output_value>(e, c);
}
Expected<ProgramADNumericValue> numeric_svdvals(const ProgramADEffect& e, ArrayContext& c) {
    return numeric_rule<sv::svdvals_output_value>(e, c);
}

Expected<double> scalar_multi_dot(const ProgramADEffect& e, ScalarContext& c) {
    return scalar_rule<chain::multi_dot_output_value>(e, c);
}
Expected<double> scalar_matrix_power(const ProgramADEffect& e, ScalarContext& c) {
    return scalar_rule<mp::matrix_power_output_value>(e, c);
}
Expected<double> scalar_pinv(const ProgramADEffect& e, ScalarContext& c) {
    return scalar_rule<pi::pinv_output_value>(e, c);
}
Expected<double> scalar_svdvals(const ProgramADEffect& e, ScalarContext& c) {
    return scalar_rule<sv::svdvals_output_value>(e, c);
}
// This rule sits among the linear-algebra bridges, but its operator is the cumulative reduction.
Expected<double> scalar_cumulative(const ProgramADEffect& e, ScalarContext& c) {
    return scalar_rule<cumulative_reduction::cumulative_output_value>(e, c);
}

namespace {

// The chained product is linear in each operand, so replacing one operand by a basis matrix and
// folding the chain gives the output's derivative with respect to that entry; dotting that product
// with the seed scales the derivative by the cotangent c.
Expected<Contributions> multi_dot_contributions(const ProgramADEffect& effect, std::span<const double> x, double c,
                                                ReplayBudget& budget) {
    auto meta = chain::parse_multi_dot_metadata(effect.index, *effect.operation, x.size());
    if (!meta) return std::move(meta).failure();
    // One evaluation per operand entry: bounded before any is made.
    std::uint64_t work;
    // The builtin reports wrap-around, so an operand count times per-evaluation work that
    // overflows 64 bits is refused instead of passing the bound check.
    if (__builtin_mul_overflow(meta->work, static_cast<std::uint64_t>(x.size()), &work) ||
        work > chain::reverse_work_bound)
        return unexpected(format("effect {} multi_dot reverse rule of {} chain evaluations of {} multiply-adds exceeds the "
                      "replay's bound of {}",
                      effect.index, x.size(), meta->work, chain::reverse_work_bound));
    // The extra meta->work pays for the unmodified fold made below, on top of one fold per operand
    // entry.
    if (Status refused = budget.charge(effect.index, saturating_sum(work, meta->work)))
        return unexpected(std::move(*refused));
    // One workspace for every evaluation: the fold's two buffers, the unit
    // operand that replaces one operand at a time, and the seed.
    std::size_t widest = 0;
    // Operands are flattened, so each size is the product of its dimensions; the largest sizes the
    // single unit buffer reused for every operand.
    for (std::size_t k = 0; k < meta->operand_shapes.size(); ++k) {
        std::size_t size = 1;
        for (std::uint64_t d : meta->operand_shapes[k]) size *= d;
        widest = std::max(widest, size);
    }
    auto held = budget.hold_scoped(effect.index, chain::ChainFold::workspace_size(*meta) + widest + meta->output_size);
    if (!held) return std::move(held).failure();
    chain::ChainFold fold(*meta);
    // A failure of the unmodified chain ends the rule before any per-entry fold runs.
    auto whole = fold.fold(x);
    if (!whole) return std::move(whole).failure();
    // The seed is zero except at the output entry this effect yields, which holds c.
    std::vector<double> seed(meta->output_size, 0.0);
    seed[meta->output_index] = c;

    std::vector<double> contributions(x.size());
    std::vector<double> unit(widest);
    for (std::size_t k = 0; k < meta->operand_shapes.size(); ++k) {
        const std::size_t offset = fold.offset(k), size = fold.size(k);
        const std::span<double> e_unit(unit.data(), size);
        std::fill(e_unit.begin(), e_unit.end(), 0.0);
        // Only the previous entry is cleared, keeping one 1 in the buffer: for a 2×3 operand, e=0
        // gives [1,0,0,0,0,0], and e=1 resets index 0 and sets index 1.
        for (std::size_t e = 0; e < size; ++e) {
            if (e > 0) e_unit[e - 1] = 0.0;
            e_unit[e] = 1.0;
            auto result = fold.fold(x, k, e_unit);
            if (!result) return std::move(result).failure();
            // Starting from -0.0, the additive identity, a sum whose terms are all -0.0 stays
            // -0.0.
            double sum = -0.0;
            for (std::size_t m = 0; m < seed.size(); ++m) sum += seed[m] * (*result)[m];
            if (!is_finite_bits(sum)) return unexpected("dot result must be finite");
            contributions[offset + e] = sum;
        }
    }
    return contributions;
}

/// Σ_j (Pʲ)ᵀ·S·(P^(m-1-j))ᵀ over j ascending, from the zero matrix. The m
/// stored powers share one buffer, and each step reuses the same scratch
/// matrices.
Expected<mp::Matrix> power_gradient(const mp::Matrix& p, const mp::Matrix& seed, std::uint64_t n, std::uint64_t m) {
    // The j-th stored power starts at j·n² in one buffer; the loop reads powers 0 through m-1
    // only.
    auto powers = mp::prefix_powers(p, n, m);
    if (!powers) return std::move(powers).failure();
    const std::uint64_t n2 = n * n;
    auto power = [&](std::uint64_t j) { return std::span<const double>(powers->data() + j * n2, n2); };
    mp::Matrix acc(n2, 0.0), left_t(n2), left(n2), right_t(n2), term(n2);
    // For m=2 the sum is S·Pᵀ + Pᵀ·S, the gradient of ⟨S, P²⟩ with respect to P.
    for (std::uint64_t j = 0; j < m; ++j) {
        mp::transpose_into(power(j), n, left_t);
        if (Status refused = mp::matmul_into(left_t, seed, n, left)) return unexpected(std::move(*refused));
        mp::transpose_into(power(m - 1 - j), n, right_t);
        if (Status refused = mp::matmul_into(left, right_t, n, term)) return unexpected(std::move(*refused));
        if (Status refused = mp::add_into(acc, term, acc)) return unexpected(std::move(*refused));
    }
    return acc;
}

Expected<Contributions> matrix_power_contributions(const ProgramADEffect& effect, std::span<const double> x, double c,
                                                   ReplayBudget& budget) {
    auto spec = mp::parse_matrix_power(effect.index, *effect.operation, x);
    if (!spec) return std::move(spec).failure();
    const std::uint64_t n = spec->n;
    mp::Matrix seed(n * n, 0.0);
    // Row-major position of the effect's output entry, so the gradient is taken of c times that
    // single entry of the power.
    seed[spec->row * n + spec->col] = c;
    mp::Matrix contribution(n * n, 0.0);
    // For power zero the contribution stays the zero matrix, and nothing is charged or held.
    if (spec->power != 0) {
        if (Status s = mp::check_power_magnitude(effect.index, *spec)) return unexpected(std::move(*s));
        // Per power: its product, two products, two transposes and a sum
        // (and to invert first, the inverse, two products, a transpose and
        // the negation); the powers are held until the sum is done, with the
        // copy, the seed, the scratch of each step and to invert first the
        // inverse and its products (12 matrices at most). n·n fits, and the
        // bound on |k| keeps |k|·n² within it.
        const std::uint64_t k = mp::magnitude(spec->power);
        const std::uint64_t n2 = n * n, n3 = saturating_product({n2, n});
        // For n=2 and |k|=3: n²=4, n³=8, work = 3·(3·8 + 3·4) = 108 operations; a negative power
        // adds 4·8 + 2·4 = 40.
        std::uint64_t work = saturating_product({k, saturating_sum(saturating_product({3, n3}), 3 * n2)});
        if (spec->power < 0) work = saturating_sum(work, saturating_sum(saturating_product({4, n3}), 2 * n2));
        if (Status refused = budget.charge(effect.index, work)) return unexpected(std::move(*refused));
        // Room for the |k| stored powers plus at most 12 further matrices; for n=2, |k|=3 that is
        // 15·4 = 60 elements.
        auto held = budget.hold_scoped(effect.index, (k + 12) * n2);
        if (!held) return std::move(held).failure();
        const mp::Matrix a(x.begin(), x.end());
        if (spec->power > 0) {
            auto g = power_gradient(a, seed, n, static_cast<std::uint64_t>(spec->power));
            if (!g) return std::move(g).failure();
            contribution = std::move(*g);
        } else {
            // A negative power is the inverse B raised to |k|. With G the gradient of ⟨S, B^|k|⟩
            // with respect to B, the chain rule through the inverse gives -Bᵀ·G·Bᵀ, built by the
            // next steps.
            auto b = mp::invert_square(effect.index, a, n);
            if (!b) return std::move(b).failure();
            const mp::Matrix bt = mp::transpose(*b, n);
            // Unsigned negation gives |power| even for the most negative 64-bit value, whose
            // signed negation would overflow.
            auto g = power_gradient(*b, seed, n, std::uint64_t{0} - static_cast<std::uint64_t>(spec->power));
            if (!g) return std::move(g).failure();
            auto left = mp::matmul(bt, *g, n);
            if (!left) return std::move(left).failure();
            auto product = mp::matmul(*left, bt, n);
            if (!product) return std::move(product).failure();
            for (std::uint64_t i = 0; i < n * n; ++i) contribution[i] = -(*product)[i];
        }
    }
    return contribution;
}

Expected<Contributions> pinv_contributions(const ProgramADEffect& effect, std::span<const double> x, double c,
                                           ReplayBudget& budget) {
    auto meta = pi::parse_pinv(effect.index, *effect.operation, x, budget);
    if (!meta) return std::move(meta).failure();
    return pi::pinv_adjoint(effect.index, *meta, c, budget);
}

Expected<Contributions> svdvals_contributions(const ProgramADEffect& effect, std::span<const double> x, double c,
                                              ReplayBudget& budget) {
    auto meta = sv::parse_svdvals(effect.index, *effect.operation, x, budget);
    if (!meta) return std::move(meta).failure();
    // The left vectors are read row-major with m columns and the right vectors with one row per
    // singular value, so entry (r, col) is c·U[r,i]·V[i,col], the scaled outer product of the i-th
    // singular vector pair.
    const std::uint64_t R = meta->row_count, C = meta->column_count, m = meta->singular_values.size();
    const std::uint64_t i = meta->output_index;
    // Two products per entry, then the finiteness test.
    if (Status refused = budget.charge(effect.index, 3 * R * C)) return unexpected(std::move(*refused));
    std::vector<double> contributions(R * C);
    // For R=2, C=3, m=2, i=1, entry (1,2) reads left[1·2+1] = left[3] and right[1·3+2] = right[5].
    for (std::uint64_t r = 0; r < R; ++r)
        for (std::uint64_t col = 0; col < C; ++col)
            contributions[r * C + col] = (meta->left_vectors[r * m + i] * c) * meta->right_vectors[i * C + col];
    if (!validation::all_finite(contributions))
        return unexpected(format("effect {} svdvals cotangent contribution must be finite", effect.index));
    return contributions;
}

}  // namespace

Status accumulate_multi_dot(const ProgramADEffect& effect, ReverseContext& context) {
    // The lambda captures the effect and context so that reverse_rule, which supplies the operands
    // x and the cotangent c, can reach the replay budget; the label names the operator in
    // reverse_rule's messages.
    return reverse_rule(effect, context, "multi_dot", [&effect, &context](std::span<const double> x, double c) {
        return multi_dot_contributions(effect, x, c, context.budget);
    });
}
Status accumulate_matrix_power(const ProgramADEffect& effect, ReverseContext& context) {
    return reverse_rule(effect, context, "matrix_power", [&effect, &context](std::span<const double> x, double c) {
        return matrix_power_contributions(effect, x, c, context.budget);
    });
}
Status accumulate_pinv(const ProgramADEffect& effect, ReverseContext& context) {
    return reverse_rule(effect, context, "pinv", [&effect, &context](std::span<const double> x, double c) {
        return pinv_contributions(effect, x, c, context.budget);
    });
}
Status accumulate_svdvals(const ProgramADEffect& effect, ReverseContext& context) {
    return reverse_rule(effect, context, "svdvals", [&effect, &context](std::span<const double> x, double c) {
        return svdvals_contributions(effect, x, c, context.budget);
    });
}

}  // namespace oqe::program_ad::linalg_bridges

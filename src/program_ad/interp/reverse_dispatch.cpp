// Reverse accumulation of the value-and-gradient replay: the adjoint table,
// the per-effect reverse dispatch and the reverse rules of branches and of
// the scalar linear algebra.
#include <cmath>

#include "core/errors.hpp"
#include "program_ad/ops/scalar_linalg.hpp"
#include "program_ad/interp/operation_table.hpp"
#include "program_ad/interp/value_and_gradient.hpp"
#include "program_ad/ir/labels.hpp"

namespace oqe::program_ad {

// Adds `contribution` into the adjoint of `name`, first summed down to the shape of the value
// stored under `name`. Every element must be finite before anything else happens, and a name
// without a stored value (a literal) then drops the contribution. The target must broadcast up to
// the contribution's own shape: target [3] with contribution [2,3] sums the two rows into three
// entries, while target [3] with contribution [1] broadcasts to [3], not [1], and is refused.
Status add_numeric_adjoint(std::string_view name, ProgramADNumericValue contribution, const ValueTable& values,
                           AdjointTable& adjoints) {
    for (double c : contribution.values) {
        if (!std::isfinite(c)) return format("adjoint contribution for {} must be finite", name);
    }
    const ProgramADNumericValue* stored = values.find(name);
    if (stored == nullptr) return std::nullopt;
    const Shape& target = stored->shape;
    const Shape& from = contribution.shape;
    auto broadcast = broadcast_shape(target, from);
    if (!broadcast) return broadcast.error();
    if (*broadcast != from) {
        return format("Program AD contribution shape {} cannot reduce to {}", format_shape(from), format_shape(target));
    }
    std::vector<double> reduced;
    // Equal shapes need no reduction, so the contribution's array is moved in rather than summed
    // or copied.
    if (from == target) {
        reduced = std::move(contribution.values);
    } else {
        // Sum over the broadcast axes, contribution elements in row-major order.
        auto size = shape_size(target);
        if (!size) return size.error();
        reduced = allocate_values(*size);
        // Every target entry starts at +0.0, so a target entry that no contribution element maps
        // to stays zero and the others are plain sums.
        reduced.assign(*size, 0.0);
        const std::vector<double>& c = contribution.values;
        for_each_broadcast(target, from, c.size(),
                           [&](std::uint64_t i, std::uint64_t j) { reduced[j] = reduced[j] + c[i]; });
    }
    auto reduced_value = ProgramADNumericValue::create(target, std::move(reduced));
    if (!reduced_value) return reduced_value.error();
    ProgramADNumericValue* entry = adjoints.find(name);
    if (entry == nullptr) {
        // A first contribution is added to zeros in place: the same bits
        // (a negative zero becomes +0.0) without a second array.
        for (double& v : reduced_value->values) v = v + 0.0;
        adjoints.try_emplace(name, std::move(*reduced_value));
        return std::nullopt;
    }
    ProgramADNumericValue& sum = *entry;
    // An adjoint already held under `name` must keep the stored value's shape; a mismatch is
    // refused before any entry changes.
    if (sum.shape != target) {
        return format("adjoint shape {} does not match contribution shape {}", format_shape(sum.shape),
                      format_shape(target));
    }
    // Element-wise add in the target's row-major order; both arrays have the target's element
    // count by now.
    for (std::size_t k = 0; k < sum.values.size(); ++k) {
        sum.values[k] = reduced_value->values[k] + sum.values[k];
    }
    return std::nullopt;
}

namespace {

// `stored` is the value under `name`, already looked up (nullptr for none).
Status add_scalar_adjoint_to(std::string_view name, const ProgramADNumericValue* stored, double contribution,
                             const ValueTable& values, AdjointTable& adjoints) {
    // A non-scalar stored value goes through the general path, which does the shape checks; only a
    // scalar target or a literal takes the short path below.
    if (stored != nullptr && !stored->shape.empty()) {
        return add_numeric_adjoint(name, ProgramADNumericValue::scalar(contribution), values, adjoints);
    }
    // A scalar into a scalar or into nothing: the general path without its
    // temporaries. A name without a value (a literal) drops the contribution
    // once it has passed the finiteness test.
    if (!std::isfinite(contribution)) return format("adjoint contribution for {} must be finite", name);
    if (stored == nullptr) return std::nullopt;
    ProgramADNumericValue* entry = adjoints.find(name);
    // A first contribution lands on a fresh +0.0 entry, so contribution + 0.0 turns a negative
    // zero into +0.0, as add_numeric_adjoint does for its first contribution.
    if (entry == nullptr) entry = &adjoints.try_emplace(name, ProgramADNumericValue::scalar(0.0)).first->value;
    ProgramADNumericValue& sum = *entry;
    // An existing non-scalar adjoint under a scalar value is refused rather than added to.
    if (!sum.shape.empty()) {
        return format("adjoint shape {} does not match contribution shape {}", format_shape(sum.shape),
                      format_shape(stored->shape));
    }
    sum.values[0] = contribution + sum.values[0];
    return std::nullopt;
}

}  // namespace

Status add_scalar_adjoint(std::string_view name, double contribution, const ValueTable& values,
                          AdjointTable& adjoints) {
    // Looks the name up once and hands the result on, so the helper never searches the value table
    // twice.
    return add_scalar_adjoint_to(name, values.find(name), contribution, values, adjoints);
}

// Text that names a stored value reads that value's scalar; any other text is parsed as a literal,
// and a parse failure is returned as the error.
Expected<double> operand_scalar_value(std::string_view text, const ValueTable& values) {
    const ProgramADNumericValue* stored = values.find(text);
    if (stored == nullptr) return literal_operand(text);
    return stored->scalar_value();
}

namespace {

// The operand scalars of an effect, each operand looked up once: `stored`
// keeps the value found under each input (nullptr for a literal) for the
// contributions that follow.
Expected<std::vector<double>> operand_scalars(const ProgramADEffect& effect, const ValueTable& values,
                                              std::vector<const ProgramADNumericValue*>& stored) {
    std::vector<double> out;
    out.reserve(effect.inputs.size());
    // Resetting every slot to nullptr means a literal's slot stays empty, which later makes
    // add_scalar_adjoint_to drop that input's contribution after its finiteness test.
    stored.assign(effect.inputs.size(), nullptr);
    for (std::size_t i = 0; i < effect.inputs.size(); ++i) {
        const IrText input = effect.inputs[i];
        const ProgramADNumericValue* found = values.find(input);
        if (found == nullptr) {
            auto literal = literal_operand(input);
            // The first operand that fails to resolve ends the read; slots after it keep nullptr.
            if (!literal) return std::move(literal).failure();
            out.push_back(*literal);
            continue;
        }
        auto v = found->scalar_value();
        if (!v) return std::move(v).failure();
        stored[i] = found;
        out.push_back(*v);
    }
    return out;
}

// Reverse rules of scalar linear algebra, where each operand is one scalar element and `c` is the
// cotangent of the effect's single output element. When `forward` holds one resolved operand per
// input, its values and lookups are reused; otherwise operands are looked up again, and `stored`
// with `resolved` lets later contributions reuse those lookups.
struct ScalarReverse {
    const ProgramADEffect& effect;
    std::string_view label;
    double c;
    const ValueTable& values;
    AdjointTable& adjoints;
    std::span<const ResolvedOperand> forward;
    ReplayBudget& budget;
    std::vector<const ProgramADNumericValue*> stored = {};
    bool resolved = false;

    Expected<std::vector<double>> read_operands() {
        // Set before the read so add switches to the `stored` pointers that operand_scalars fills.
        resolved = true;
        if (forward.size() != effect.inputs.size()) return operand_scalars(effect, values, stored);
        std::vector<double> out(forward.size());
        for (std::size_t i = 0; i < forward.size(); ++i) out[i] = forward[i].value;
        return out;
    }

    // Picks the cheapest lookup available: the forward pass's pointer, a fresh lookup when no
    // operands were read (trace reads none), or the pointer kept by read_operands.
    Status add(std::size_t input, double contribution) {
        const IrText name = effect.inputs[input];
        if (forward.size() == effect.inputs.size()) {
            return add_scalar_adjoint_to(name, forward[input].stored, contribution, values, adjoints);
        }
        if (!resolved) return add_scalar_adjoint(name, contribution, values, adjoints);
        return add_scalar_adjoint_to(name, stored[input], contribution, values, adjoints);
    }

    std::string operand_count_message(std::uint64_t count) const {
        return format("effect {} {} requires {} operands", effect.index, label, count);
    }

    /// The eliminations and temporaries of the rule, before it reads its
    /// operands.
    Expected<ScopedElements> spend() {
        // Charges operations before holding elements, so a refused charge holds nothing; callers
        // keep the returned handle alive until the rule returns, which releases the temporaries
        // then.
        const ScalarLinalgCost cost = scalar_linalg_reverse_cost(effect.op);
        if (Status refused = budget.charge(effect.index, cost.operations)) return unexpected(std::move(*refused));
        return budget.hold_scoped(effect.index, cost.elements);
    }

    Status trace() {
        // A trace is linear with slope 1 in every operand, so each input receives c unchanged.
        for (std::size_t i = 0; i < effect.inputs.size(); ++i) {
            if (auto s = add(i, c)) return s;
        }
        return std::nullopt;
    }

    Status det_2x2() {
        if (effect.inputs.size() != 4) return format("effect {} linalg:det:2x2 requires four operands", effect.index);
        auto m = read_operands();
        if (!m) return m.error();
        // det = p·s − q·r in row-major order, so the gradient is (s, −r, −q, p); for p=1, q=2,
        // r=3, s=4 and c=1 the contributions are 4, −3, −2, 1.
        const double p = (*m)[0], q = (*m)[1], r = (*m)[2], s = (*m)[3];
        const double contributions[4] = {s * c, (-r) * c, (-q) * c, c * p};
        for (std::size_t i = 0; i < 4; ++i) {
            if (auto st = add(i, contributions[i])) return st;
        }
        return std::nullopt;
    }

    Status det_3x3() {
        if (effect.inputs.size() != 9) return format("effect {} linalg:det:3x3 requires nine operands", effect.index);
        auto read = read_operands();
        if (!read) return read.error();
        const auto& m = *read;
        // Entry i is the cofactor of m[i], which is d det / d m[i] for a row-major 3×3 matrix; for
        // the identity the cofactors are the identity again, so only the diagonal inputs receive
        // c.
        const double cofactor[9] = {
            m[4] * m[8] - m[5] * m[7], m[5] * m[6] - m[3] * m[8], m[3] * m[7] - m[4] * m[6],
            m[2] * m[7] - m[1] * m[8], m[8] * m[0] - m[2] * m[6], m[6] * m[1] - m[7] * m[0],
            m[1] * m[5] - m[2] * m[4], m[2] * m[3] - m[5] * m[0], m[0] * m[4] - m[1] * m[3],
        };
        for (std::size_t i = 0; i < 8; ++i) {
            if (auto st = add(i, cofactor[i] * c)) return st;
        }
        return add(8, c * cofactor[8]);
    }

    // d det / dA[i][j] = det * inv(A)[j][i].
    Status det_general() {
        const Operation& op = effect.op;
        // The refusal and the operand count are checked before spend, so a malformed effect costs
        // no budget.
        if (op.refused) return label_refusal(op, effect.index, label);
        if (effect.inputs.size() != op.operand_count) return operand_count_message(op.operand_count);
        auto held = spend();
        if (!held) return held.error();
        auto m = read_operands();
        if (!m) return m.error();
        const std::uint64_t n = op.n;
        // Determinant and inverse both come from the same operands; a failure in either ends the
        // rule before any contribution is added.
        auto d = determinant_general(*m, n);
        if (!d) return d.error();
        auto inverse = invert_square(*m, n);
        if (!inverse) return inverse.error();
        const auto& N = *inverse;
        for (std::uint64_t i = 0; i < n; ++i) {
            for (std::uint64_t j = 0; j < n; ++j) {
                // Input i*n+j is A[i][j] in row-major order, and N[j*n+i] reads the transpose. For
                // A = diag(2,3): det 6, inverse diag(1/2, 1/3), so A[0][0] gets 3c and A[1][1]
                // gets 2c.
                if (auto st = add(i * n + j, (N[j * n + i] * *d) * c)) return st;
            }
        }
        return std::nullopt;
    }

    // d inv(A)[r][k] / dA[p][q] = -inv(A)[r][p] * inv(A)[q][k].
    Status inverse() {
        // The operation picks one output element, inv(A)[row][col], so each operand gets that
        // element's derivative times c.
        const Operation* at = &effect.op;
        if (at->refused) return label_refusal(*at, effect.index, label);
        if (effect.inputs.size() != at->operand_count) return operand_count_message(at->operand_count);
        auto held = spend();
        if (!held) return held.error();
        auto m = read_operands();
        if (!m) return m.error();
        const std::uint64_t n = at->n;
        auto inverse = invert_square(*m, n);
        if (!inverse) return inverse.error();
        const auto& N = *inverse;
        for (std::uint64_t p = 0; p < n; ++p) {
            for (std::uint64_t q = 0; q < n; ++q) {
                // For A = diag(2,4) with row = col = 0, only p = q = 0 is nonzero: −(0.5·0.5)c =
                // −0.25c.
                if (auto st = add(p * n + q, (-N[at->row * n + p] * N[q * n + at->col]) * c)) return st;
            }
        }
        return std::nullopt;
    }

    // X = inv(A) B: dX[r][k] / dB[m][k] = inv(A)[r][m] and
    // dX[r][k] / dA[p][q] = -inv(A)[r][p] * X[q][k].
    Status solve() {
        const Operation* at = &effect.op;
        if (at->refused) return label_refusal(*at, effect.index, label);
        if (effect.inputs.size() != at->operand_count) return operand_count_message(at->operand_count);
        auto held = spend();
        if (!held) return held.error();
        auto m = read_operands();
        if (!m) return m.error();
        const std::uint64_t n = at->n, w = at->k;
        auto inverse = invert_square(*m, n);
        if (!inverse) return inverse.error();
        const auto& N = *inverse;
        // Operands are A (n·n, row-major) followed by B (n rows of w, row-major); only column
        // `col` of X is rebuilt, as x = inv(A)·B[:, col].
        const double* rhs = m->data() + n * n;
        std::vector<double> x(n);
        for (std::uint64_t q = 0; q < n; ++q) {
            double sum = N[q * n] * rhs[at->col];
            for (std::uint64_t j = 1; j < n; ++j) sum += N[q * n + j] * rhs[j * w + at->col];
            x[q] = sum;
        }
        for (std::uint64_t j = 0; j < n; ++j) {
            // Only column `col` of B affects the chosen element, so other B entries receive
            // nothing. With n = w = 1, A = [2], B = [6]: x = 3, B gets 0.5c and A gets −1.5c.
            if (auto st = add(n * n + j * w + at->col, N[at->row * n + j] * c)) return st;
        }
        for (std::uint64_t p = 0; p < n; ++p) {
            for (std::uint64_t q = 0; q < n; ++q) {
                if (auto st = add(p * n + q, (-N[at->row * n + p] * x[q]) * c)) return st;
            }
        }
        return std::nullopt;
    }
};

}  // namespace

// A branch passes no adjoint to its operands, so its reverse step adds nothing and never fails.
Status reverse_branch(const ProgramADEffect&, ReverseContext&) { return std::nullopt; }

Status reverse_scalar_linalg(const ProgramADEffect& effect, ReverseContext& context) {
    // The cotangent must be one scalar, since each rule below differentiates a single output
    // element.
    auto c = context.cotangent.scalar_value();
    if (!c) return c.error();
    ScalarReverse rule{effect, *effect.operation, *c, context.values, context.adjoints, context.resolved,
                       context.budget};
    switch (effect.op.family) {
        case OperationFamily::linalg_trace: return rule.trace();
        case OperationFamily::linalg_det_2x2: return rule.det_2x2();
        case OperationFamily::linalg_det_3x3: return rule.det_3x3();
        case OperationFamily::linalg_det: return rule.det_general();
        case OperationFamily::linalg_inv: return rule.inverse();
        // Every family other than the five named here is handled as a solve.
        default: return rule.solve();
    }
}

// Operation families without a reverse rule are refused, never approximated;
// the forward evaluator refuses the same families first.
Status accumulate_reverse_effect(const ProgramADEffect& effect, const ProgramADNumericValue& cotangent,
                                 const ValueTable& values, AdjointTable& adjoints, ReplayBudget& budget,
                                 std::span<const ResolvedOperand> resolved) {
    ReverseContext context{cotangent, values, adjoints, resolved, budget};
    // The reverse rule comes from the same operation table that gives the forward rule; an empty
    // reverse entry means the family has no rule and the effect is refused. The resolved operands
    // are passed on so scalar rules can reuse the forward pass's lookups.
    if (ReverseRule rule = operation_rules(effect.op.family).reverse) return rule(effect, context);
    return format("effect {} operation {} is outside bounded native scalar value+gradient replay", effect.index,
                  *effect.operation);
}

}  // namespace oqe::program_ad

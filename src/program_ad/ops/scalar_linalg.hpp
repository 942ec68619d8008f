// Scalar linear algebra of the Program AD interpreters: trace, determinant,
// one entry of an inverse and one entry of a linear solve, with the matrix
// passed entry by entry as scalar operands in row-major order.
//
// Both interpreters share these rules; each supplies its own operand lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "program_ad/interp/replay_budget.hpp"
#include "program_ad/ir/operation.hpp"
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {


/// Inverse of the n x n row-major matrix in the first n*n values: closed
/// forms for n = 2 and 3, Gauss-Jordan with partial pivoting otherwise.
Expected<std::vector<double>> invert_square(std::span<const double> values, std::uint64_t n);

/// Determinant by elimination with partial pivoting; an exactly zero pivot
/// column gives +0.0.
Expected<double> determinant_general(std::span<const double> values, std::uint64_t n);

/// What one determinant, inverse or solve effect spends beyond one read of
/// its operands and one write of each result, and the elements it holds
/// meanwhile. Trace and the 2x2 and 3x3 determinants spend nothing more.
struct ScalarLinalgCost {
    std::uint64_t operations = 0, elements = 0;
};

/// Forward: the determinant's elimination (n³ at most) and its copy of the
/// operands; an inverse's Gauss-Jordan (2n³ + 2n²) and its augmented
/// matrix and result; a solve's inverse and its n-term sum; and the
/// operands read into one vector.
ScalarLinalgCost scalar_linalg_forward_cost(const Operation& op);

/// Reverse: the determinant's rule eliminates and inverts, the inverse's
/// inverts, the solve's inverts and forms one column of the solution
/// (n² more); each holds what the forward rule holds, and the
/// determinant's its copy besides.
ScalarLinalgCost scalar_linalg_reverse_cost(const Operation& op);

namespace detail {

Expected<double> determinant_3x3(std::span<const double> m);

template <class Lookup>
Expected<std::vector<double>> lookup_all(std::span<const std::string_view> inputs, Lookup& lookup) {
    std::vector<double> values;
    values.reserve(inputs.size());
    for (const auto& input : inputs) {
        auto v = lookup(std::string_view(input));
        if (!v.ok()) return unexpected(std::string(v.error()));
        values.push_back(v.value());
    }
    return values;
}

template <class Lookup>
Expected<double> evaluate_scalar_linalg(std::uint64_t index, std::string_view label, const Operation& op,
                                        std::span<const std::string_view> inputs, Lookup& lookup,
                                        ReplayBudget& budget) {
    if (op.refused) return unexpected(label_refusal(op, index, label));
    // After the operand count and the operands: the work charged and the
    // elements held (the operands read, one per input of the document,
    // among them).
    auto spend = [&]() -> Expected<ScopedElements> {
        const ScalarLinalgCost cost = scalar_linalg_forward_cost(op);
        if (Status refused = budget.charge(index, cost.operations)) return unexpected(std::move(*refused));
        return budget.hold_scoped(index, cost.elements);
    };
    auto count_refusal = [&] { return unexpected(format("effect {} {} requires {} operands", index, label, op.operand_count)); };
    switch (op.family) {
        case OperationFamily::linalg_trace: {
            double sum = 0.0;
            for (const auto& input : inputs) {
                auto v = lookup(std::string_view(input));
                if (!v.ok()) return unexpected(std::string(v.error()));
                sum += v.value();
            }
            return sum;
        }
        case OperationFamily::linalg_det_2x2: {
            if (inputs.size() != 4) return unexpected(format("effect {} linalg:det:2x2 requires four operands", index));
            auto m = lookup_all(inputs, lookup);
            if (!m) return std::move(m).failure();
            const auto& v = *m;
            return v[0] * v[3] - v[1] * v[2];
        }
        case OperationFamily::linalg_det_3x3: {
            if (inputs.size() != 9) return unexpected(format("effect {} linalg:det:3x3 requires nine operands", index));
            auto m = lookup_all(inputs, lookup);
            if (!m) return std::move(m).failure();
            return determinant_3x3(*m);
        }
        case OperationFamily::linalg_det: {
            if (inputs.size() != op.operand_count) return count_refusal();
            auto m = lookup_all(inputs, lookup);
            if (!m) return std::move(m).failure();
            auto held = spend();
            if (!held) return std::move(held).failure();
            return determinant_general(*m, op.n);
        }
        case OperationFamily::linalg_inv: {
            if (inputs.size() != op.operand_count) return count_refusal();
            auto m = lookup_all(inputs, lookup);
            if (!m) return std::move(m).failure();
            auto held = spend();
            if (!held) return std::move(held).failure();
            auto inverse = invert_square(*m, op.n);
            if (!inverse) return std::move(inverse).failure();
            return (*inverse)[op.row * op.n + op.col];
        }
        case OperationFamily::linalg_solve: {
            if (inputs.size() != op.operand_count) return count_refusal();
            auto m = lookup_all(inputs, lookup);
            if (!m) return std::move(m).failure();
            auto held = spend();
            if (!held) return std::move(held).failure();
            const std::uint64_t n = op.n, k = op.k;
            auto inverse = invert_square(*m, n);
            if (!inverse) return std::move(inverse).failure();
            const double* rhs = m->data() + n * n;
            double sum = -0.0;
            for (std::uint64_t j = 0; j < n; ++j) sum += (*inverse)[op.row * n + j] * rhs[j * k + op.col];
            return sum;
        }
        default:
            panic("evaluate_scalar_linalg reached with a family outside the scalar linear algebra");
    }
}

}  // namespace detail

/// The trace, determinant, inverse-entry and solve-entry rules of the scalar
/// interpreters for one effect of a linalg family: a refused label first,
/// then the operand count, then the operands in input order, then
/// (determinant, inverse and solve) the work charged and the elements held
/// (`scalar_linalg_forward_cost`). `lookup(text)` resolves an operand and returns
/// an outcome with ok(), value() and error() (a float or the lookup's
/// refusal).
template <class Lookup>
Expected<double> evaluate_scalar_linalg(std::uint64_t index, std::string_view label, const Operation& op,
                                        std::span<const std::string_view> inputs, Lookup&& lookup,
                                        ReplayBudget& budget) {
    return detail::evaluate_scalar_linalg(index, label, op, inputs, lookup, budget);
}

}  // namespace oqe::program_ad

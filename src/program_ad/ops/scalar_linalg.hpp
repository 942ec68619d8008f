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
#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {


struct InverseIndex {
    std::uint64_t n, row, col;
};

struct SolveOutput {
    std::uint64_t n, k, row, col;
};

/// "NxN" with the same positive integer twice around a lower-case 'x'.
std::optional<std::uint64_t> parse_square_dim(std::string_view text);
/// "linalg:det:NxN": exactly three fields.
std::optional<std::uint64_t> parse_det_dim(std::string_view label);
/// "linalg:inv:NxN:ROW:COL" with ROW, COL below N.
std::optional<InverseIndex> parse_inv_index(std::string_view label);
/// "linalg:solve:NxN:rhs:N:ROW" or "linalg:solve:NxN:rhs:NxK:ROW:COL".
std::optional<SolveOutput> parse_solve_output(std::string_view label);

/// Inverse of the n x n row-major matrix in the first n*n values: closed
/// forms for n = 2 and 3, Gauss-Jordan with partial pivoting otherwise.
Expected<std::vector<double>> invert_square(std::span<const double> values, std::uint64_t n);

/// Determinant by elimination with partial pivoting; an exactly zero pivot
/// column gives +0.0.
Expected<double> determinant_general(std::span<const double> values, std::uint64_t n);

/// True for the labels that `evaluate_scalar_linalg` handles.
bool is_scalar_linalg_label(std::string_view label);

namespace detail {

inline std::string unsupported_scalar_label(std::uint64_t index, std::string_view label) {
    return format("effect {} operation {} is outside the bounded native scalar interpreter", index, label);
}

/// n*n, or nothing when it does not fit.
std::optional<std::uint64_t> square_count(std::uint64_t n);
/// n*(n+k), or nothing when it does not fit.
std::optional<std::uint64_t> solve_count(std::uint64_t n, std::uint64_t k);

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

}  // namespace detail

/// The trace, determinant, inverse-entry and solve-entry rules of the scalar
/// interpreter for one effect. `lookup(text)` resolves an operand and returns
/// an outcome with ok(), value() and error() (a float or the lookup's refusal).
template <class Lookup>
Expected<double> evaluate_scalar_linalg(std::uint64_t index, std::string_view label,
                                        std::span<const std::string_view> inputs, Lookup&& lookup) {
    if (label.starts_with("linalg:trace:")) {
        double sum = 0.0;
        for (const auto& input : inputs) {
            auto v = lookup(std::string_view(input));
            if (!v.ok()) return unexpected(std::string(v.error()));
            sum += v.value();
        }
        return sum;
    }
    if (label == "linalg:det:2x2") {
        if (inputs.size() != 4) return unexpected(format("effect {} linalg:det:2x2 requires four operands", index));
        auto m = detail::lookup_all(inputs, lookup);
        if (!m) return std::move(m).failure();
        const auto& v = *m;
        return v[0] * v[3] - v[1] * v[2];
    }
    if (label == "linalg:det:3x3") {
        if (inputs.size() != 9) return unexpected(format("effect {} linalg:det:3x3 requires nine operands", index));
        auto m = detail::lookup_all(inputs, lookup);
        if (!m) return std::move(m).failure();
        return detail::determinant_3x3(*m);
    }
    if (label.starts_with("linalg:det:")) {
        auto n = parse_det_dim(label);
        auto count = n ? detail::square_count(*n) : std::nullopt;
        if (!count) return unexpected(format("effect {} {} has no determinant dimension", index, label));
        if (inputs.size() != *count) {
            return unexpected(format("effect {} {} requires {} operands", index, label, *count));
        }
        auto m = detail::lookup_all(inputs, lookup);
        if (!m) return std::move(m).failure();
        return determinant_general(*m, *n);
    }
    if (label.starts_with("linalg:inv:")) {
        auto at = parse_inv_index(label);
        auto count = at ? detail::square_count(at->n) : std::nullopt;
        if (!count) return unexpected(format("effect {} {} has no inverse index", index, label));
        if (inputs.size() != *count) {
            return unexpected(format("effect {} {} requires {} operands", index, label, *count));
        }
        auto m = detail::lookup_all(inputs, lookup);
        if (!m) return std::move(m).failure();
        auto inverse = invert_square(*m, at->n);
        if (!inverse) return std::move(inverse).failure();
        return (*inverse)[at->row * at->n + at->col];
    }
    if (label.starts_with("linalg:solve:")) {
        auto at = parse_solve_output(label);
        auto count = at ? detail::solve_count(at->n, at->k) : std::nullopt;
        if (!count) return unexpected(format("effect {} {} has no solution index", index, label));
        if (inputs.size() != *count) {
            return unexpected(format("effect {} {} requires {} operands", index, label, *count));
        }
        auto m = detail::lookup_all(inputs, lookup);
        if (!m) return std::move(m).failure();
        const std::uint64_t n = at->n, k = at->k;
        auto inverse = invert_square(*m, n);
        if (!inverse) return std::move(inverse).failure();
        const double* rhs = m->data() + n * n;
        double sum = -0.0;
        for (std::uint64_t j = 0; j < n; ++j) sum += (*inverse)[at->row * n + j] * rhs[j * k + at->col];
        return sum;
    }
    return unexpected(detail::unsupported_scalar_label(index, label));
}

}  // namespace oqe::program_ad

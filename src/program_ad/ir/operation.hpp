// Typed operations: each effect's label parsed once, when the document is
// read, into its family and parameters. A label that names a family but not
// well-formed parameters keeps its own refusal, which surfaces only when an
// interpreter reaches the effect, so the order of refusals is the order of
// evaluation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {

enum class OperationFamily : std::uint8_t {
    none,     // the effect has no operation
    unknown,  // no interpreter knows the label
    parameter,
    branch,  // "branch:...:True" / ":False"
    // reductions: "sum", "sum:axis:<int>", "var:ddof:1", "quantile:q:0.25", ...
    sum, mean, prod, var, std,
    order_statistic,  // first field max, min, median, quantile or percentile
    trapezoid,        // "trapezoid" or "trapezoid:..."
    cumulative,       // first field cumsum, cumprod or diff
    // element-wise scalar rules, named by their whole label
    add, sub, mul, div, pow,
    sin, cos, tanh, abs, exp, expm1, log, log1p, sqrt, tan, arcsin, arccos, reciprocal,
    // scalar linear algebra over a row-major matrix passed entry by entry
    linalg_trace,    // "linalg:trace:..."
    linalg_det_2x2,  // exactly "linalg:det:2x2" (closed form)
    linalg_det_3x3,  // exactly "linalg:det:3x3" (closed form)
    linalg_det,      // "linalg:det:NxN"
    linalg_inv,      // "linalg:inv:NxN:ROW:COL"
    linalg_solve,    // "linalg:solve:NxN:rhs:N:ROW" or "linalg:solve:NxN:rhs:NxK:ROW:COL"
    // operator-library linear algebra, one entry of the result per effect
    linalg_multi_dot,     // "linalg:multi_dot:..."
    linalg_matrix_power,  // "linalg:matrix_power:..."
    linalg_pinv,          // "linalg:pinv:..."
    linalg_svdvals,       // "linalg:svdvals:..."
    // structural moves of array values, named by their whole label or by
    // their word and a ':' (the value-and-gradient replay only)
    reshape, ravel, transpose, broadcast_to,
    concatenate, stack, index_map,
    // compact scalar effects of the operator library: one output element
    // per effect, the label carrying the source's static metadata
    signal,         // first field "signal", second "convolve" or "correlate"
    stencil,        // "stencil:gradient:..."
    interpolation,  // "interpolation:interp:..."
    linalg_eigvalsh, linalg_eigvals, linalg_eig, linalg_eigh,  // "linalg:<word>:..." (2x2)
    linalg_diag, linalg_diagflat,                              // "linalg:diag:...", "linalg:diagflat:..."
    count,
};

inline constexpr std::size_t operation_family_count = static_cast<std::size_t>(OperationFamily::count);

struct Operation {
    OperationFamily family = OperationFamily::none;
    /// The label names its family but not well-formed parameters.
    bool refused = false;
    /// branch: the direction taken (":True").
    bool taken = false;
    /// "linalg:inv:", "linalg:solve:" and "linalg:pinv:" labels: one entry
    /// of a multi-output result, never a replay's final value.
    bool indexed_multi_output = false;
    /// linalg_det / linalg_inv / linalg_solve: matrix order n, right-hand
    /// side columns k (1 for a vector), the entry (row, col) and the operand
    /// count (n*n, or n*(n+k) for a solve).
    std::uint64_t n = 0, k = 0, row = 0, col = 0, operand_count = 0;
};

/// The typed form of `label`; never fails (see Operation::refused).
Operation parse_operation(std::string_view label);

/// The refusal of a label whose Operation is `refused`, in its family's
/// words; `index` and `label` are the effect's.
std::string label_refusal(const Operation& op, std::uint64_t index, std::string_view label);

/// "NxN" with the same positive integer twice around a lower-case 'x'.
bool parse_square_dim(std::string_view text, std::uint64_t& n);

}  // namespace oqe::program_ad

// Operation labels parsed into typed operations.
#include "program_ad/ir/operation.hpp"


#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"

namespace oqe::program_ad {

namespace {

using F = OperationFamily;

/// The family of a label that names it whole, else unknown; compared by
/// length first, as most labels are.
OperationFamily whole_label_family(std::string_view label) noexcept {
    // Switches on the label length first so each label is compared only with names of its own
    // length; any other length or no match gives unknown, and the two whole determinant labels are
    // caught here before the generic "linalg:det:" path.
    auto is = [label](std::string_view name) { return label == name; };
    switch (label.size()) {
        case 3:
            if (is("add")) return F::add;
            if (is("mul")) return F::mul;
            if (is("sub")) return F::sub;
            if (is("div")) return F::div;
            if (is("sin")) return F::sin;
            if (is("cos")) return F::cos;
            if (is("exp")) return F::exp;
            if (is("pow")) return F::pow;
            if (is("abs")) return F::abs;
            if (is("log")) return F::log;
            if (is("tan")) return F::tan;
            break;
        case 4:
            if (is("tanh")) return F::tanh;
            if (is("sqrt")) return F::sqrt;
            break;
        case 5:
            if (is("expm1")) return F::expm1;
            if (is("log1p")) return F::log1p;
            break;
        case 6:
            if (is("arcsin")) return F::arcsin;
            if (is("arccos")) return F::arccos;
            break;
        case 9:
            if (is("parameter")) return F::parameter;
            break;
        case 10:
            if (is("reciprocal")) return F::reciprocal;
            break;
        case 14:
            if (is("linalg:det:2x2")) return F::linalg_det_2x2;
            if (is("linalg:det:3x3")) return F::linalg_det_3x3;
            break;
        default:
            break;
    }
    return F::unknown;
}

/// The reduction family of a label, else unknown: exact words, their
/// prefixes with ':', or the first field.
OperationFamily reduction_family(std::string_view label) noexcept {
    // A word matches alone or followed by ':', so "sum:axis:0" is a sum while "summary" matches no
    // word.
    auto exact_or_prefix = [label](std::string_view word) {
        return label.starts_with(word) && (label.size() == word.size() || label[word.size()] == ':');
    };
    if (exact_or_prefix("sum")) return F::sum;
    if (exact_or_prefix("mean")) return F::mean;
    if (exact_or_prefix("prod")) return F::prod;
    if (exact_or_prefix("var")) return F::var;
    if (exact_or_prefix("std")) return F::std;
    // Five words share the order_statistic family; three further words share cumulative below.
    for (std::string_view word : {"max", "min", "median", "quantile", "percentile"}) {
        if (exact_or_prefix(word)) return F::order_statistic;
    }
    if (exact_or_prefix("trapezoid")) return F::trapezoid;
    for (std::string_view word : {"cumsum", "cumprod", "diff"}) {
        if (exact_or_prefix(word)) return F::cumulative;
    }
    return F::unknown;
}

/// The structural families: whole labels, and the three that read metadata
/// after their word and a ':'.
OperationFamily structural_family(std::string_view label) noexcept {
    // The four plain structural words match only as whole labels, while concatenate, stack and
    // index_map also accept ':'-separated metadata after their word.
    if (label == "reshape") return F::reshape;
    if (label == "ravel") return F::ravel;
    if (label == "transpose") return F::transpose;
    if (label == "broadcast_to") return F::broadcast_to;
    auto named = [label](std::string_view word) {
        return label.starts_with(word) && (label.size() == word.size() || label[word.size()] == ':');
    };
    if (named("concatenate")) return F::concatenate;
    if (named("stack")) return F::stack;
    if (named("index_map")) return F::index_map;
    return F::unknown;
}

/// The compact scalar operators outside the "linalg:" labels: signal by its
/// first two fields, stencil and interpolation by their beginnings.
OperationFamily signal_stencil_interpolation_family(std::string_view label) noexcept {
    if (label.starts_with("signal:")) {
        // The kind is the second field, or the whole rest when no further ':' follows, so
        // "signal:convolve" matches and "signal:convolve2d" does not.
        const std::string_view rest = label.substr(7);
        const std::string_view kind = rest.substr(0, rest.find(':'));
        return kind == "convolve" || kind == "correlate" ? F::signal : F::unknown;
    }
    if (label.starts_with("stencil:gradient:")) return F::stencil;
    if (label.starts_with("interpolation:interp:")) return F::interpolation;
    return F::unknown;
}

/// The 2x2 spectral operators and diag/diagflat, by their "linalg:" beginnings.
OperationFamily spectral_diag_family(std::string_view label) noexcept {
    if (label.starts_with("linalg:eigvalsh:")) return F::linalg_eigvalsh;
    if (label.starts_with("linalg:eigvals:")) return F::linalg_eigvals;
    if (label.starts_with("linalg:eig:")) return F::linalg_eig;
    if (label.starts_with("linalg:eigh:")) return F::linalg_eigh;
    if (label.starts_with("linalg:diag:")) return F::linalg_diag;
    if (label.starts_with("linalg:diagflat:")) return F::linalg_diagflat;
    return F::unknown;
}

// The operand count of an n by n matrix; false when n * n overflows.
bool square_count(std::uint64_t n, std::uint64_t& out) { return !__builtin_mul_overflow(n, n, &out); }

bool solve_count(std::uint64_t n, std::uint64_t k, std::uint64_t& out) {
    std::uint64_t width = 0;
    // Operands are n * (n + k), which equals n * n plus n * k; n = 3 with k = 2 gives 15, and an
    // overflow in either step returns false.
    return !__builtin_add_overflow(n, k, &width) && !__builtin_mul_overflow(n, width, &out);
}

// "linalg:det:NxN": exactly three fields.
bool parse_det(std::string_view label, Operation& op) {
    auto fields = split_fields(label);
    // Reached for sizes other than 2x2 and 3x3, which whole_label_family catches; "linalg:det:4x4"
    // sets n = 4 and operand_count 16, while extra fields or a non-square size refuse.
    return fields.size() == 3 && parse_square_dim(fields[2], op.n) && square_count(op.n, op.operand_count);
}

// "linalg:inv:NxN:ROW:COL" with ROW, COL below N.
bool parse_inv(std::string_view label, Operation& op) {
    auto fields = split_fields(label);
    if (fields.size() != 5 || !parse_square_dim(fields[2], op.n)) return false;
    auto row = parse_unsigned_field(fields[3]);
    auto col = parse_unsigned_field(fields[4]);
    // Both indices must lie below n: "linalg:inv:3x3:0:2" gives n 3, row 0, col 2 and 9 operands,
    // while a col of 3 refuses.
    if (!row || !col || *row >= op.n || *col >= op.n) return false;
    op.row = *row;
    op.col = *col;
    return square_count(op.n, op.operand_count);
}

bool parse_solve(std::string_view label, Operation& op) {
    auto fields = split_fields(label);
    // Six fields are "linalg:solve:NxN:rhs:N:ROW" for one right-hand column, fixing k at 1 and col
    // at 0; seven are "linalg:solve:NxN:rhs:NxK:ROW:COL".
    if (fields.size() != 6 && fields.size() != 7) return false;
    if (fields[0] != "linalg" || fields[1] != "solve" || fields[3] != "rhs") return false;
    if (!parse_square_dim(fields[2], op.n)) return false;
    auto row = parse_unsigned_field(fields[5]);
    if (!row || *row >= op.n) return false;
    op.row = *row;
    if (fields.size() == 6) {
        auto rhs = parse_unsigned_field(fields[4]);
        if (!rhs || *rhs != op.n) return false;
        op.k = 1;
        op.col = 0;
        return solve_count(op.n, op.k, op.operand_count);
    }
    const std::string_view rhs = fields[4];
    const std::size_t x = rhs.find('x');
    if (x == std::string_view::npos) return false;
    auto rows = parse_unsigned_field(rhs.substr(0, x));
    auto k = parse_unsigned_field(rhs.substr(x + 1));
    auto col = parse_unsigned_field(fields[6]);
    // The right-hand rows must equal n and col must lie below k, so k = 0 always refuses;
    // "linalg:solve:2x2:rhs:2x3:1:2" gives k 3, col 2 and 2 * (2 + 3) = 10 operands.
    if (!rows || *rows != op.n || !k || !col || *col >= *k) return false;
    op.k = *k;
    op.col = *col;
    return solve_count(op.n, op.k, op.operand_count);
}

}  // namespace

// Reads "RxC" with R non-zero and C equal to R, writing n only on success; "3x3" gives 3, while
// "0x0", "3x4" and "3x3x3" refuse, the last because "3x3" is not one unsigned field.
bool parse_square_dim(std::string_view text, std::uint64_t& n) {
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    auto rows = parse_unsigned_field(text.substr(0, x));
    if (!rows || *rows == 0) return false;
    auto cols = parse_unsigned_field(text.substr(x + 1));
    if (!cols || *cols != *rows) return false;
    n = *rows;
    return true;
}

Operation parse_operation(std::string_view label) {
    Operation op;
    // The matchers run in a fixed order and the first known family wins; a label matching none,
    // and any "linalg:" label that no branch below recognises, keeps family unknown.
    op.family = whole_label_family(label);
    if (op.family != F::unknown) return op;
    op.family = reduction_family(label);
    if (op.family != F::unknown) return op;
    if (OperationFamily structural = structural_family(label); structural != F::unknown) {
        op.family = structural;
        return op;
    }
    if (OperationFamily compact = signal_stencil_interpolation_family(label); compact != F::unknown) {
        op.family = compact;
        return op;
    }
    if (label.starts_with("branch:")) {
        op.family = F::branch;
        // A branch is taken when the label ends with ":True" and refused when it ends with neither
        // ":True" nor ":False", so "branch:" alone is refused.
        op.taken = label.ends_with(":True");
        op.refused = !op.taken && !label.ends_with(":False");
        return op;
    }
    if (!label.starts_with("linalg:")) return op;
    // Set from the prefix alone, before any parameters are read, so it holds even when the inv or
    // solve parse refuses.
    op.indexed_multi_output = label.starts_with("linalg:inv:") || label.starts_with("linalg:solve:") ||
                              label.starts_with("linalg:pinv:");
    if (label.starts_with("linalg:trace:")) {
        op.family = F::linalg_trace;
    } else if (label.starts_with("linalg:det:")) {
        op.family = F::linalg_det;
        op.refused = !parse_det(label, op);
    } else if (label.starts_with("linalg:inv:")) {
        op.family = F::linalg_inv;
        op.refused = !parse_inv(label, op);
    } else if (label.starts_with("linalg:solve:")) {
        op.family = F::linalg_solve;
        op.refused = !parse_solve(label, op);
    } else if (label.starts_with("linalg:multi_dot:")) {
        op.family = F::linalg_multi_dot;
    } else if (label.starts_with("linalg:matrix_power:")) {
        op.family = F::linalg_matrix_power;
    } else if (label.starts_with("linalg:pinv:")) {
        op.family = F::linalg_pinv;
    } else if (label.starts_with("linalg:svdvals:")) {
        op.family = F::linalg_svdvals;
    } else {
        // Remaining "linalg:" labels go to the spectral and diag prefixes, else stay unknown.
        op.family = spectral_diag_family(label);
    }
    return op;
}

std::string label_refusal(const Operation& op, std::uint64_t index, std::string_view label) {
    // Covers the four families that parse_operation can mark refused: branch, det, inv and solve;
    // any other family reaches panic.
    switch (op.family) {
        case F::branch: return "branch operation must end with :True or :False";
        case F::linalg_det: return format("effect {} {} has no determinant dimension", index, label);
        case F::linalg_inv: return format("effect {} {} has no inverse index", index, label);
        case F::linalg_solve: return format("effect {} {} has no solution index", index, label);
        default: panic("label_refusal of a family whose labels carry no parameters");
    }
}

}  // namespace oqe::program_ad

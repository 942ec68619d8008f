// 2x2 spectral decompositions. The eigenvalue and eigenvector expressions
// are evaluated exactly as grouped here: the grouping decides the last bit.
#include "program_ad/ops/linalg_spectral.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"

namespace oqe::program_ad::linalg_spectral {

namespace {

/// The four finite entries and the tolerance of the matrix.
struct Entries {
    // The entries in input order: a and b form row 0, c and d form row 1. The eigenvector formulas
    // below depend on this layout.
    double a, b, c, d;
    double s;    // max(1, |a|, |b|, |c|, |d|), in that order
    double tol;  // 1e-12 * s
};

// Checks run in this order: exactly four inputs, then all finite, then the scale. Inputs 2, -3, 0,
// 1 give s = 3 and tol = 3e-12.
Expected<Entries> read_entries(std::uint64_t index, std::string_view word, std::span<const double> inputs) {
    if (inputs.size() != 4) {
        return unexpected(format("effect {} {} native replay supports only 2x2 matrices", index, word));
    }
    for (double x : inputs) {
        if (!std::isfinite(x)) return unexpected(format("effect {} {} inputs must be finite", index, word));
    }
    // Because s starts at 1.0, the tolerance never drops below 1e-12, even for a matrix of tiny
    // entries.
    Entries e{inputs[0], inputs[1], inputs[2], inputs[3], 1.0, 0.0};
    for (double x : inputs) e.s = std::max(e.s, std::fabs(x));
    e.tol = 1e-12 * e.s;
    return e;
}

/// Eigenvalues too close for a derivative (a NaN gap is not: the finiteness
/// tests refuse it).
bool too_close(double gap, double lo, double hi) {
    // The threshold is relative to the larger eigenvalue magnitude but at least 1e-10. For
    // example, lo = 1 and hi = 1 + 1e-11 give a gap of 1e-11 <= 1e-10, which is refused.
    return gap <= 1e-10 * std::max(std::max(1.0, std::fabs(lo)), std::fabs(hi));
}

/// The index field: malformed, then not 0 or 1.
Expected<std::uint64_t> parse_index(std::uint64_t index, std::string_view text, std::string_view malformed,
                                    std::string_view out_of_range) {
    // The two message templates are supplied by the caller and must each contain one placeholder
    // for the effect index.
    auto v = parse_unsigned_field(text);
    if (!v) return unexpected(format(malformed, index));
    if (*v > 1) return unexpected(format(out_of_range, index));
    return *v;
}

struct Selection {
    Selector selector = Selector::eigenvalue;
    std::uint64_t index = 0;  // eigenvalue index or eigenvector column
    std::uint64_t row = 0;
};

/// eig and eigh: field 2 "eigenvector" with a column and a row from field
/// `first` on (exactly first + 2 fields), or "eigenvalue" with an index
/// (exactly first + 1 fields); anything else is malformed.
Expected<Selection> parse_selection(std::uint64_t index, std::string_view word,
                                    std::span<const std::string_view> f, std::size_t first) {
    // With first = 4, 'linalg:eig:eigenvector:2x2:0:1' (six fields) selects column 0, row 1, and
    // 'linalg:eig:eigenvalue:2x2:1' (five fields) selects eigenvalue 1. A selector word whose
    // field count does not match falls through to "malformed".
    Selection out;
    if (f[2] == "eigenvector" && f.size() == first + 2) {
        auto column = parse_unsigned_field(f[first]);
        if (!column) return unexpected(format("effect {} {} eigenvector column metadata is malformed", index, word));
        auto row = parse_unsigned_field(f[first + 1]);
        if (!row) return unexpected(format("effect {} {} eigenvector row metadata is malformed", index, word));
        // Both fields are parsed before either range is tested, so a malformed row is reported
        // even when the column is out of range.
        if (*column > 1 || *row > 1) {
            return unexpected(format("effect {} {} eigenvector column and row must be 0 or 1", index, word));
        }
        out.selector = Selector::eigenvector;
        out.index = *column;
        out.row = *row;
        return out;
    }
    if (f[2] == "eigenvalue" && f.size() == first + 1) {
        auto selected = parse_unsigned_field(f[first]);
        if (!selected) return unexpected(format("effect {} {} eigenvalue index metadata is malformed", index, word));
        if (*selected > 1) return unexpected(format("effect {} {} eigenvalue index must be 0 or 1", index, word));
        out.index = *selected;
        return out;
    }
    return unexpected(format("effect {} {} operation metadata is malformed", index, word));
}

/// The symmetric operators' quantities.
struct Symmetric {
    // off is the mean of the two off-diagonal entries. gap = hi - lo and is never negative.
    double off, lo, hi, gap;
};

// The eigenvalues are mean ± sqrt((a-d)^2 + 4 off^2) / 2. For a = d = 2 and b = c = 1: off = 1,
// gap = 2, lo = 1, hi = 3.
Symmetric symmetric_eigenvalues(const Entries& e) {
    Symmetric q;
    q.off = (e.b + e.c) * 0.5;
    const double mean = (e.a + e.d) * 0.5;
    q.gap = std::sqrt((4.0 * q.off) * q.off + (e.a - e.d) * (e.a - e.d));
    const double half = 0.5 * q.gap;
    q.lo = mean - half;
    q.hi = mean + half;
    return q;
}

/// The general operators' quantities.
struct General {
    double disc, gap, lo, hi;
};

// disc = (a-d)^2 + 4bc. A negative disc is clamped to 0 before the square root, so gap is 0, not
// NaN. Callers decide separately whether a negative disc is acceptable. For a = 1, b = 2, c = 0, d
// = 3: disc = 4, gap = 2, lo = 1, hi = 3.
General general_eigenvalues(const Entries& e) {
    General q;
    q.disc = (4.0 * e.b) * e.c + (e.a - e.d) * (e.a - e.d);
    q.gap = std::sqrt(std::max(q.disc, 0.0));
    const double mean = (e.a + e.d) * 0.5;
    const double half = 0.5 * q.gap;
    q.hi = half + mean;
    q.lo = mean - half;
    return q;
}

/// Output order of eigvals and eig; true when lambda0 is hi.
bool hi_first(const Entries& e) {
    // When b is negligible and c is not, hi comes first exactly when d > a. Otherwise, which
    // includes diagonal matrices, hi comes first unless d > a. For a = 1, b = 2, c = 0, d = 3 the
    // order is {1, 3}. The same entries with b and c swapped give {3, 1}.
    const bool lower_triangular = std::fabs(e.b) <= e.tol && std::fabs(e.c) > e.tol;
    return lower_triangular ? e.d > e.a : !(e.d > e.a);
}

}  // namespace

// The label is 'linalg:eigvalsh:<i>'. The entries are checked first, then the label and index,
// then symmetry, finiteness and the gap, and the first failure decides.
Expected<Eigvalsh2x2Metadata> parse_eigvalsh_2x2(std::uint64_t index, std::string_view label,
                                                 std::span<const double> inputs) {
    auto e = read_entries(index, "eigvalsh", inputs);
    if (!e) return std::move(e).failure();
    const auto f = split_fields(label);
    if (f.size() != 3 || f[0] != "linalg" || f[1] != "eigvalsh") {
        return unexpected(format("effect {} eigvalsh operation metadata is malformed", index));
    }
    auto selected = parse_index(index, f[2], "effect {} eigvalsh output index metadata is malformed",
                                "effect {} eigvalsh 2x2 output index must be 0 or 1");
    if (!selected) return std::move(selected).failure();
    // The symmetry test is absolute, against tol = 1e-12 * s. The off-diagonal mean is used
    // afterwards, so small asymmetries within tol are averaged away.
    if (std::fabs(e->b - e->c) > e->tol) {
        return unexpected(format("effect {} eigvalsh requires a symmetric 2x2 matrix", index));
    }
    const Symmetric q = symmetric_eigenvalues(*e);
    // Finite entries can still overflow in the squares under the root, which gives an infinite gap
    // and infinite eigenvalues.
    if (!std::isfinite(q.lo) || !std::isfinite(q.hi)) {
        return unexpected(format("effect {} eigvalsh output must be finite", index));
    }
    if (too_close(q.gap, q.lo, q.hi)) {
        return unexpected(format("effect {} eigvalsh gradient requires distinct eigenvalues", index));
    }
    // The eigenvalues are returned in ascending order {lo, hi}, so index 0 is always the smaller
    // one.
    return Eigvalsh2x2Metadata{e->a, e->d, {q.lo, q.hi}, *selected, q.off};
}

// The label is 'linalg:eigvals:2x2:<i>'. No symmetry is required, but the eigenvalues must be real
// and distinct.
Expected<Eigvals2x2Metadata> parse_eigvals_2x2(std::uint64_t index, std::string_view label,
                                               std::span<const double> inputs) {
    auto e = read_entries(index, "eigvals", inputs);
    if (!e) return std::move(e).failure();
    const auto f = split_fields(label);
    if (f.size() != 4 || f[0] != "linalg" || f[1] != "eigvals" || f[2] != "2x2") {
        return unexpected(format("effect {} eigvals operation metadata is malformed", index));
    }
    auto selected = parse_index(index, f[3], "effect {} eigvals output index metadata is malformed",
                                "effect {} eigvals 2x2 output index must be 0 or 1");
    if (!selected) return std::move(selected).failure();
    const General q = general_eigenvalues(*e);
    // A slightly negative disc within -tol * s passes this first test. Its clamped gap of 0 is
    // then refused by `too_close`, under the same message as a clearly complex pair.
    if (q.disc < -e->tol * e->s || too_close(q.gap, q.lo, q.hi)) {
        return unexpected(format("effect {} eigvals requires real distinct eigenvalues", index));
    }
    const bool hi0 = hi_first(*e);
    const std::array<double, 2> lambda = hi0 ? std::array<double, 2>{q.hi, q.lo} : std::array<double, 2>{q.lo, q.hi};
    if (!std::isfinite(lambda[0]) || !std::isfinite(lambda[1])) {
        return unexpected(format("effect {} eigvals output must be finite", index));
    }
    // selected_hi is true when the chosen output is the larger eigenvalue. For example, hi0 = true
    // with index 0 gives +1.0, and index 1 gives -1.0.
    const bool selected_hi = (*selected == 0) == hi0;
    return Eigvals2x2Metadata{e->a, e->b, e->c, e->d, lambda, *selected, selected_hi ? 1.0 : -1.0, q.gap};
}

// For each eigenvalue l, the vector (d - l, -c) is orthogonal to row 1 of A - lI. When b is
// significant and row 0 of A - lI is not negligible, (-b, a - l) from row 0 is used instead. Each
// column is scaled to unit length and stored row-major. For a = 1, b = 2, c = 0, d = 3 and l = 3,
// this gives (-2, -2)/(2√2).
Expected<Matrix2> eig_2x2_right_eigenvectors(std::uint64_t index, std::span<const double> inputs, double lambda0,
                                             double lambda1, double s) {
    const double a = inputs[0], b = inputs[1], c = inputs[2], d = inputs[3];
    const double tol = 1e-12 * s;
    Matrix2 v{};
    const double lambda[2] = {lambda0, lambda1};
    for (int k = 0; k < 2; ++k) {
        const double l = lambda[k];
        double x = d - l, y = -c;
        if (std::fabs(b) > tol) {
            const double r = b * b + (a - l) * (a - l);
            if (r > tol) {
                x = -b;
                y = a - l;
            }
        }
        const double norm = std::sqrt(x * x + y * y);
        // The negated test also refuses a NaN norm. A column that both rows reduce to near zero is
        // refused here.
        if (!std::isfinite(norm) || !(norm > tol)) {
            return unexpected(format("effect {} eig requires a well-conditioned eigenbasis", index));
        }
        v[k] = x / norm;      // row 0, column k
        v[2 + k] = y / norm;  // row 1, column k
    }
    return v;
}

// The inverse is the adjugate divided by the determinant. With unit columns, |det| is the sine of
// the angle between them, so the fixed bound 1e-10 refuses nearly parallel eigenvectors. In the
// example above, det = (-1)(-0.707) - (-0.707)(0) = 0.707.
Expected<Matrix2> invert_eig_2x2_basis(std::uint64_t index, const Matrix2& v) {
    const double det = v[0] * v[3] - v[1] * v[2];
    if (!std::isfinite(det) || std::fabs(det) <= 1e-10) {
        return unexpected(format("effect {} eig requires a well-conditioned eigenbasis", index));
    }
    return Matrix2{v[3] / det, -v[1] / det, -v[2] / det, v[0] / det};
}

// The `f.size() < 5` check only makes fields 2 to 4 readable. `parse_selection` then enforces the
// exact count for the selector.
Expected<Eig2x2Metadata> parse_eig_2x2(std::uint64_t index, std::string_view label, std::span<const double> inputs) {
    auto e = read_entries(index, "eig", inputs);
    if (!e) return std::move(e).failure();
    const auto f = split_fields(label);
    if (f.size() < 5 || f[0] != "linalg" || f[1] != "eig") {
        return unexpected(format("effect {} eig operation metadata is malformed", index));
    }
    // The size field is checked after the keyword fields but before the selector, so
    // 'linalg:eig:eigenvalue:3x3:0' gets the 2x2 message.
    if (f[3] != "2x2") return unexpected(format("effect {} eig native replay supports only 2x2 matrices", index));
    Eig2x2Metadata m;
    auto selection = parse_selection(index, "eig", f, 4);
    if (!selection) return std::move(selection).failure();
    m.selector = selection->selector;
    m.index = selection->index;
    m.row = selection->row;
    const General q = general_eigenvalues(*e);
    // Unlike eigvals, eig reports a complex pair and a repeated pair with separate messages.
    if (q.disc < -e->tol * e->s) return unexpected(format("effect {} eig requires real eigenvalues", index));
    if (too_close(q.gap, q.lo, q.hi)) return unexpected(format("effect {} eig requires distinct eigenvalues", index));
    m.eigenvalues = hi_first(*e) ? std::array<double, 2>{q.hi, q.lo} : std::array<double, 2>{q.lo, q.hi};
    if (!std::isfinite(m.eigenvalues[0]) || !std::isfinite(m.eigenvalues[1])) {
        return unexpected(format("effect {} eig output must be finite", index));
    }
    // The eigenvectors follow the same output order as the eigenvalues, so column k of v belongs
    // to eigenvalues[k].
    auto v = eig_2x2_right_eigenvectors(index, inputs, m.eigenvalues[0], m.eigenvalues[1], e->s);
    if (!v) return std::move(v).failure();
    m.v = *v;
    auto w = invert_eig_2x2_basis(index, m.v);
    if (!w) return std::move(w).failure();
    m.w = *w;
    return m;
}

// When off is negligible, the unit axes are returned, swapped if a > d, so that column 0 belongs
// to lo. Otherwise the three branches pick signs for the raw columns. For a = d = 2, off = 1, lo =
// 1 and hi = 3, the columns are (-1, 1)/√2 and (1, 1)/√2.
Expected<Matrix2> eigh_eigenvectors_2x2(double a, double off, double d, double lo, double hi) {
    const double t = 1e-12 * std::max(std::max(std::max(1.0, std::fabs(a)), std::fabs(off)), std::fabs(d));
    if (std::fabs(off) <= t) return a <= d ? Matrix2{1.0, 0.0, 0.0, 1.0} : Matrix2{0.0, 1.0, 1.0, 0.0};
    double x0, y0, x1, y1;  // raw columns for lo and hi
    if (off <= 0.0) {
        x0 = off, y0 = lo - a, x1 = off, y1 = hi - a;
    } else if (a <= d) {
        x0 = -off, y0 = a - lo, x1 = off, y1 = hi - a;
    } else {
        x0 = off, y0 = lo - a, x1 = -off, y1 = a - hi;
    }
    Matrix2 v{};
    const double raw[2][2] = {{x0, y0}, {x1, y1}};
    for (int k = 0; k < 2; ++k) {
        const double squared = raw[k][0] * raw[k][0] + raw[k][1] * raw[k][1];
        const double norm = std::sqrt(squared);
        // A zero squared length would make the division below produce NaN, so it is refused
        // together with an overflowing norm.
        if (squared == 0.0 || !std::isfinite(norm)) return unexpected("eigh eigenvector normalization must be finite");
        v[k] = raw[k][0] / norm;
        v[2 + k] = raw[k][1] / norm;
    }
    return v;
}

// The label is 'linalg:eigh:<selector>:2x2:<L|U>:...'. Six fields are enough to reach the UPLO
// field, and `parse_selection` starting at field 5 fixes the exact count.
Expected<Eigh2x2Metadata> parse_eigh_2x2(std::uint64_t index, std::string_view label, std::span<const double> inputs) {
    auto e = read_entries(index, "eigh", inputs);
    if (!e) return std::move(e).failure();
    const auto f = split_fields(label);
    if (f.size() < 6 || f[0] != "linalg" || f[1] != "eigh") {
        return unexpected(format("effect {} eigh operation metadata is malformed", index));
    }
    if (f[3] != "2x2") return unexpected(format("effect {} eigh native replay supports only 2x2 matrices", index));
    // Both off-diagonal entries are always read; the triangle letter is
    // only validated.
    if (f[4] != "L" && f[4] != "U") return unexpected(format("effect {} eigh UPLO metadata must be L or U", index));
    Eigh2x2Metadata m;
    auto selection = parse_selection(index, "eigh", f, 5);
    if (!selection) return std::move(selection).failure();
    m.selector = selection->selector;
    m.index = selection->index;
    m.row = selection->row;
    if (std::fabs(e->b - e->c) > e->tol) {
        return unexpected(format("effect {} eigh requires a symmetric 2x2 matrix", index));
    }
    const Symmetric q = symmetric_eigenvalues(*e);
    // Only eigenvector outputs need a significant off-diagonal. Eigenvalue outputs of a diagonal
    // matrix pass on, and their vectors come from the axis branch of `eigh_eigenvectors_2x2`.
    if (m.selector == Selector::eigenvector && !(std::fabs(q.off) > e->tol)) {
        return unexpected(format("effect {} eigh eigenvector gradient requires nonzero off-diagonal entries", index));
    }
    if (!std::isfinite(q.lo) || !std::isfinite(q.hi)) {
        return unexpected(format("effect {} eigh output must be finite", index));
    }
    if (too_close(q.gap, q.lo, q.hi)) {
        return unexpected(format("effect {} eigh gradient requires distinct eigenvalues", index));
    }
    // The order is ascending like eigvalsh, with no `hi_first` reordering.
    m.eigenvalues = {q.lo, q.hi};
    auto v = eigh_eigenvectors_2x2(e->a, q.off, e->d, q.lo, q.hi);
    if (!v) return std::move(v).failure();
    m.v = *v;
    return m;
}

Expected<double> eigvalsh_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs) {
    auto m = parse_eigvalsh_2x2(index, label, inputs);
    if (!m) return std::move(m).failure();
    // The index was limited to 0 or 1 during parsing, so the array read stays in range.
    return m->eigenvalues[m->index];
}

Expected<double> eigvals_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs) {
    auto m = parse_eigvals_2x2(index, label, inputs);
    if (!m) return std::move(m).failure();
    // The value follows the `hi_first` output order, not ascending order.
    return m->eigenvalues[m->index];
}

Expected<double> eig_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs) {
    auto m = parse_eig_2x2(index, label, inputs);
    if (!m) return std::move(m).failure();
    if (m->selector == Selector::eigenvalue) return m->eigenvalues[m->index];
    // v is row-major with one eigenvector per column. Row 1, column 0 reads v[2].
    return m->v[m->row * 2 + m->index];
}

Expected<double> eigh_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs) {
    auto m = parse_eigh_2x2(index, label, inputs);
    if (!m) return std::move(m).failure();
    if (m->selector == Selector::eigenvalue) return m->eigenvalues[m->index];
    // Same layout as for eig. Column 0 is the eigenvector for the smaller eigenvalue.
    return m->v[m->row * 2 + m->index];
}

}  // namespace oqe::program_ad::linalg_spectral

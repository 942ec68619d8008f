// Eigen-decompositions of one real 2x2 matrix as compact scalar effects:
// eigvalsh and eigh (symmetric), eigvals and eig (general, real distinct
// eigenvalues). The four inputs are the entries [a, b, c, d] of the matrix
// with rows (a, b) and (c, d); the label selects one eigenvalue or one
// eigenvector entry. Every matrix on which the reverse rule would be
// undefined is refused here already: nearly equal or complex eigenvalues,
// and for eigenvectors an ill-conditioned basis or a diagonal symmetric
// matrix.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "program_ad/ir/result.hpp"

namespace oqe::program_ad::linalg_spectral {

/// Row-major 2x2.
using Matrix2 = std::array<double, 4>;

struct Eigvalsh2x2Metadata {
    double a = 0.0, d = 0.0;
    std::array<double, 2> eigenvalues{};  // [lo, hi]
    std::uint64_t index = 0;
    double off = 0.0;  // (b + c) * 0.5
};

struct Eigvals2x2Metadata {
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    std::array<double, 2> eigenvalues{};  // [lambda0, lambda1] in output order
    std::uint64_t index = 0;
    double sign = 1.0;  // +1 when the selected eigenvalue is hi, -1 when lo
    double gap = 0.0;
};

enum class Selector { eigenvalue, eigenvector };

struct Eig2x2Metadata {
    Selector selector = Selector::eigenvalue;
    std::uint64_t index = 0;  // eigenvalue index, or eigenvector column
    std::uint64_t row = 0;    // eigenvector row; 0 for an eigenvalue
    std::array<double, 2> eigenvalues{};
    Matrix2 v{};  // column k: unit right eigenvector of eigenvalue k
    Matrix2 w{};  // inverse of v
};

struct Eigh2x2Metadata {
    Selector selector = Selector::eigenvalue;
    std::uint64_t index = 0;
    std::uint64_t row = 0;
    std::array<double, 2> eigenvalues{};  // [lo, hi]
    Matrix2 v{};                          // column 0 belongs to lo, column 1 to hi
};

/// Each parse checks the input count and finiteness first, then the label,
/// then the matrix, with the messages of its operator word.
Expected<Eigvalsh2x2Metadata> parse_eigvalsh_2x2(std::uint64_t index, std::string_view label,
                                                 std::span<const double> inputs);
Expected<Eigvals2x2Metadata> parse_eigvals_2x2(std::uint64_t index, std::string_view label,
                                               std::span<const double> inputs);
Expected<Eig2x2Metadata> parse_eig_2x2(std::uint64_t index, std::string_view label, std::span<const double> inputs);
Expected<Eigh2x2Metadata> parse_eigh_2x2(std::uint64_t index, std::string_view label, std::span<const double> inputs);

Expected<double> eigvalsh_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs);
Expected<double> eigvals_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs);
Expected<double> eig_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs);
Expected<double> eigh_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs);

/// Unit right eigenvectors of [a, b, c, d] for lambda0 and lambda1 (columns),
/// `s` the matrix's scale; a raw vector too short is refused.
Expected<Matrix2> eig_2x2_right_eigenvectors(std::uint64_t index, std::span<const double> inputs, double lambda0,
                                             double lambda1, double s);

/// Inverse of the eigenbasis; |det| <= 1e-10 is refused.
Expected<Matrix2> invert_eig_2x2_basis(std::uint64_t index, const Matrix2& v);

/// Unit eigenvectors of the symmetric matrix (a, off; off, d) for lo and hi.
/// The refusal carries no effect prefix.
Expected<Matrix2> eigh_eigenvectors_2x2(double a, double off, double d, double lo, double hi);

}  // namespace oqe::program_ad::linalg_spectral

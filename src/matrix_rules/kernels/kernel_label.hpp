// Kernel labels: the fixed text naming a differentiation kernel and mode.
// A label opens every message of a rule's own dimension, length and domain
// checks, so a refusal says which kernel and which mode refused.
//
// Each kernel states its words once (label_words below); every label text
// is composed from them at compile time as
//   "native " + words + " native " + mode word + " kernel".
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace oqe::matrix_rules::kernels {

/// The four modes of a rule. `gradient` stands for the fourth function,
/// `_gradient` or `_sum_gradient`.
enum class Mode { value, jvp, vjp, gradient };

/// The fourth function of a kernel: `_gradient` for one scalar output,
/// `_sum_gradient` (the gradient of the sum of the outputs) for several.
enum class Fourth { gradient, sum_gradient };

/// The words naming one kernel in its labels, and its irregular labels.
struct LabelWords {
    std::string_view words;
    /// Only some kernels have a gradient label; the others use their VJP
    /// label in the gradient mode.
    bool gradient_label = false;
    /// False for the eigensystem, whose value label carries no mode word
    /// (it also serves that kernel's `values` checks in the other modes).
    bool value_mode_word = true;
};

namespace label_words {

inline constexpr LabelWords vector_dot{"vector dot", true};
inline constexpr LabelWords vector_squared_norm{"vector squared norm", true};
inline constexpr LabelWords matrix_trace{"matrix trace", true};
inline constexpr LabelWords matrix_quadratic_form{"matrix quadratic form", true};
inline constexpr LabelWords matrix_frobenius_norm_squared{"matrix Frobenius-squared", true};
inline constexpr LabelWords matrix_vector_product{"matrix-vector product"};
inline constexpr LabelWords matrix_matrix_product{"matrix-matrix product"};
inline constexpr LabelWords matrix_2x2_determinant{"matrix 2x2 determinant"};
inline constexpr LabelWords matrix_2x2_inverse{"matrix 2x2 inverse"};
inline constexpr LabelWords matrix_2x2_solve{"matrix 2x2 solve"};
inline constexpr LabelWords matrix_2x2_eigenvalues{"matrix 2x2 eigenvalue"};
inline constexpr LabelWords matrix_2x2_eigensystem{"matrix 2x2 eigensystem", false, false};
inline constexpr LabelWords symmetric_2x2_cholesky{"symmetric 2x2 Cholesky"};
inline constexpr LabelWords symmetric_2x2_eigenvalues{"symmetric 2x2 eigenvalue"};

}  // namespace label_words

/// A label text, as made by `label<...>` below.
struct KernelLabel {
    std::string_view text;
};

constexpr std::string_view text(KernelLabel label) noexcept { return label.text; }

namespace detail {

constexpr std::string_view mode_word(const LabelWords& w, Mode mode) noexcept {
    switch (mode) {
        case Mode::value:
            return w.value_mode_word ? "value" : "";
        case Mode::jvp:
            return "JVP";
        case Mode::vjp:
            return "VJP";
        case Mode::gradient:
            return w.gradient_label ? "gradient" : "VJP";
    }
    return "";
}

/// "native " + words + " native " + mode word + " kernel", in pieces.
constexpr std::array<std::string_view, 6> label_parts(const LabelWords& w, Mode mode) noexcept {
    std::string_view word = mode_word(w, mode);
    return {"native ", w.words, " native ", word, word.empty() ? "" : " ", "kernel"};
}

constexpr std::size_t label_size(const LabelWords& w, Mode mode) noexcept {
    std::size_t size = 0;
    for (std::string_view part : label_parts(w, mode)) size += part.size();
    return size;
}

template <const LabelWords& W, Mode M>
inline constexpr std::array<char, label_size(W, M)> label_chars = [] {
    std::array<char, label_size(W, M)> out{};
    std::size_t at = 0;
    for (std::string_view part : label_parts(W, M))
        for (char c : part) out[at++] = c;
    return out;
}();

}  // namespace detail

/// The label of kernel W in mode M, a text with static storage.
template <const LabelWords& W, Mode M>
inline constexpr KernelLabel label{
    {detail::label_chars<W, M>.data(), detail::label_chars<W, M>.size()}};

}  // namespace oqe::matrix_rules::kernels

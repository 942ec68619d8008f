// Prints the labels of every kernel, one line per kernel: its name, then
// its value, JVP, VJP and gradient-mode labels, separated by '|'.
#include <cstdio>

#include "matrix_rules/kernels/kernel_label.hpp"

using namespace oqe::matrix_rules::kernels;

// Prints one kernel's line: the name, then the labels that label<W, Mode> gives for value, JVP,
// VJP and gradient, in that order, each after a '|'; a test reading the line relies on this column
// order.
template <const LabelWords& W>
void print(const char* kernel) {
    std::printf("%s", kernel);
    // Each label's text is printed by its size with %.*s, so it needs no terminating null.
    for (KernelLabel l : {label<W, Mode::value>, label<W, Mode::jvp>, label<W, Mode::vjp>,
                          label<W, Mode::gradient>})
        std::printf("|%.*s", static_cast<int>(text(l).size()), text(l).data());
    std::printf("\n");
}

// One call per kernel; the output lines come in this call order, and each printed name is a
// separate string that must be kept matching its label_words entry by hand.
int main() {
    print<label_words::vector_dot>("vector_dot");
    print<label_words::vector_squared_norm>("vector_squared_norm");
    print<label_words::matrix_trace>("matrix_trace");
    print<label_words::matrix_quadratic_form>("matrix_quadratic_form");
    print<label_words::matrix_frobenius_norm_squared>("matrix_frobenius_norm_squared");
    print<label_words::matrix_vector_product>("matrix_vector_product");
    print<label_words::matrix_matrix_product>("matrix_matrix_product");
    print<label_words::matrix_2x2_determinant>("matrix_2x2_determinant");
    print<label_words::matrix_2x2_inverse>("matrix_2x2_inverse");
    print<label_words::matrix_2x2_solve>("matrix_2x2_solve");
    print<label_words::matrix_2x2_eigenvalues>("matrix_2x2_eigenvalues");
    print<label_words::matrix_2x2_eigensystem>("matrix_2x2_eigensystem");
    print<label_words::symmetric_2x2_cholesky>("symmetric_2x2_cholesky");
    print<label_words::symmetric_2x2_eigenvalues>("symmetric_2x2_eigenvalues");
}

"""Kernel labels: the texts that open the rules' own refusals, composed from
each kernel's words. Read through a small native driver, so that the labels
of kernels without Python functions yet are checked too."""

from pathlib import Path

import pytest

from support import native_probe


# Every kernel's value, JVP, VJP and gradient-mode labels, the 2x2 kernels'
# included. Only five kernels have a gradient label of their own; the
# others use their VJP label there. The eigensystem's value label has no
# mode word.
LABELS = {
    "vector_dot": ("vector dot", "value", "JVP", "VJP", "gradient"),
    "vector_squared_norm": ("vector squared norm", "value", "JVP", "VJP", "gradient"),
    "matrix_trace": ("matrix trace", "value", "JVP", "VJP", "gradient"),
    "matrix_quadratic_form": ("matrix quadratic form", "value", "JVP", "VJP", "gradient"),
    "matrix_frobenius_norm_squared": ("matrix Frobenius-squared", "value", "JVP", "VJP", "gradient"),
    "matrix_vector_product": ("matrix-vector product", "value", "JVP", "VJP", "VJP"),
    "matrix_matrix_product": ("matrix-matrix product", "value", "JVP", "VJP", "VJP"),
    "matrix_2x2_determinant": ("matrix 2x2 determinant", "value", "JVP", "VJP", "VJP"),
    "matrix_2x2_inverse": ("matrix 2x2 inverse", "value", "JVP", "VJP", "VJP"),
    "matrix_2x2_solve": ("matrix 2x2 solve", "value", "JVP", "VJP", "VJP"),
    "matrix_2x2_eigenvalues": ("matrix 2x2 eigenvalue", "value", "JVP", "VJP", "VJP"),
    "matrix_2x2_eigensystem": ("matrix 2x2 eigensystem", None, "JVP", "VJP", "VJP"),
    "symmetric_2x2_cholesky": ("symmetric 2x2 Cholesky", "value", "JVP", "VJP", "VJP"),
    "symmetric_2x2_eigenvalues": ("symmetric 2x2 eigenvalue", "value", "JVP", "VJP", "VJP"),
}


def _expected_labels(words, *modes):
    return [f"native {words} native {m} kernel" if m else f"native {words} native kernel"
            for m in modes]


@pytest.fixture(scope="module")
def printed_labels(tmp_path_factory):
    driver = native_probe.build(tmp_path_factory.mktemp("labels"),
                                Path(__file__).with_name("label_driver.cpp"), [])
    lines = native_probe.run(driver).stdout.splitlines()
    return {kernel: labels for kernel, *labels in (line.split("|") for line in lines)}


def test_every_kernel_label(printed_labels):
    assert printed_labels == {k: _expected_labels(*v) for k, v in LABELS.items()}
    distinct = {label for labels in printed_labels.values() for label in labels}
    assert len(distinct) == 47

import re

import numpy as np
import pytest

from conftest import oqe

coefficients = oqe.pec_coefficients

PAULIS = [
    np.eye(2, dtype=complex),
    np.array([[0, 1], [1, 0]], dtype=complex),
    np.array([[0, -1j], [1j, 0]]),
    np.diag([1.0, -1.0]).astype(complex),
]


def superoperator(weights):
    """Column-stacked superoperator of rho -> sum_k w_k P_k rho P_k."""
    return sum(w * np.kron(P.conj(), P) for w, P in zip(weights, PAULIS))


def depolarising(p):
    """rho -> (1 - p) rho + p I/2, every Pauli component shrunk by 1 - p."""
    return superoperator([1 - 3 * p / 4, p / 4, p / 4, p / 4])


RATES = [0.0, 1e-6, 0.01, 0.1, 0.3, 0.5, 0.7, 0.749]


@pytest.mark.parametrize("p", RATES)
def test_coefficients_invert_the_depolarising_channel(p):
    q = coefficients(p)
    assert type(q) is list and len(q) == 4 and all(type(x) is float for x in q)
    np.testing.assert_allclose(superoperator(q) @ depolarising(p), np.eye(4), atol=1e-12)


@pytest.mark.parametrize("p", RATES)
def test_quasi_probabilities_sum_to_one(p):
    q = coefficients(p)
    assert abs(sum(q) - 1.0) <= 4 * np.spacing(q[0])
    assert q[1] == q[2] == q[3] <= 0 < q[0]


def test_closed_form_values():
    q = coefficients(0.1)
    assert q[0] == 1.0833333333333333 and q[1] == -0.02777777777777778
    q = coefficients(0.0)
    assert q == [1.0, -0.0, -0.0, -0.0] and all(np.signbit(x) for x in q[1:])
    q = coefficients(-0.0)
    assert q == [1.0, 0.0, 0.0, 0.0] and not any(np.signbit(x) for x in q)
    assert coefficients(gate_error_rate=0.749) == coefficients(0.749)


@pytest.mark.parametrize("p, shown", [(0.75, "0.75"), (-1e-300, "-0." + "0" * 299 + "1"), (float("nan"), "NaN"),
                                      (float("inf"), "inf"), (1.0, "1")])
def test_coefficients_refuse_rates_outside_the_range(p, shown):
    with pytest.raises(ValueError, match="^" + re.escape(f"gate_error_rate must be in [0, 0.749], got {shown}") + "$"):
        coefficients(p)


def test_coefficients_signature_and_docstring():
    assert coefficients.__text_signature__ == "(gate_error_rate)"
    assert coefficients.__doc__ == (
        "PEC quasi-probability coefficients for single-qubit depolarising channel.\n"
        "Returns [q_I, q_X, q_Y, q_Z].")
    with pytest.raises(TypeError) as info:
        coefficients("0.1")
    assert "while processing 'gate_error_rate'" in info.value.__notes__

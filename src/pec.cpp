// Probabilistic error cancellation for a single-qubit depolarising channel
// of rate p, rho -> (1 - p) rho + p I/2: the quasi-probability coefficients of
// the inverse channel over the Pauli operations I, X, Y, Z.
#include <array>
#include <cmath>

#include "binding.hpp"
#include "validation.hpp"

namespace oqe::pec {

/// Largest admissible error rate.
inline constexpr double max_error_rate = 0.749;

/// [q_I, q_X, q_Y, q_Z] with d = 4 − 4p, q_I = 3p/d + 1 and q_X = q_Y = q_Z =
/// (−p)/d, negated before dividing so that p = +0 gives −0.0.
std::array<double, 4> quasi_probabilities(double p) noexcept {
    const double d = 4.0 - p * 4.0;
    const double qi = (3.0 * p) / d + 1.0;
    const double qx = (-p) / d;
    return {qi, qx, qx, qx};
}

namespace {

List<double> py_pec_coefficients(double gate_error_rate) {
    validation::validate_range("gate_error_rate", gate_error_rate, max_error_rate);
    auto q = quasi_probabilities(gate_error_rate);
    return {{q.begin(), q.end()}};
}

}  // namespace

OQE_FUNCTION(pec_coefficients, "(gate_error_rate)", py_pec_coefficients,
             "PEC quasi-probability coefficients for single-qubit depolarising channel.\n"
             "Returns [q_I, q_X, q_Y, q_Z].");

}  // namespace oqe::pec

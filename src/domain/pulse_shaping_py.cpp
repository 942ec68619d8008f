// Python bindings of the pulse-shaping kernels (pulse_shaping.hpp).
#include <tuple>

#include "core/parallel.hpp"
#include "core/validation.hpp"
#include "domain/pulse_shaping.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"

namespace oqe::pulse_shaping {

namespace {

NdArray<double> py_hypergeometric_envelope_batch(const ArrayF64& times, double alpha, double beta,
                                                 double gamma_width) {
    // The scalar parameters are checked before the array, so a bad parameter is reported even when
    // times is also bad.
    check_envelope_parameters(alpha, beta, gamma_width);
    validation::validate_n(times.size(), "times");
    // The kernels read raw spans, so the array must be contiguous before a span is taken.
    auto t = validation::validate_contiguous_slice(times, "times");
    validation::validate_finite(t, "times");
    // Runs the per-point work on the pool; the resulting vector becomes a one-dimensional array.
    return array1<double>(hypergeometric_envelope(parallel::on_pool, t, alpha, beta, gamma_width));
}

NdArray<double> py_ici_mixing_angle_batch(const ArrayF64& times, double t_total,
                                          double theta_jump) {
    // The same order as the envelope: scalars first, then contiguity, then finiteness of every
    // time.
    check_mixing_parameters(t_total, theta_jump);
    auto t = validation::validate_contiguous_slice(times, "times");
    validation::validate_finite(t, "times");
    return array1<double>(ici_mixing_angle(parallel::on_pool, t, t_total, theta_jump));
}

NdArray<double> py_ici_three_level_evolution_batch(const ArrayF64& times, const ArrayF64& omega_p,
                                                   const ArrayF64& omega_s, double gamma) {
    // The decay rate is checked before any array is touched.
    check_decay_rate(gamma);
    auto t = validation::validate_contiguous_slice(times, "times");
    auto p = validation::validate_contiguous_slice(omega_p, "omega_p");
    auto s = validation::validate_contiguous_slice(omega_s, "omega_s");
    // All three arrays are checked for finiteness before their lengths, so a NaN is reported ahead
    // of a length mismatch.
    validation::validate_finite(t, "times");
    validation::validate_finite(p, "omega_p");
    validation::validate_finite(s, "omega_s");
    // The evolution kernel does not check lengths itself, so this call must come before it.
    check_evolution_lengths(t.size(), p.size(), s.size());
    // The (n, 3) populations are returned as one flat array of 3·n values.
    return array1<double>(ici_three_level_evolution(t, p, s, gamma));
}

std::tuple<double, double, double> py_rabi_pi_amplitude_fit(const ArrayF64& amplitudes,
                                                            const ArrayF64& excited_population) {
    auto x = validation::validate_contiguous_slice(amplitudes, "amplitudes");
    auto y = validation::validate_contiguous_slice(excited_population, "excited_population");
    // check_rabi_sweep does not test finiteness, so it must come after these two calls.
    validation::validate_finite(x, "amplitudes");
    validation::validate_finite(y, "excited_population");
    check_rabi_sweep(x, y);
    // rabi_pi_amplitude_fit assumes the checks above have passed: equal lengths, at least three
    // points, and increasing amplitudes.
    RabiFit fit = rabi_pi_amplitude_fit(x, y);
    // Tuple order: pi amplitude, peak population, visibility.
    return {fit.pi_amplitude, fit.peak_population, fit.visibility};
}

}  // namespace

// Exposes the envelope to Python under the first name, with the given argument list and docstring.
OQE_FUNCTION(hypergeometric_envelope_batch, "(times, alpha, beta, gamma_width)",
             py_hypergeometric_envelope_batch,
             "Compute hypergeometric pulse envelope for an array of time points.");

// Exposes the mixing angle under the first name.
OQE_FUNCTION(ici_mixing_angle_batch, "(times, t_total, theta_jump)", py_ici_mixing_angle_batch,
             "Build complete ICI mixing angle array.");

// Exposes the evolution; its output is flat, not shaped (n, 3).
OQE_FUNCTION(ici_three_level_evolution_batch, "(times, omega_p, omega_s, gamma)",
             py_ici_three_level_evolution_batch,
             "Evolve a three-level Lambda system under an ICI pulse sequence with decay\n"
             "from the excited state.\n"
             "\n"
             "Returns the populations (P_g, P_e, P_s) at every time point, flattened.");

// Exposes the Rabi fit, returning a three-value tuple.
OQE_FUNCTION(rabi_pi_amplitude_fit, "(amplitudes, excited_population)", py_rabi_pi_amplitude_fit,
             "Estimate a pi-pulse amplitude from a sampled Rabi sweep.");

}  // namespace oqe::pulse_shaping

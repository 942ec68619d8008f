// Shaped control pulses of a three-level Lambda system (|g>, |e>, |s>):
// hypergeometric envelopes, the three-segment ICI mixing angle, the
// population trajectory under explicit Euler steps of the Lindblad
// equation, and the pi-amplitude fit of a sampled Rabi sweep.
#pragma once

#include <span>
#include <vector>

#include "core/parallel.hpp"

namespace oqe::pulse_shaping {

/// Refuses, in this order: gamma_width not positive and finite ("{} must be
/// positive and finite, got {}"), alpha, then beta, not finite ("{} must be
/// finite, got {}").
void check_envelope_parameters(double alpha, double beta, double gamma_width);

/// out[i] = (1 / cosh x)·F with x = times[i]·gamma_width and F the Gauss
/// series 2F1(alpha, beta; (alpha + beta + 1)·0.5; z) at
/// z = min((tanh x + 1)·0.5, 0.999999999999999), summed term by term from
/// S = 1 for at most 500 terms and stopped after the first term u with
/// |S|·1e-15 > |u|. F = 1 when |z|, |alpha| or |beta| is below 1e-300.
/// Non-finite intermediates give non-finite values, never an error. One
/// independent item per time point.
template <class Policy>
std::vector<double> hypergeometric_envelope(Policy policy, std::span<const double> times,
                                            double alpha, double beta, double gamma_width);

/// Refuses t_total, then theta_jump, not positive and finite.
void check_mixing_parameters(double t_total, double theta_jump);

/// The mixing angle at each time: three straight lines through
/// (0, 0), (0.05·T, theta_jump), (0.95·T, pi/2 - theta_jump) and
/// (T, pi/2), extended beyond [0, T] without clamping. One independent item
/// per time point.
template <class Policy>
std::vector<double> ici_mixing_angle(Policy policy, std::span<const double> times, double t_total,
                                     double theta_jump);

/// Refuses gamma NaN, infinite or below zero: "{} must be finite and
/// non-negative, got {}".
void check_decay_rate(double gamma);

/// Refuses, in this order, fewer than 2 times and drives of another length
/// than the times.
void check_evolution_lengths(std::size_t n_times, std::size_t n_omega_p, std::size_t n_omega_s);

/// Populations (P_g, P_e, P_s) after each explicit Euler step from |g><g|,
/// row-major (n_t, 3), row 0 = (1, 0, 0). Step k uses dt = times[k] -
/// times[k-1] and the drives at index k; every entry of the stepped state is
/// divided by S = (P_e + P_g) + P_s when S > 1e-15. Real drives keep
/// Re rho_ge, Im rho_gs and Re rho_es at zero, so only the populations,
/// Im rho_ge, Re rho_gs and Im rho_es are carried. Lengths checked by the
/// caller.
std::vector<double> ici_three_level_evolution(std::span<const double> times,
                                              std::span<const double> omega_p,
                                              std::span<const double> omega_s, double gamma);

struct RabiFit {
    double pi_amplitude;
    double peak_population;
    double visibility;
};

/// Refuses, in this order: unequal lengths, fewer than 3 points, amplitudes
/// not strictly increasing, a population outside [0, 1] (the first in index
/// order). Finiteness is the caller's check.
void check_rabi_sweep(std::span<const double> amplitudes, std::span<const double> population);

/// The first sample of largest population, refined to the vertex of the
/// parabola through it and its two neighbours when that vertex lies between
/// them (|D| and |a| above 1e-15); the visibility is the drop from the peak
/// to the mean of the end samples relative to the peak, clamped to [0, 1],
/// and 0 when the peak is at most 1e-12. Inputs checked by check_rabi_sweep.
RabiFit rabi_pi_amplitude_fit(std::span<const double> amplitudes,
                              std::span<const double> population) noexcept;

}  // namespace oqe::pulse_shaping

// The pairwise Kuramoto derivative and the Euler integrators built on it
// (contracts in the header).
#include "kuramoto/kuramoto.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "core/traversals.hpp"
#include "kuramoto/kuramoto_observables.hpp"
#include "kuramoto/pair_kernel.hpp"

namespace oqe::kuramoto {

using kuramoto_observables::mean_phase;
using kuramoto_observables::order_parameter;

namespace {

/// Entries of a series recorded after 0 … n_steps steps.
std::size_t series_length(std::uint64_t n_steps) {
    // Adding the initial state's row can overflow when n_steps is the largest uint64_t value; that
    // case is reported as std::bad_alloc, the same as a result too large to allocate.
    std::size_t rows;
    if (!checked_add(n_steps, 1, rows)) throw std::bad_alloc();
    return result_count(sizeof(double), rows);
}

/// θ_i ← (d_i · dt) + θ_i, the product rounded before the sum.
void euler_update(std::span<const double> d, double dt, std::span<double> theta) noexcept {
    // d must hold at least theta.size() values. The product is formed first and the old phase
    // added last, the grouping the contracts fix.
    for (std::size_t i = 0; i < theta.size(); ++i) theta[i] = d[i] * dt + theta[i];
}

// Shared by the kernels so that a length mismatch panics with the kernel's name in the message.
void require_lengths(bool ok, const char* kernel) {
    if (!ok) panic(format("{}: buffer lengths do not match n", kernel));
}

/// Time stamps and R of the initial state and after each of n_steps Euler
/// steps whose derivative is phase_step_pairwise plus what
/// extra(theta, d) adds from the same state.
template <class Extra>
Series2 r_trajectory(std::span<const double> theta0, std::span<const double> omega,
                     std::span<const double> k_flat, double dt, std::uint64_t n_steps,
                     Extra&& extra) {
    // Every recorded array has n_steps + 1 rows, and row 0 describes the state before any step.
    const std::size_t rows = series_length(n_steps);
    Series2 out{std::vector<double>(rows, 0.0), std::vector<double>(rows, 0.0)};
    std::vector<double> theta(theta0.begin(), theta0.end());
    PairwiseDerivative w(theta.size());
    // Row 0 records R of theta0 unchanged, and times[0] keeps its 0.0 from construction.
    out.r[0] = order_parameter(theta);
    for (std::size_t s = 1; s < rows; ++s) {
        w.derivative(theta, omega, k_flat);
        // extra sees the same pre-step phases the pairwise derivative used and may only add to
        // w.d. That ordering is why it runs before euler_update.
        extra(std::span<const double>(theta), w.d);
        euler_update(w.d, dt, theta);
        // Time is s · dt, not a running sum of dt, so rounding does not drift with s; for s = 3
        // and dt = 0.5 the stamp is exactly 1.5.
        out.times[s] = static_cast<double>(s) * dt;
        out.r[s] = order_parameter(theta);
    }
    return out;
}

}  // namespace

// d starts as n zeros; sines gets whatever table size pair_table gives for n.
PairwiseDerivative::PairwiseDerivative(std::size_t n)
    : sines(pair_kernel::pair_table(n)), d(n) {}

void phase_step_pairwise(std::span<const double> theta, std::span<const double> omega,
                         std::span<const double> k_flat, std::span<double> sines,
                         std::span<double> out) {
    const std::size_t n = theta.size();
    std::size_t nn;
    // n · n is checked for overflow before it is compared with k_flat's length, so a huge theta
    // cannot wrap into a false match.
    require_lengths(omega.size() == n && out.size() == n && checked_mul(n, n, nn) &&
                        k_flat.size() == nn,
                    "phase_step_pairwise");
    // The table is read row-major below: row i starts at sn + i·n and its entry j is multiplied by
    // K_ij.
    pair_kernel::pair_sines(theta, n, sines);
    const double* sn = sines.data();
    const double* kf = k_flat.data();
    // Each row is one accumulator from ω_i in ascending j; four rows run side
    // by side only so that their independent chains overlap in the pipeline.
    std::size_t i = 0;
    // For n = 10 this loop covers rows 0–3 and 4–7, and the tail loop handles rows 8 and 9. Both
    // loops add terms in the same order, so a row's value does not depend on which loop computed
    // it.
    for (; i + 4 <= n; i += 4) {
        const double *s0 = sn + i * n, *s1 = s0 + n, *s2 = s1 + n, *s3 = s2 + n;
        const double *k0 = kf + i * n, *k1 = k0 + n, *k2 = k1 + n, *k3 = k2 + n;
        double a0 = omega[i], a1 = omega[i + 1], a2 = omega[i + 2], a3 = omega[i + 3];
        for (std::size_t j = 0; j < n; ++j) {
            a0 = a0 + s0[j] * k0[j];
            a1 = a1 + s1[j] * k1[j];
            a2 = a2 + s2[j] * k2[j];
            a3 = a3 + s3[j] * k3[j];
        }
        out[i] = a0;
        out[i + 1] = a1;
        out[i + 2] = a2;
        out[i + 3] = a3;
    }
    for (; i < n; ++i) {
        const double* s0 = sn + i * n;
        const double* k0 = kf + i * n;
        double acc = omega[i];
        for (std::size_t j = 0; j < n; ++j) acc = acc + s0[j] * k0[j];
        out[i] = acc;
    }
}

std::vector<double> kuramoto_euler(std::span<const double> theta0, std::span<const double> omega,
                                   std::span<const double> k_flat, double dt,
                                   std::uint64_t n_steps) {
    // The steps work on a private copy, so theta0 is never modified.
    std::vector<double> theta(theta0.begin(), theta0.end());
    // Returning early also skips the derivative's length checks when theta is empty.
    if (theta.empty()) return theta;  // nothing moves, however many steps
    PairwiseDerivative w(theta.size());
    for (std::uint64_t s = 0; s < n_steps; ++s) {
        w.derivative(theta, omega, k_flat);
        euler_update(w.d, dt, theta);
    }
    return theta;
}

Series2 kuramoto_trajectory(std::span<const double> theta0, std::span<const double> omega,
                            std::span<const double> k_flat, double dt, std::uint64_t n_steps) {
    // A no-op extra term, which leaves the plain pairwise flow.
    return r_trajectory(theta0, omega, k_flat, dt, n_steps,
                        [](std::span<const double>, std::vector<double>&) {});
}

MonitoredSeries monitored_kuramoto_trajectory(std::span<const double> theta0,
                                              std::span<const double> omega,
                                              std::span<const double> k_flat, double target_r,
                                              double monitor_gain, double measurement_strength,
                                              double dt, std::uint64_t n_steps) {
    const std::size_t rows = series_length(n_steps);
    MonitoredSeries out{std::vector<double>(rows, 0.0), std::vector<double>(rows, 0.0),
                        std::vector<double>(rows, 0.0), std::vector<double>(rows, 0.0)};
    std::vector<double> theta(theta0.begin(), theta0.end());
    const std::size_t n = theta.size();
    PairwiseDerivative w(n);
    // a and b are formed once, so R_m is rounded as R · (1 − s) + (s · target_r). For s = 0.25,
    // target 0.8 and R = 0.4: a = 0.75, b = 0.2, and R_m = 0.5.
    const double a = 1.0 - measurement_strength;
    const double b = measurement_strength * target_r;
    for (std::size_t t = 0;; ++t) {
        const double r = order_parameter(theta);
        const double r_m = r * a + b;
        // With the numbers above, the gain is 0.3 · monitor_gain; a readout above target makes it
        // negative.
        const double gain = (target_r - r_m) * monitor_gain;
        out.times[t] = static_cast<double>(t) * dt;
        out.r[t] = r;
        out.readout[t] = r_m;
        out.feedback[t] = gain;
        // The last row is recorded but never stepped, so the loop writes n_steps + 1 rows and
        // performs n_steps updates.
        if (t + 1 == rows) break;
        // The feedback of this step acts on exactly the state just recorded.
        const double psi = mean_phase(theta);
        w.derivative(theta, omega, k_flat);
        // The feedback is added after the pairwise sum, so d_i rounds as (sin(ψ − θ_i) · G) +
        // pairwise.
        for (std::size_t i = 0; i < n; ++i) w.d[i] = std::sin(psi - theta[i]) * gain + w.d[i];
        euler_update(w.d, dt, theta);
    }
    return out;
}

Series2 higher_order_kuramoto_trajectory(std::span<const double> theta0,
                                         std::span<const double> omega,
                                         std::span<const double> k_flat,
                                         std::span<const std::int64_t> hyperedges,
                                         std::span<const double> hyper_weights, double dt,
                                         std::uint64_t n_steps) {
    const std::size_t n = theta0.size();
    const std::size_t edges = hyper_weights.size();
    std::size_t cells;
    // checked_mul guards 3 · edges against overflow before the comparison.
    require_lengths(checked_mul(edges, 3, cells) && hyperedges.size() == cells,
                    "higher_order_kuramoto_trajectory");
    for (std::int64_t v : hyperedges)
        if (v < 0 || static_cast<std::uint64_t>(v) >= n) panic("hyperedge index outside [0, n)");
    const std::int64_t* idx = hyperedges.data();
    // After every pairwise term, in row order, from the phases before the step.
    auto triads = [&](std::span<const double> theta, std::vector<double>& d) {
        for (std::size_t e = 0; e < edges; ++e) {
            const double ti = theta[idx[3 * e]];
            const double tj = theta[idx[3 * e + 1]];
            const double tk = theta[idx[3 * e + 2]];
            // Only the first vertex of an edge is driven; j and k get nothing from this edge. For
            // θ_i = 0 and θ_j = θ_k = π/4 the added term is sin(π/2) · B_e = B_e.
            double& di = d[idx[3 * e]];
            di = std::sin((tj + tk) - (ti + ti)) * hyper_weights[e] + di;
        }
    };
    // triads holds idx and hyper_weights by reference, which is valid only during this call.
    return r_trajectory(theta0, omega, k_flat, dt, n_steps, triads);
}

PtSeries pt_symmetric_kuramoto_trajectory(std::span<const double> theta0,
                                          std::span<const double> omega,
                                          std::span<const double> k_flat,
                                          std::span<const double> gain_loss, double dt,
                                          std::uint64_t n_steps) {
    const std::size_t n = theta0.size();
    require_lengths(gain_loss.size() == n, "pt_symmetric_kuramoto_trajectory");
    const std::size_t rows = series_length(n_steps);
    PtSeries out{std::vector<double>(rows, 0.0), std::vector<double>(rows, 0.0),
                 std::vector<double>(rows, 0.0), std::vector<double>(rows, 0.0)};
    // Each amplitude starts at unit modulus, so at t = 0 X = N and pt_norm is 1.
    std::vector<double> re(n), im(n), theta(theta0.begin(), theta0.end());
    for (std::size_t j = 0; j < n; ++j) {
        re[j] = std::cos(theta0[j]);
        im[j] = std::sin(theta0[j]);
    }
    PairwiseDerivative w(n);
    const double size = static_cast<double>(n);
    const double sqrt_n = std::sqrt(size);
    for (std::size_t t = 0;; ++t) {
        double sum_re = 0.0, sum_im = 0.0, x = 0.0, y = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            // The phases fed to the derivative are recovered from the amplitudes each step; theta
            // carries no state of its own between steps.
            theta[j] = std::atan2(im[j], re[j]);
            sum_re += re[j];
            sum_im += im[j];
            const double q = im[j] * im[j] + re[j] * re[j];
            x += q;
            y += q * gain_loss[j];
        }
        const double p = std::sqrt(sum_re * sum_re + sum_im * sum_im);
        out.times[t] = static_cast<double>(t) * dt;
        // Dividing by sqrt(X) removes amplitude growth from R. With four aligned unit amplitudes,
        // p = 4 and X = 4, so R = (4 / 2) / 2 = 1. With n = 0, R is 0 / 0, which is NaN.
        out.r[t] = (p / std::sqrt(x)) / sqrt_n;
        out.pt_norm[t] = x / size;
        out.imbalance[t] = y;
        if (t + 1 == rows) break;
        w.derivative(theta, omega, k_flat);
        for (std::size_t j = 0; j < n; ++j) {
            // The old re and im are held in locals, so the imaginary update reads the pre-step
            // real part.
            const double xr = re[j], yi = im[j], g = gain_loss[j], d = w.d[j];
            re[j] = (xr * g - yi * d) * dt + xr;
            im[j] = (yi * g + xr * d) * dt + yi;
        }
        // The renormalisation sum starts at −0.0, unlike the recorded sums.
        double total = -0.0;
        for (std::size_t j = 0; j < n; ++j) total += im[j] * im[j] + re[j] * re[j];
        // The check skips empty networks, an all-zero state and a NaN total, since NaN > 0 is
        // false; the state is then left unscaled.
        if (n > 0 && total > 0.0) {
            // This brings Σ|z|² back to N. For N = 4 and T = 16 the factor is 0.5, and each
            // squared modulus is quartered to a total of 4.
            const double factor = sqrt_n / std::sqrt(total);
            for (std::size_t j = 0; j < n; ++j) {
                re[j] *= factor;
                im[j] *= factor;
            }
        }
    }
    return out;
}

WitnessFeatures kuramoto_witness_candidate_features(std::span<const double> theta0,
                                                    std::span<const double> omega,
                                                    std::span<const double> k_flat,
                                                    std::span<const double> candidates,
                                                    double dt, std::uint64_t n_steps) {
    const std::size_t n = theta0.size();
    // The division floors; the divisibility check below rejects any leftover values.
    const std::size_t m = candidates.size() / 3;
    std::size_t nn;
    require_lengths(candidates.size() % 3 == 0 && omega.size() == n && checked_mul(n, n, nn) &&
                        k_flat.size() == nn,
                    "kuramoto_witness_candidate_features");
    // phases holds m rows of n values, and candidate c writes its row starting at c · n.
    WitnessFeatures out{result_buffer<double>(m), result_buffer<double>(m),
                        result_buffer<double>(m, n)};
    // The scratch buffers are rebuilt from the inputs for every candidate, so one candidate never
    // affects the next.
    std::vector<double> theta(n), scaled_omega(n), scaled_k(nn);
    PairwiseDerivative w(n);
    // n · n already fitted, so n(n − 1) cannot overflow; for n = 4 this gives 6 pairs.
    const double pairs = static_cast<double>(n < 2 ? 0 : n * (n - 1) / 2);
    for (std::size_t c = 0; c < m; ++c) {
        const double coupling_scale = candidates[3 * c];
        const double omega_scale = candidates[3 * c + 1];
        const double phase_bias = candidates[3 * c + 2];
        for (std::size_t i = 0; i < n; ++i) {
            theta[i] = theta0[i] + phase_bias;
            scaled_omega[i] = omega[i] * omega_scale;
        }
        for (std::size_t e = 0; e < nn; ++e) scaled_k[e] = k_flat[e] * coupling_scale;
        // An empty network has nothing to step, however many steps.
        for (std::uint64_t s = 0; n > 0 && s < n_steps; ++s) {
            w.derivative(theta, scaled_omega, scaled_k);
            euler_update(w.d, dt, theta);
        }
        out.r[c] = order_parameter(theta);
        std::copy(theta.begin(), theta.end(), out.phases.begin() + c * n);
        double sum = 0.0;
        for_each_pair(n, [&](std::size_t a, std::size_t b) { sum += std::cos(theta[a] - theta[b]); });
        // With fewer than two phases there are no pairs, and the mean is defined as 1.0 instead of
        // 0 / 0.
        out.mean_cos[c] = pairs > 0.0 ? sum / pairs : 1.0;
    }
    return out;
}

}  // namespace oqe::kuramoto

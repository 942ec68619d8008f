// Adaptive Dormand–Prince 5(4) trajectory of the networked Kuramoto flow
// (contract in the header).
#include "kuramoto/kuramoto_dopri.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "kuramoto/kuramoto_common.hpp"
#include "kuramoto/pair_kernel.hpp"

namespace oqe::kuramoto_dopri {

namespace {

constexpr int stages = 7;

// The published tableau, each entry the double nearest its fraction; row 7
// equals the fifth-order weights b. The flow is autonomous: no nodes c_s.
constexpr double a[stages][stages - 1] = {
    {},
    {1.0 / 5.0},
    {3.0 / 40.0, 9.0 / 40.0},
    {44.0 / 45.0, -56.0 / 15.0, 32.0 / 9.0},
    {19372.0 / 6561.0, -25360.0 / 2187.0, 64448.0 / 6561.0, -212.0 / 729.0},
    {9017.0 / 3168.0, -355.0 / 33.0, 46732.0 / 5247.0, 49.0 / 176.0, -5103.0 / 18656.0},
    {35.0 / 384.0, 0.0, 500.0 / 1113.0, 125.0 / 192.0, -2187.0 / 6784.0, 11.0 / 84.0},
};

constexpr std::array<double, stages> b = {35.0 / 384.0,     0.0,         500.0 / 1113.0,
                                          125.0 / 192.0,    -2187.0 / 6784.0,
                                          11.0 / 84.0,      0.0};
constexpr std::array<double, stages> b_hat = {5179.0 / 57600.0,     0.0,
                                              7571.0 / 16695.0,     393.0 / 640.0,
                                              -92097.0 / 339200.0,  187.0 / 2100.0,
                                              1.0 / 40.0};

// The error weights are differences of the two rounded weights, not the
// doubles nearest the exact differences.
constexpr std::array<double, stages> e = [] {
    std::array<double, stages> d{};
    for (int s = 0; s < stages; ++s) d[s] = b[s] - b_hat[s];
    return d;
}();
static_assert(e[0] == 0.0012326388888888873 && e[1] == 0.0 && e[2] == -0.004252770290506136 &&
              e[3] == 0.036979166666666674 && e[4] == -0.05086379716981132 &&
              e[5] == 0.04190476190476192 && e[6] == -0.025);

}  // namespace

DopriResult kuramoto_dopri_trajectory_inner(std::span<const double> theta0,
                                            std::span<const double> omega,
                                            std::span<const double> k_flat, std::size_t n,
                                            const DopriSettings& settings) {
    std::size_t nn;
    if (theta0.size() != n || omega.size() != n || !checked_mul(n, n, nn) || k_flat.size() != nn)
        panic("kuramoto_dopri_trajectory_inner: buffer lengths do not match n");
    const double t_end = settings.t_end;
    DopriResult out{{0.0}, {theta0.begin(), theta0.end()}, {}};
    // Nothing to integrate, and no error norm to steer by: the mean over
    // zero components would be 0/0.
    if (n == 0 || !(t_end > 0.0)) return out;

    std::vector<double> y(theta0.begin(), theta0.end()), y_new(n), point(n), big_b(n), big_e(n);
    std::array<std::vector<double>, stages> k;
    for (auto& ks : k) ks.resize(n);
    std::vector<double> sines = pair_kernel::pair_table(n);
    auto field = [&](std::span<const double> x, std::vector<double>& dx) {
        kuramoto_common::networked_force_into(x, k_flat, n, dx, sines);
        for (std::size_t i = 0; i < n; ++i) dx[i] = omega[i] + dx[i];
    };
    field(y, k[0]);

    const double nd = static_cast<double>(n);
    double t = 0.0;
    double h = t_end / 100.0;
    std::uint64_t accepted = 0, rejected = 0;
    while (accepted < settings.max_steps) {
        const double rest = t_end - t;
        const double h_try = rest < h ? rest : h;
        if (t + h_try == t)
            fail("step size {} no longer advances t = {}", h_try, t);

        // Every loop runs over the components innermost: each component's
        // terms still arrive in stage order, and the loops vectorise.
        for (int s = 1; s < stages; ++s) {
            const double c0 = a[s][0] * h_try;
            for (std::size_t i = 0; i < n; ++i) point[i] = c0 * k[0][i] + y[i];
            for (int j = 1; j < s; ++j) {
                const double c = a[s][j] * h_try;
                const double* kj = k[j].data();
                for (std::size_t i = 0; i < n; ++i) point[i] = point[i] + c * kj[i];
            }
            field(point, k[s]);
        }

        std::fill(big_b.begin(), big_b.end(), 0.0);
        std::fill(big_e.begin(), big_e.end(), 0.0);
        for (int s = 0; s < stages; ++s) {
            const double* ks = k[s].data();
            for (std::size_t i = 0; i < n; ++i) {
                big_b[i] = big_b[i] + b[s] * ks[i];
                big_e[i] = big_e[i] + e[s] * ks[i];
            }
        }
        double sum_sq = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            y_new[i] = big_b[i] * h_try + y[i];
            const double m = std::fmax(std::fabs(y[i]), std::fabs(y_new[i]));
            const double term = (big_e[i] * h_try) / (m * settings.rtol + settings.atol);
            sum_sq = sum_sq + term * term;
        }
        const double mean_sq = sum_sq / nd;
        const double err = std::sqrt(mean_sq);
        // A NaN norm rejects and makes every later step NaN: it never ends.
        if (std::isnan(err))
            fail("error norm is NaN at t = {} with step size {}", t, h_try);

        if (err <= 1.0) {
            y.swap(y_new);
            k[0].swap(k[stages - 1]);  // first same as last
            t = t + h_try;
            out.times.push_back(t);
            out.phases.insert(out.phases.end(), y.begin(), y.end());
            out.steps.push_back(h_try);
            ++accepted;
            rejected = 0;
        } else if (++rejected == max_rejections) {
            fail("no step accepted in {} consecutive attempts at t = {}", max_rejections, t);
        }

        double factor = mean_sq == 0.0 ? settings.max_factor
                                       : settings.safety * std::pow(err, -0.2);
        if (factor < settings.min_factor) factor = settings.min_factor;
        if (factor > settings.max_factor) factor = settings.max_factor;
        if (!(t < t_end)) break;
        h = h_try * factor;
        // A rejection changes nothing but the step: the same step tried
        // again is rejected again, for ever.
        if (rejected != 0 && (rest < h ? rest : h) == h_try)
            fail("step size {} rejected at t = {} would be tried again unchanged", h_try, t);
    }
    return out;
}

}  // namespace oqe::kuramoto_dopri

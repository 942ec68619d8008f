// Pauli expectations by index arithmetic; see pauli.hpp.
#include "quantum/pauli.hpp"

#include <cmath>
#include <cstddef>

#include "core/traversals.hpp"

namespace oqe::pauli {

namespace {

struct XY {
    double x = 0.0, y = 0.0;
};

/// <X_q> and <Y_q> as their two running sums.
XY xy_expectation(std::span<const double> re, std::span<const double> im, unsigned q) noexcept {
    XY s;
    for_each_bit_flip_pair(re.size(), q, [&](std::size_t k, std::size_t p) {
        double tx = im[k] * im[p] + re[k] * re[p];
        double ty = re[k] * im[p] - re[p] * im[k];
        s.x = s.x + (tx + tx);
        s.y = s.y + (ty + ty);
    });
    return s;
}

}  // namespace

std::pair<std::vector<double>, std::vector<double>> all_xy_expectations(
    std::span<const double> re, std::span<const double> im, unsigned n_osc) {
    std::vector<double> ex(n_osc), ey(n_osc);
    for (unsigned q = 0; q < n_osc; ++q) {
        XY s = xy_expectation(re, im, q);
        ex[q] = s.x;
        ey[q] = s.y;
    }
    return {std::move(ex), std::move(ey)};
}

double expectation_pauli_fast(std::span<const double> re, std::span<const double> im,
                              unsigned qubit, unsigned pauli) noexcept {
    double acc = 0.0;
    if (pauli == 0) {
        for_each_bit_flip_pair(re.size(), qubit, [&](std::size_t k, std::size_t p) {
            double t = re[k] * re[p] + im[k] * im[p];
            acc = acc + (t + t);
        });
    } else if (pauli == 1) {
        for_each_bit_flip_pair(re.size(), qubit, [&](std::size_t k, std::size_t p) {
            double t = re[k] * im[p] - im[k] * re[p];
            acc = acc + (t + t);
        });
    } else {
        const std::size_t bit = std::size_t{1} << qubit;
        for (std::size_t k = 0; k < re.size(); ++k) {
            double w = im[k] * im[k] + re[k] * re[k];
            acc = (k & bit) == 0 ? acc + w : acc - w;
        }
    }
    return acc;
}

double state_order_param_sparse(std::span<const double> re, std::span<const double> im,
                                unsigned n_osc) noexcept {
    double sx = 0.0, sy = 0.0;
    for (unsigned q = 0; q < n_osc; ++q) {
        // The per-qubit sums are exactly <X_q> and <Y_q>.
        XY s = xy_expectation(re, im, q);
        sy = sy + s.y;
        sx = sx + s.x;
    }
    const double count = static_cast<double>(n_osc);
    const double mx = sx / count;
    const double my = sy / count;
    return std::sqrt(my * my + mx * mx);
}

}  // namespace oqe::pauli

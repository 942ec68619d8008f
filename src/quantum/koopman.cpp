// Koopman generator; see koopman.hpp.
#include "quantum/koopman.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/traversals.hpp"

namespace oqe::koopman {

void koopman_generator_inner(std::span<const double> k, std::span<const double> omega,
                             std::span<const double> theta_ref, std::size_t n,
                             std::span<double> m) {
    const std::size_t d = n * n;
    if (k.size() != d || omega.size() != n || theta_ref.size() != n || m.size() != d * d)
        panic("Koopman generator buffers do not match the oscillator count");
    // Pair p sits at position p in this list, which sets its cosine index n+p and sine index
    // n+P+p. For n = 3 the pairs are (0,1), (0,2), (1,2), so P = 3; pair (0,2) has cosine 4 and
    // sine 7, with D = 9.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    pairs.reserve(n * (n - 1) / 2);
    for_each_pair(n, [&](std::size_t a, std::size_t b) { pairs.emplace_back(a, b); });
    const std::size_t p_count = pairs.size();
    auto at = [&](std::size_t row, std::size_t col) -> double& { return m[row * d + col]; };
    auto kk = [&](std::size_t row, std::size_t col) { return k[row * n + col]; };

    for (std::size_t p = 0; p < p_count; ++p) {
        const auto [a, b] = pairs[p];
        const std::size_t sine = n + p_count + p;
        at(b, sine) = 0.0 + kk(a, b);
        at(a, sine) = 0.0 - kk(b, a);
    }
    for (std::size_t p = 0; p < p_count; ++p) {
        const auto [a, b] = pairs[p];
        const std::size_t cosine = n + p, sine = n + p_count + p;
        const double delta = omega[b] - omega[a];
        at(cosine, sine) = -delta;
        at(sine, cosine) = delta;
    }
    for (std::size_t p = 0; p < p_count; ++p) {
        const auto [a, b] = pairs[p];
        const std::size_t cosine = n + p, sine = n + p_count + p;
        // v is computed once per pair. cc and ss start from +0.0 and take equal and opposite
        // contributions from each other oscillator f, in ascending order of f.
        const double v = std::sin(theta_ref[b] - theta_ref[a]);
        double cc = 0.0, ss = 0.0;
        for (std::size_t f = 0; f < n; ++f) {
            if (f == a || f == b) continue;
            const double h = (kk(f, b) - kk(f, a)) * v;
            cc = h * -0.5 + cc;
            ss = h * 0.5 + ss;
        }
        // Each cosine and each sine diagonal element belongs to exactly one pair, so it is
        // assigned here rather than accumulated.
        at(cosine, cosine) = cc;
        at(sine, sine) = ss;
    }
}

}  // namespace oqe::koopman

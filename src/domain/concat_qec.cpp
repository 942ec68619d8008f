/*
 * Implements the concatenated-code rate recursion and the domain coupling declared in
 * concat_qec.hpp. check_rate_parameters is the scalar check run before logical_rates, which itself
 * checks only the distances. Each level feeds its rate into the next, so out[j] depends on every
 * earlier distance. domain_coupling checks its own ranges before it reads the matrix.
 */
#include "domain/concat_qec.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"

namespace oqe::concat_qec {

void check_rate_parameters(double p_physical, double p_threshold, double prefactor) {
    validation::validate_range("p_physical", p_physical, 1.0);
    validation::validate_positive_finite("p_threshold", p_threshold);
    validation::validate_positive_finite("prefactor", prefactor);
}

std::vector<double> logical_rates(double p_physical, std::span<const std::int64_t> distances,
                                  double p_threshold, double prefactor) {
    // Every distance is checked before any level is computed, so a bad distance late in the list
    // is refused before any work is done.
    for (std::size_t j = 0; j < distances.size(); ++j)
        if (distances[j] < 1) fail("distances[{}] must be at least 1, got {}", j, distances[j]);
    auto out = result_buffer<double>(distances.size());
    double p = p_physical;
    for (std::size_t j = 0; j < distances.size(); ++j) {
        // Example: p = 0.001, p_threshold = 0.01, prefactor 0.1 and d = 5 give r = 0.1, exponent 3
        // and p = 0.1·0.001 = 1e-4, which is the rate the next level starts from.
        const double r = p / p_threshold;
        // At or above threshold the rate saturates at 1.0. With p_threshold at most 1, every later
        // level then also stays at 1.0.
        if (r >= 1.0) {
            p = 1.0;
        } else {
            const double e = (static_cast<double>(distances[j]) + 1.0) * 0.5;
            p = prefactor * std::pow(r, e);
        }
        out[j] = p;
    }
    return out;
}

double domain_coupling(const Strided2<double>& k, Domain a, Domain b) {
    validation::validate_domain_range(a.start, a.end, k.rows, "domain_a");
    validation::validate_domain_range(b.start, b.end, k.rows, "domain_b");
    // The ranges are checked against the row count; a matrix with fewer
    // columns than rows must not be read past its last column.
    if (b.end >= k.cols) fail("domain_b end ({}) >= matrix columns ({})", b.end, k.cols);
    double sum = 0.0;
    std::uint64_t count = 0;
    for (std::uint64_t i = a.start; i <= a.end; ++i) {
        for (std::uint64_t j = b.start; j <= b.end; ++j) {
            // Diagonal pairs are skipped, so overlapping ranges count fewer pairs. For a = [0, 1]
            // and b = [1, 2] the loop visits (0,1), (0,2) and (1,2), skips (1,1), and ends with
            // count 3.
            if (i == j) continue;
            sum += k(i, j);
            ++count;
        }
    }
    // 0.0 when every visited pair was diagonal, for example a = b = [3, 3].
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace oqe::concat_qec

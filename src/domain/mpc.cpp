// Exhaustive binary MPC; see mpc.hpp.
#include "domain/mpc.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/errors.hpp"
#include "core/validation.hpp"

namespace oqe::mpc {

void check_problem(std::uint64_t dim, std::uint64_t horizon) {
    validation::validate_n(dim, "dim");
    validation::validate_n(horizon, "horizon");
    if (horizon > max_horizon)
        fail("horizon={} too large (max 25, would allocate 2^{0} entries)", horizon);
}

void check_lengths(std::size_t b_len, std::size_t target_len, std::uint64_t dim) {
    validation::validate_n(b_len, "b_flat");
    validation::validate_n(target_len, "target");
    validation::validate_flat_square(b_len, dim, "b_flat");
    if (target_len != dim) fail("target length {} != dim {}", target_len, dim);
}

double euclidean_norm(std::span<const double> v) noexcept {
    double s = -0.0;
    for (double x : v) s = s + x * x;
    return std::sqrt(s);
}

namespace {

/// Costs per block: the low block_bits bits of s index within a block.
constexpr unsigned block_bits = 10;
/// The policy's items: 2^split_bits groups of blocks (fewer when H is small).
constexpr unsigned split_bits = 6;

constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

/// The smallest cost seen and its index, ties to the lower index. NaN is
/// never taken, nor +inf (a scan in index order starting at a non-NaN C(0)
/// keeps 0 unless something is smaller than +inf).
struct Best {
    double value = std::numeric_limits<double>::infinity();
    std::uint64_t index = none;

    void merge(const Best& o) noexcept {
        if (o.index == none) return;
        if (index == none || o.value < value || (o.value == value && o.index < index)) *this = o;
    }
};

struct Fold {
    double term[2];      // (a·β - u)² for a = 0, 1
    unsigned horizon;
    unsigned low;        // bits per block
    std::size_t block;   // 2^low
    double* costs;
};

/// Writes the block at `base` as v + term[a] and returns its first smallest
/// entry.
Best write_block(const Fold& f, const double* v, double term, std::uint64_t base) noexcept {
    double* out = f.costs + base;
    Best best;
    for (std::size_t lo = 0; lo < f.block; ++lo) {
        const double c = v[lo] + term;
        out[lo] = c;
        if (c < best.value) {
            best.value = c;
            best.index = base + lo;
        }
    }
    return best;
}

/// v holds, for every low index, the partial sums through bit `bit` - 1 of
/// the sequences whose bits low .. bit - 1 are those of `base`; adds bit
/// `bit` both ways and recurses, one scratch block per level.
void descend(const Fold& f, const double* v, unsigned bit, std::uint64_t base, double* scratch,
             Best& best) noexcept {
    for (unsigned a = 0; a < 2; ++a) {
        const std::uint64_t next = base | (std::uint64_t{a} << bit);
        if (bit + 1 == f.horizon) {
            best.merge(write_block(f, v, f.term[a], next));
        } else {
            for (std::size_t lo = 0; lo < f.block; ++lo) scratch[lo] = v[lo] + f.term[a];
            descend(f, scratch, bit + 1, next, scratch + f.block, best);
        }
    }
}

}  // namespace

template <class Policy>
std::uint64_t brute_mpc_costs(Policy policy, double beta, double u, unsigned horizon,
                              std::span<double> costs) {
    const double d0 = 0.0 * beta - u;
    const double d1 = 1.0 * beta - u;
    Fold f{{d0 * d0, d1 * d1}, horizon, std::min(horizon, block_bits), 0, costs.data()};
    f.block = std::size_t{1} << f.low;

    // Partial sums over the low bits, doubled one bit at a time: entry j
    // gains the term of a 0 bit, entry j + 2^b that of a 1 bit.
    std::vector<double> low_sums(f.block);
    low_sums[0] = 0.0;
    for (unsigned b = 0; b < f.low; ++b) {
        const std::size_t half = std::size_t{1} << b;
        for (std::size_t j = 0; j < half; ++j) {
            low_sums[j + half] = low_sums[j] + f.term[1];
            low_sums[j] = low_sums[j] + f.term[0];
        }
    }

    const unsigned high = horizon - f.low;
    const unsigned split = std::min(high, split_bits);
    const std::size_t groups = std::size_t{1} << split;
    std::vector<Best> group_best = policy.map(groups, [&](std::size_t g) {
        // Group g fixes bits low .. low + split - 1 to g; the bits above
        // are enumerated depth first.
        std::vector<double> scratch((horizon - f.low - split + 1) * f.block);
        double* v = scratch.data();
        std::copy(low_sums.begin(), low_sums.end(), v);
        for (unsigned d = 0; d < split; ++d) {
            const double term = f.term[(g >> d) & 1u];
            for (std::size_t lo = 0; lo < f.block; ++lo) v[lo] = v[lo] + term;
        }
        const std::uint64_t base = std::uint64_t{g} << f.low;
        const unsigned bit = f.low + split;
        Best best;
        if (bit == horizon)  // + 0.0 is exact: no partial sum from +0.0 is -0.0
            best = write_block(f, v, 0.0, base);
        else
            descend(f, v, bit, base, v + f.block, best);
        return best;
    });

    if (std::isnan(costs[0])) return 0;
    Best best;
    for (const Best& b : group_best) best.merge(b);
    return best.index == none ? 0 : best.index;
}

template std::uint64_t brute_mpc_costs(parallel::Sequential, double, double, unsigned,
                                       std::span<double>);
template std::uint64_t brute_mpc_costs(parallel::OnPool, double, double, unsigned,
                                       std::span<double>);

}  // namespace oqe::mpc

// PEC coefficients and seeded sign sampling; see pec.hpp.
#include "mitigation/pec.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/seeded_generator.hpp"

namespace oqe::pec {

std::array<double, 4> pec_coefficients(double p) noexcept {
    const double d = 4.0 - p * 4.0;
    const double qi = (3.0 * p) / d + 1.0;
    const double qx = (-p) / d;
    return {qi, qx, qx, qx};
}

namespace {

/// The tables shared read-only by all samples of one call.
struct SamplingTables {
    double gamma;                 // 1-norm of the coefficients, in operation order
    std::array<double, 4> sign;   // sign bit of each coefficient as ±1.0
    std::array<double, 4> cumulative;
    double overhead;              // gamma^n_gates
};

/// gamma^n by square-and-multiply over all 64 bits of n, lowest bit first.
double overhead_power(double gamma, std::uint64_t n) noexcept {
    double result = (n & 1u) ? gamma : 1.0;
    double base = gamma;
    for (n >>= 1; n != 0; n >>= 1) {
        base = base * base;
        if (n & 1u) result = result * base;
    }
    return result;
}

SamplingTables sampling_tables(double p, std::uint64_t n_gates) noexcept {
    const auto q = pec_coefficients(p);
    const double ai = std::fabs(q[0]);
    const double ax = std::fabs(q[1]);
    SamplingTables t;
    t.gamma = ((ai + ax) + ax) + ax;
    for (std::size_t k = 0; k < 4; ++k) t.sign[k] = std::signbit(q[k]) ? -1.0 : 1.0;
    const double step = ax / t.gamma;
    t.cumulative[0] = ai / t.gamma;
    for (std::size_t k = 1; k < 4; ++k) t.cumulative[k] = t.cumulative[k - 1] + step;
    t.overhead = overhead_power(t.gamma, n_gates);
    return t;
}

/// The per-sample test u < c_0 on the integer w >> 11 of a draw
/// u = (w >> 11)·2^-53, against ⌈c_0·2^53⌉: scaling by a power of two is
/// exact, so the comparison is that of u with c_0.
std::uint64_t identity_threshold(const SamplingTables& t) noexcept {
    return static_cast<std::uint64_t>(std::ceil(t.cumulative[0] * 0x1.0p53));
}

/// Whether every sample's sign is +1 without drawing: c_0 = 1 (p = ±0, every
/// draw is I), or the X, Y, Z coefficients carry no minus sign.
bool signs_all_positive(const SamplingTables& t, std::uint64_t threshold) noexcept {
    return threshold >= (std::uint64_t{1} << 53) || t.sign[1] > 0.0;
}

/// The signs of the eight samples seeded with first_seed + l (mod 2^64),
/// l = 0 .. 7: each the product of the sign-table entries of n_gates
/// operations drawn from its own generator.
///
/// A draw picks I exactly when u < c_0 (the first cumulative entry above u),
/// and X, Y and Z share one sign. I's sign is +1 (q_I ≥ 1), so the product of
/// ±1.0 factors is exactly sign(q_X) raised to the number of non-I draws.
/// `threshold` is identity_threshold(t), computed once per call.
///
/// The eight streams advance together one ChaCha block (eight draws) at a
/// time: draw g of a generator reads words 2(g mod 8) and 2(g mod 8) + 1 of
/// its block g / 8, the same words a SeededGenerator returns, and a block is
/// made only when a draw needs it.
std::array<double, chacha_lanes> pec_sample_signs_lanes(std::uint64_t first_seed,
                                                       std::uint64_t n_gates,
                                                       const SamplingTables& t,
                                                       std::uint64_t threshold) noexcept {
    constexpr std::size_t lanes = chacha_lanes;
    std::uint32_t keys[8 * lanes];
    std::uint32_t words[16 * lanes];
    pcg32_key_expansion_lanes(first_seed, keys);
    std::uint64_t flips[lanes] = {};
    for (std::uint64_t g = 0, block = 0; g < n_gates; ++block) {
        chacha12_block_lanes(keys, block, words);
        const std::uint64_t left = n_gates - g;
        const std::size_t draws = left < 8 ? static_cast<std::size_t>(left) : 8;
        for (std::size_t j = 0; j < draws; ++j) {
            for (std::size_t l = 0; l < lanes; ++l) {
                const std::uint64_t w = std::uint64_t{words[lanes * (2 * j) + l]} |
                                        (std::uint64_t{words[lanes * (2 * j + 1) + l]} << 32);
                flips[l] ^= (w >> 11) >= threshold;
            }
        }
        g += draws;
    }
    std::array<double, lanes> signs;
    for (std::size_t l = 0; l < lanes; ++l) signs[l] = (flips[l] & 1u) ? t.sign[1] : 1.0;
    return signs;
}

}  // namespace

template <class Policy>
PecSamples pec_sample_parallel(Policy policy, double p, std::uint64_t n_gates,
                               std::uint64_t n_samples, double base_exp_z, std::uint64_t seed) {
    const SamplingTables t = sampling_tables(p, n_gates);
    const std::uint64_t threshold = identity_threshold(t);
    const auto n = static_cast<std::size_t>(n_samples);
    std::vector<double> signs(n, 1.0);
    if (!signs_all_positive(t, threshold)) {
        // Groups of eight samples, each group writing its own slice of
        // `signs` in place (the last group's spare lanes are computed and
        // dropped): a map of groups copied out afterwards would cost a second
        // buffer and a serial pass, most of the call at a few ns per sample.
        double* out = signs.data();
        const std::size_t groups = n / chacha_lanes + (n % chacha_lanes != 0);
        policy.for_pieces(groups, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t first = k * chacha_lanes;
                const auto group = pec_sample_signs_lanes(seed + first, n_gates, t, threshold);
                const std::size_t count = std::min(chacha_lanes, n - first);
                for (std::size_t l = 0; l < count; ++l) out[first + l] = group[l];
            }
        });
    }
    double sum = 0.0;
    for (double sign : signs) sum += (t.overhead * sign) * base_exp_z;
    return {sum / static_cast<double>(n_samples), t.overhead, std::move(signs)};
}

template PecSamples pec_sample_parallel(parallel::Sequential, double, std::uint64_t,
                                        std::uint64_t, double, std::uint64_t);
template PecSamples pec_sample_parallel(parallel::OnPool, double, std::uint64_t, std::uint64_t,
                                        double, std::uint64_t);

}  // namespace oqe::pec

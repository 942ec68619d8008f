#include "domain/realtime.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"

namespace oqe::realtime {

namespace {

double interpolate(double lo, double hi, double f) noexcept {
    const double d = hi - lo;
    return f >= 0.5 ? hi - (1.0 - f) * d : lo + f * d;
}

}  // namespace

// Order-preserving key of a finite double, with -0.0 and 0.0 equal (the
// signs of zeros are settled by their input order).
inline std::uint64_t order_key(double x) noexcept {
    if (x == 0.0) x = 0.0;
    const auto u = std::bit_cast<std::uint64_t>(x);
    return (u >> 63) != 0 ? ~u : u | (std::uint64_t{1} << 63);
}

namespace {

constexpr unsigned shift = 48;
constexpr std::size_t buckets = std::size_t{1} << (64 - shift);

/// The one pass over the values before the gathering: how many keys fall in
/// each bucket of their top 16 bits, and the zeros' signs in input order
/// (the stable order places -0.0 and 0.0 as they came, which a selection
/// does not keep).
struct BucketCounts {
    std::vector<std::size_t> count = std::vector<std::size_t>(buckets);
    std::vector<bool> zero_signs;
    std::size_t negatives = 0;
};

BucketCounts count_buckets(std::span<const double> v) {
    BucketCounts c;
    for (double x : v) {
        ++c.count[order_key(x) >> shift];
        if (x == 0.0) c.zero_signs.push_back(std::signbit(x));
    }
    // Negative values, and only they, have keys below 2^63.
    for (std::size_t b = 0; b < buckets / 2; ++b) c.negatives += c.count[b];
    return c;
}

}  // namespace

/// The values at the given ascending ranks of `v`'s ascending order, by a
/// radix select over the bucket counts of `v`: one pass gathers the few
/// buckets that hold a wanted rank, and only those are ordered.
std::vector<double> values_at_ranks(std::span<const double> v, const std::vector<std::size_t>& count,
                                    const std::vector<std::size_t>& ranks) {
    // Bucket of each rank, and the rank's offset inside it.
    std::vector<std::size_t> bucket_of(ranks.size()), offset(ranks.size());
    std::vector<std::uint8_t> slot(buckets, 0xFF);
    std::vector<std::size_t> chosen;
    std::size_t below = 0, k = 0;
    for (std::size_t b = 0; b < buckets && k < ranks.size(); ++b) {
        while (k < ranks.size() && ranks[k] < below + count[b]) {
            if (slot[b] == 0xFF) {
                slot[b] = static_cast<std::uint8_t>(chosen.size());
                chosen.push_back(b);
            }
            bucket_of[k] = slot[b];
            offset[k] = ranks[k] - below;
            ++k;
        }
        below += count[b];
    }
    std::vector<std::vector<double>> members(chosen.size());
    for (std::size_t c = 0; c < chosen.size(); ++c) members[c].reserve(count[chosen[c]]);
    for (double x : v) {
        const std::uint8_t s = slot[order_key(x) >> shift];
        if (s != 0xFF) members[s].push_back(x);
    }
    std::vector<double> out(ranks.size());
    for (std::size_t c = 0; c < chosen.size(); ++c) {
        auto& m = members[c];
        auto first = m.begin();
        for (std::size_t r = 0; r < ranks.size(); ++r) {
            if (bucket_of[r] != c) continue;
            auto nth = m.begin() + static_cast<std::ptrdiff_t>(offset[r]);
            std::nth_element(first, nth, m.end());
            out[r] = *nth;
            first = nth + 1;
        }
    }
    return out;
}

PercentileQuad percentile_quad(std::span<const double> v) {
    const std::size_t n = v.size();
    if (n == 0) return {};
    const double m = static_cast<double>(n) - 1.0;
    std::array<double, 3> positions{0.5 * m, 0.95 * m, 0.99 * m};
    std::array<std::size_t, 3> lower{};
    std::vector<std::size_t> wanted{n - 1};
    for (std::size_t k = 0; k < 3; ++k) {
        const double fl = std::floor(positions[k]);
        lower[k] = fl > 0.0 ? static_cast<std::size_t>(fl) : 0;
        wanted.push_back(lower[k]);
        if (lower[k] + 1 < n) wanted.push_back(lower[k] + 1);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    const BucketCounts counts = count_buckets(v);
    const std::vector<double> ranked = values_at_ranks(v, counts.count, wanted);
    auto at = [&](std::size_t r) {
        double x = ranked[static_cast<std::size_t>(
            std::lower_bound(wanted.begin(), wanted.end(), r) - wanted.begin())];
        if (x == 0.0) x = counts.zero_signs[r - counts.negatives] ? -0.0 : 0.0;
        return x;
    };
    PercentileQuad out;
    double* fields[3] = {&out.p50, &out.p95, &out.p99};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t i = lower[k];
        *fields[k] = i + 1 >= n ? at(n - 1)
                                : interpolate(at(i), at(i + 1), positions[k] - std::floor(positions[k]));
    }
    out.max = at(n - 1);
    return out;
}

void check_target_period(double target_period_ns) {
    if (!(target_period_ns > 0.0) || !validation::is_finite_bits(target_period_ns))
        fail("target_period_ns must be finite and positive, got {}", target_period_ns);
}

TrackerSummary tracker_summary(std::span<const std::int64_t> start,
                               std::span<const std::int64_t> end,
                               std::span<const std::int64_t> deadline, double target_period_ns) {
    const std::size_t n = start.size();
    if (n == 0) fail("no cycles to summarise");
    if (end.size() != n || deadline.size() != n)
        fail("start_ns, end_ns, deadline_ns must have equal length");
    auto jitter = result_buffer<double>(n);
    for (std::size_t i = 1; i < n; ++i) {
        // Two's-complement difference: wraps instead of overflowing.
        const auto diff = static_cast<std::int64_t>(static_cast<std::uint64_t>(start[i]) -
                                                    static_cast<std::uint64_t>(start[i - 1]));
        jitter[i] = std::fabs(static_cast<double>(diff) - target_period_ns);
    }
    TrackerSummary s;
    for (std::size_t i = 0; i < n; ++i) {
        if (end[i] < start[i]) fail("every end_ns must be >= its start_ns");
        if (deadline[i] < start[i]) fail("every deadline_ns must be >= its start_ns");
        if (end[i] > deadline[i]) ++s.deadline_misses;
    }
    s.jitter = percentile_quad(jitter);
    s.count = static_cast<std::int64_t>(n);
    return s;
}

}  // namespace oqe::realtime

// Timing statistics of a periodic control loop: percentiles of per-cycle
// jitter and deadline misses, at nanosecond resolution.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace oqe::realtime {

/// (p50, p95, p99, max) of a sorted sequence.
struct PercentileQuad {
    double p50 = 0.0, p95 = 0.0, p99 = 0.0, max = 0.0;
};

/// The linear-interpolation percentiles 50, 95, 99 and the maximum of the
/// stable ascending order of finite values; four zeros for none. With
/// h = q·(n - 1), i = floor(h), f = h - i: hi - (1 - f)·(hi - lo) when
/// f >= 0.5, else lo + f·(hi - lo). Only the ranks these read are placed
/// (selection, not a full sort); a zero at such a rank takes the sign that
/// the stable order puts there. The values are read in two passes (counting,
/// gathering) that must agree, so they must not change during the call: a
/// caller's array is handed over as a private copy.
PercentileQuad percentile_quad(std::span<const double> values);

struct TrackerSummary {
    PercentileQuad jitter;
    std::int64_t deadline_misses = 0;
    std::int64_t count = 0;
};

/// Refuses target_period_ns not finite and > 0:
/// "target_period_ns must be finite and positive, got {}".
void check_target_period(double target_period_ns);

/// Jitter of cycle i > 0 is |float64(start[i] - start[i-1]) - period| (the
/// difference wraps in 64 bits), 0 for cycle 0; a miss is end > deadline.
/// Refuses, in this order: no cycles, unequal lengths, then per cycle an
/// end and then a deadline before its start.
TrackerSummary tracker_summary(std::span<const std::int64_t> start,
                               std::span<const std::int64_t> end,
                               std::span<const std::int64_t> deadline, double target_period_ns);

}  // namespace oqe::realtime

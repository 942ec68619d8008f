// Python bindings of the timing statistics (realtime.hpp).
#include <cstdint>
#include <tuple>

#include "domain/realtime.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"

namespace oqe::realtime {

namespace {

// The finite check runs on the private copy, which is also what percentile_quad reads, so a NaN or
// infinite jitter is refused with the parameter named, and a value changed in the caller's array
// afterwards never reaches the selection.
std::tuple<double, double, double, double> py_sub_us_jitter_percentiles(const ArrayF64& jitters) {
    // The selection's passes (bucket counts and zero signs, then gathering)
    // must see the same values, so they read one private copy.
    const auto v = validation::read_once(jitters, "jitters");
    validation::validate_finite(v.span(), "jitters");
    auto q = percentile_quad(v);
    return {q.p50, q.p95, q.p99, q.max};
}

std::tuple<double, double, double, double, std::int64_t, std::int64_t> py_sub_us_tracker_summary(
    const ArrayI64& start_ns, const ArrayI64& end_ns, const ArrayI64& deadline_ns,
    double target_period_ns) {
    // The period is checked before any array, so a bad period is reported even when an array is
    // also malformed; tracker_summary then refuses empty or unequal-length inputs and ends or
    // deadlines before their starts.
    check_target_period(target_period_ns);
    // The three timestamp arrays are read in place, not copied, and checked in argument order, so
    // when several are non-contiguous the error names start_ns first.
    auto start = validation::validate_contiguous_slice(start_ns, "start_ns");
    auto end = validation::validate_contiguous_slice(end_ns, "end_ns");
    auto deadline = validation::validate_contiguous_slice(deadline_ns, "deadline_ns");
    auto s = tracker_summary(start, end, deadline, target_period_ns);
    // The nested jitter quad is flattened so that Python receives one six-element tuple.
    return {s.jitter.p50, s.jitter.p95, s.jitter.p99, s.jitter.max, s.deadline_misses, s.count};
}

}  // namespace

OQE_FUNCTION(sub_us_jitter_percentiles, "(jitters)", py_sub_us_jitter_percentiles,
             "Return `(p50, p95, p99, max)` of a jitter array in nanoseconds.");

OQE_FUNCTION(sub_us_tracker_summary, "(start_ns, end_ns, deadline_ns, target_period_ns)",
             py_sub_us_tracker_summary,
             "Return `(p50, p95, p99, max, deadline_misses, count)` from cycle timestamps.\n"
             "\n"
             "Jitter of cycle `i > 0` is `|(start[i] - start[i-1]) - target_period_ns|`;\n"
             "cycle `0` has zero jitter. A cycle misses its deadline when\n"
             "`end_ns > deadline_ns`.");

}  // namespace oqe::realtime

// The process-wide thread pool and its order-preserving parallel map.
//
// The pool is created on first use and lives until the process ends. It runs
// a map on N threads: N - 1 background workers plus the calling thread,
// which claims pieces of its own map while it waits. N is the number of CPUs
// available to the process (the affinity mask, reduced by a cgroup v2 or v1
// CPU quota, at least 1). The environment can override it:
//
//   ORVANE_QUANTUM_ENGINE_NUM_THREADS   N, a whole number from 1 to 1024
//   ORVANE_QUANTUM_ENGINE_STACK_SIZE    minimum worker stack in bytes
//                                       (default 2 MiB)
//
// A malformed value is ignored, with one warning on standard error. Both are
// read when the pool is created.
//
// Usage:
//
//     // one result per index, in index order
//     std::vector<double> v = oqe::thread_pool::parallel_map(
//         n, [&](std::size_t i) { return sum_of_row(i); });
//
//     // cheap items: pieces of at least 4096 items, and no pool at all
//     // for maps of up to 4096 items
//     auto bits = oqe::thread_pool::parallel_map(n, parity_of, 4096);
//
//     // keep only the items that yield a value, in index order
//     std::vector<Pair> kept = oqe::thread_pool::parallel_filter_map(
//         n, [&](std::size_t i) -> std::optional<Pair> { ... });
//
// Contract for the per-item function f(i):
// - it reads only data that nobody writes while the map runs, and touches no
//   Python object (the caller keeps the interpreter lock while it waits);
// - each item is one sequential computation, so the results never depend on
//   the number of threads or on how the range is split;
// - it keeps no state of its own between calls (a trivially copyable f is
//   copied once per piece, so that its captures stay in registers);
// - the result type is default-constructible and not bool (std::vector<bool>
//   packs bits, so concurrent writes would race: use std::uint8_t).
//
// A C++ exception thrown by an item is carried back and rethrown on the
// calling thread. When several items fail, the one with the lowest index is
// rethrown, whatever the thread count. After a failure no new pieces start.
//
// Calls from several threads at once are safe; a map started from inside a
// pool worker runs sequentially on that worker. After fork() the child
// starts a fresh pool on first use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace oqe::thread_pool {

/// The number of threads a map runs on (at least 1); creates the pool.
std::size_t thread_count();

namespace detail {

/// Runs body(ctx, begin, end) over disjoint pieces of at least `grain` items
/// (except the last) covering [0, n), on the pool, and returns when all
/// pieces are done; rethrows the failure of the lowest-indexed failing piece.
using PieceBody = void (*)(void* ctx, std::size_t begin, std::size_t end);
void run_pieces(std::size_t n, std::size_t grain, void* ctx, PieceBody body);

/// CPUs granted by the cgroup CPU quotas (v2 cpu.max, v1 cpu.cfs_quota_us
/// over cpu.cfs_period_us, rounded down, at least 1; the smallest on the
/// way from the process's cgroup up to the hierarchy's mount), given the
/// texts of /proc/self/cgroup and /proc/self/mountinfo; read_line(path)
/// returns a file's first line, empty when it cannot be read. Nothing when
/// no quota applies. Separate from the pool so that it can be tested.
using LineReader = std::string (*)(const std::string& path);
std::optional<std::size_t> cgroup_cpu_limit(std::string_view proc_cgroup,
                                            std::string_view mountinfo, LineReader read_line);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

}  // namespace detail

/// Calls f(begin, end) over disjoint pieces covering [0, n) on the pool, for
/// loops that write each item's result in place. Items must not depend on
/// one another, so the results never depend on how [0, n) is split.
template <class F>
void parallel_for_pieces(std::size_t n, F&& f, std::size_t grain = 1) {
    detail::run_pieces(n, grain, &f, [](void* p, std::size_t begin, std::size_t end) {
        (*static_cast<std::remove_reference_t<F>*>(p))(begin, end);
    });
}

/// Calls f(i) once for every i in [0, n) on the pool and returns the results
/// in index order. `grain` is the smallest piece worth handing to another
/// thread; it changes only the speed, never the results.
template <class F>
auto parallel_map(std::size_t n, F&& f, std::size_t grain = 1) {
    using R = std::remove_cvref_t<std::invoke_result_t<F&, std::size_t>>;
    static_assert(!std::is_same_v<R, bool>, "return std::uint8_t: std::vector<bool> packs bits");
    static_assert(std::is_default_constructible_v<R>);
    std::vector<R> out(n);
    struct Ctx {
        std::remove_reference_t<F>* f;
        R* out;
    } ctx{&f, out.data()};
    detail::run_pieces(n, grain, &ctx, [](void* p, std::size_t begin, std::size_t end) {
        auto& c = *static_cast<Ctx*>(p);
        R* out = c.out;
        if constexpr (std::is_trivially_copyable_v<std::remove_reference_t<F>>) {
            // A private copy of a small functor cannot be reached through
            // `out`, so its captures stay in registers and the loop can
            // vectorise even when R is a byte type.
            auto fn = *c.f;
            for (std::size_t i = begin; i < end; ++i) out[i] = fn(i);
        } else {
            for (std::size_t i = begin; i < end; ++i) out[i] = (*c.f)(i);
        }
    });
    return out;
}

/// Calls f(i) -> std::optional<R> for every i in [0, n) on the pool and
/// returns the values of the items that yielded one, in index order.
template <class F>
auto parallel_filter_map(std::size_t n, F&& f, std::size_t grain = 1) {
    using O = std::remove_cvref_t<std::invoke_result_t<F&, std::size_t>>;
    static_assert(detail::is_optional<O>::value, "the per-item function returns std::optional");
    using R = typename O::value_type;
    std::vector<O> all = parallel_map(n, std::forward<F>(f), grain);
    std::size_t kept = 0;
    for (const O& o : all) kept += o.has_value() ? 1 : 0;
    std::vector<R> out;
    out.reserve(kept);
    for (O& o : all)
        if (o) out.push_back(std::move(*o));
    return out;
}

}  // namespace oqe::thread_pool

// Parallelism as a policy passed to kernels: the same body runs on the
// calling thread or on the process-wide pool's order-preserving map, and the
// results are bit-identical either way (each item is one sequential
// computation; see core/thread_pool.hpp for the per-item contract).
//
//     template <class Policy>
//     std::vector<double> row_sums(Policy policy, Rows m) {
//         return policy.map(m.count, [&](std::size_t i) { return sum(m.row(i)); });
//     }
//     row_sums(oqe::parallel::on_pool, m);     // production
//     row_sums(oqe::parallel::sequential, m);  // the reference it must equal
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/thread_pool.hpp"

namespace oqe::parallel {

/// Every item on the calling thread, in index order.
struct Sequential {
    template <class F>
    auto map(std::size_t n, F&& f, std::size_t = 1) const {
        using R = std::remove_cvref_t<std::invoke_result_t<F&, std::size_t>>;
        std::vector<R> out(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = f(i);
        return out;
    }
    template <class F>
    void for_pieces(std::size_t n, F&& f, std::size_t = 1) const {
        if (n > 0) f(std::size_t{0}, n);
    }
};

/// Items on the process-wide pool; `grain` changes only the speed.
struct OnPool {
    template <class F>
    auto map(std::size_t n, F&& f, std::size_t grain = 1) const {
        return thread_pool::parallel_map(n, std::forward<F>(f), grain);
    }
    template <class F>
    void for_pieces(std::size_t n, F&& f, std::size_t grain = 1) const {
        thread_pool::parallel_for_pieces(n, std::forward<F>(f), grain);
    }
};

inline constexpr Sequential sequential{};
inline constexpr OnPool on_pool{};

}  // namespace oqe::parallel

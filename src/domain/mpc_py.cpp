// Python binding of the exhaustive binary MPC (mpc.hpp).
#include <cstdint>
#include <tuple>

#include "core/huge_pages.hpp"
#include "core/parallel.hpp"
#include "core/validation.hpp"
#include "domain/mpc.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"

namespace oqe::mpc {

namespace {

std::tuple<NdArray<std::int64_t>, double, RawBuffer<double>, std::uint64_t> py_brute_mpc(
    const ArrayF64& b_flat, const ArrayF64& target, std::uint64_t dim, std::uint64_t horizon) {
    // The problem size is refused before any array is read, so an oversized horizon fails without
    // touching b_flat or target.
    check_problem(dim, horizon);
    auto b = validation::validate_contiguous_slice(b_flat, "b_flat");
    auto t = validation::validate_contiguous_slice(target, "target");
    check_lengths(b.size(), t.size(), dim);
    validation::validate_finite(b, "b_flat");
    validation::validate_finite(t, "target");

    // check_problem has limited horizon to 1..25, so the narrowing cast is exact and the shift
    // below stays in range.
    const auto h = static_cast<unsigned>(horizon);
    const double beta = euclidean_norm(b);
    // For example, target (3, 4) with H = 5 gives u = 5 / 5 = 1.
    const double u = euclidean_norm(t) / static_cast<double>(h);
    const std::uint64_t count = std::uint64_t{1} << h;
    // The costs go straight into the result's own buffer: at H = 25 it is
    // 256 MiB, and nothing else of that size is made.
    auto costs = RawBuffer<double>::uninitialised(count);
    // The buffer is left uninitialised because brute_mpc_costs writes every one of its count
    // entries.
    advise_huge_pages(costs.data(), count * sizeof(double));
    const std::uint64_t best = brute_mpc_costs(parallel::on_pool, beta, u, h, costs.span());
    std::vector<std::int64_t> actions(h);
    // Action k is bit k of the winning index; best = 5 with h = 3 gives [1, 0, 1].
    for (unsigned k = 0; k < h; ++k) actions[k] = static_cast<std::int64_t>((best >> k) & 1u);
    // best is always an index below count, so it can be read directly from the filled buffer.
    const double best_cost = costs.data()[best];
    return {array1<std::int64_t>(std::move(actions)), best_cost, std::move(costs), count};
}

}  // namespace

OQE_FUNCTION(brute_mpc, "(b_flat, target, dim, horizon)", py_brute_mpc,
             "Brute-force optimal binary MPC: enumerate all 2^horizon action sequences.\n"
             "Parallelised with the thread pool for horizon > 10.\n"
             "\n"
             "Returns (optimal_actions, optimal_cost, all_costs, n_evaluated).");

}  // namespace oqe::mpc

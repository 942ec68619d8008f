// The K_nm coupling-matrix builder (contract in the header).
#include "kuramoto/knm.hpp"

#include <cmath>
#include <cstddef>

#include "core/errors.hpp"
#include "core/sizes.hpp"

namespace oqe::knm {

namespace {

struct PairValue {
    std::size_t i, j;
    double value;
    std::uint64_t min_n;  // applied when n >= min_n
};

constexpr PairValue anchors[] = {
    {0, 1, 0.302, 2}, {1, 2, 0.201, 3}, {2, 3, 0.252, 4}, {3, 4, 0.154, 5}};

// The long-range floor first, then the near one.
constexpr PairValue floors[] = {{0, 15, 0.05, 16}, {4, 6, 0.15, 7}};

}  // namespace

std::vector<double> build_knm(std::uint64_t n64, double k_base, double alpha) {
    // The size has no check of its own before this: a count past the signed
    // 64-bit range (elements or bytes) is a failure of the caller's bounds.
    std::size_t n = n64, count, bytes;
    if (!checked_mul(n, n, count) || count > static_cast<std::size_t>(INT64_MAX) ||
        !checked_mul(count, sizeof(double), bytes) ||
        bytes > static_cast<std::size_t>(PTRDIFF_MAX))
        panic("build_knm: the n × n matrix size overflows");
    std::vector<double> k = result_buffer<double>(n, n);
    // exp(|i − j| · (−alpha)) depends on the distance alone, and
    // |double(i) − double(j)| is double(|i − j|) exactly: one exponential
    // per distance gives every entry's bits.
    std::vector<double> decay(n);
    const double neg_alpha = -alpha;
    for (std::size_t d = 0; d < n; ++d)
        decay[d] = std::exp(static_cast<double>(d) * neg_alpha) * k_base;
    for (std::size_t i = 0; i < n; ++i) {
        double* row = k.data() + i * n;
        for (std::size_t j = 0; j < i; ++j) row[j] = decay[i - j];
        for (std::size_t j = i; j < n; ++j) row[j] = decay[j - i];
    }
    for (const PairValue& a : anchors) {
        if (n64 < a.min_n) break;
        k[a.i * n + a.j] = a.value;
        k[a.j * n + a.i] = a.value;
    }
    for (const PairValue& f : floors) {
        if (n64 < f.min_n) continue;
        for (std::size_t at : {f.i * n + f.j, f.j * n + f.i})
            if (k[at] < f.value) k[at] = f.value;
    }
    return k;
}

}  // namespace oqe::knm

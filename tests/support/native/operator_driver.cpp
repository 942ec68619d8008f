// Runs the complex-matrix helpers and the operator kernels without Python:
// the driver links the Python-free kernel sources alone.
//   helpers   one line per helper case: "NAME VALUES..." (doubles as %a)
//   policies  "threads N", then for the OTOC and the Lie-algebra closure
//             "NAME identical|DIFFERENT ITEMS" comparing parallel::sequential
//             with parallel::on_pool
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/parallel.hpp"
#include "core/thread_pool.hpp"
#include "quantum/complex_utils.hpp"
#include "quantum/dla_closure.hpp"
#include "quantum/otoc.hpp"

namespace {

namespace cu = oqe::complex_utils;
using cu::cplx;

// Prints "NAME ROWS COLS" and then each entry's real and imaginary parts as %a hex floats, in the
// order of m.data, so the reader gets exact bits, including the sign of zero.
void print_matrix(const char* name, const cu::CMatrix& m) {
    std::printf("%s %zu %zu", name, m.rows, m.cols);
    for (const cplx& x : m.data) std::printf(" %a %a", x.real(), x.imag());
    std::printf("\n");
}

// Runs f and prints "NAME returned" if it completes or "NAME panic" if it throws oqe::Panic; any
// other exception leaves this function uncaught.
template <class F>
void expect_panic(const char* name, F&& f) {
    try {
        f();
        std::printf("%s returned\n", name);
    } catch (const oqe::Panic&) {
        std::printf("%s panic\n", name);
    }
}

void helpers() {
    const std::vector<double> re{1, 2, 3, 4}, im{5, 6, 7, 8};
    print_matrix("cmat_from_flat", cu::cmat_from_flat(re, im, 2));
    print_matrix("cmat_from_flat_empty", cu::cmat_from_flat({}, {}, 0));
    // The imaginary part is cut to three entries against four real ones, so the lengths disagree.
    expect_panic("cmat_from_flat_short_im", [&] { cu::cmat_from_flat(re, std::span(im).first(3), 2); });
    // Asks for dimension 2^32, whose square is 2^64, one past the largest 64-bit size_t, with only
    // four entries supplied.
    expect_panic("cmat_from_flat_overflow", [&] { cu::cmat_from_flat(re, im, std::size_t{1} << 32); });

    // Mixes -0.0 and 0.0 so the hex output shows whether zero signs survive; re is cut to three
    // entries here while im4 keeps four.
    const std::vector<double> im4{-1, -0.0, 0.0, 9};
    auto v = cu::cvec_from_parts(std::span(re).first(3), im4);
    std::printf("cvec_from_parts %zu", v.size());
    for (const cplx& x : v) std::printf(" %a %a", x.real(), x.imag());
    std::printf("\n");
    expect_panic("cvec_from_parts_short_im", [&] { cu::cvec_from_parts(re, std::span(im).first(3)); });

    // The signed zeros in the imaginary parts make any sign flip from conjugation visible in the
    // %a output.
    cu::CMatrix a{2, 3, {{1, 0.0}, {2, -0.0}, {3, 1}, {4, -2}, {5, 0.0}, {6, 0.5}}};
    print_matrix("conj_transpose", cu::conj_transpose(a));

    cu::CMatrix eye{2, 2, {{1, 0}, {0, 0}, {0, 0}, {1, 0}}};
    cu::CMatrix zero{2, 2, std::vector<cplx>(4)};
    cu::CMatrix x{1, 1, {{0.1, 0.7}}}, y{1, 1, {{0.3, -0.9}}};
    cu::CMatrix none{0, 0, {}};
    // The fourth value is the expected 1x1 result, worked by hand as 0.7·(-0.9) + 0.1·0.3 ≈ -0.6,
    // for the reader to compare bit for bit with hs_inner_real(x, y).
    std::printf("hs_inner_real %a %a %a %a %a\n", cu::hs_inner_real(eye, eye),
                cu::hs_inner_real(zero, zero), cu::hs_inner_real(x, y),
                0.7 * -0.9 + 0.1 * 0.3, cu::hs_inner_real(none, none));
}

/// c = a·b by the textbook triple loop: a product function for kernels run
/// without NumPy.
void naive_product(const cplx* a, const cplx* b, cplx* c, std::size_t m, std::size_t k,
                   std::size_t n) {
    // Row-major layout: a is m×k, b is k×n and c is m×n; every c entry is assigned, so c need not
    // be cleared first.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            cplx s = 0.0;
            for (std::size_t h = 0; h < k; ++h) s += a[i * k + h] * b[h * n + j];
            c[i * n + j] = s;
        }
}

/// Irregular inputs in [-0.5, 0.5), zero with probability `sparsity`.
std::vector<double> draws(std::mt19937_64& gen, std::size_t n, double sparsity = 0.0) {
    // Keeps the top 53 bits of a 64-bit draw and scales them by 2^-53 into [0, 1), then shifts the
    // result to [-0.5, 0.5).
    auto unit = [&] { return static_cast<double>(gen() >> 11) * 0x1.0p-53 - 0.5; };
    std::vector<double> v(n);
    // The condition always takes one draw; a kept entry takes a second for its value, so sparsity
    // changes how much of the stream later arrays see.
    for (auto& x : v) x = unit() + 0.5 < sparsity ? 0.0 : unit();
    return v;
}

void policies() {
    namespace par = oqe::parallel;
    std::printf("threads %zu\n", oqe::thread_pool::thread_count());
    // A fixed seed plus the fixed order of the draws calls below gives every run the same inputs.
    std::mt19937_64 mix{99};

    const std::size_t dim = 9, n_times = 4001;
    auto e = draws(mix, dim), ur = draws(mix, dim * dim), ui = draws(mix, dim * dim),
         wr = draws(mix, dim * dim), wi = draws(mix, dim * dim), vr = draws(mix, dim * dim),
         vi = draws(mix, dim * dim), pr = draws(mix, dim), pi = draws(mix, dim),
         times = draws(mix, n_times);
    // Widens the times from [-0.5, 0.5) to [-20, 20).
    for (auto& t : times) t *= 40.0;
    const oqe::otoc::Inputs in{e, ur, ui, wr, wi, vr, vi, pr, pi, dim};
    auto seq = oqe::otoc::otoc_from_eigendecomp(par::sequential, &naive_product, in, times);
    auto pool = oqe::otoc::otoc_from_eigendecomp(par::on_pool, &naive_product, in, times);
    // memcmp demands identical bits, so results that differ only in rounding or in the sign of
    // zero count as DIFFERENT.
    const bool same = seq.size() == pool.size() &&
                      std::memcmp(seq.data(), pool.data(), seq.size() * sizeof(double)) == 0;
    std::printf("otoc_from_eigendecomp %s %zu\n", same ? "identical" : "DIFFERENT", n_times);

    // Sparse random generators whose algebra needs several chunks of pairs.
    const std::size_t d = 7, n_gen = 3;
    // With sparsity 0.75, about three in four generator entries are zero.
    auto gens = draws(mix, n_gen * d * d, 0.75);
    auto a = oqe::dla::dla_dimension_inner(par::sequential, gens, d, n_gen, 50, 1000000, 1e-9);
    auto b = oqe::dla::dla_dimension_inner(par::on_pool, gens, d, n_gen, 50, 1000000, 1e-9);
    std::printf("dla_dimension %s %llu\n", a == b ? "identical" : "DIFFERENT",
                static_cast<unsigned long long>(a));
}

}  // namespace

int main(int argc, char** argv) {
    // A missing argument yields an empty mode, which, like any unknown mode, exits with status 2.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "helpers") helpers();
    else if (mode == "policies") policies();
    else return 2;
    return 0;
}

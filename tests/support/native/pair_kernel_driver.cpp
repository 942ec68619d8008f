// Runs the Kuramoto pair tables without Python against one direct C-library
// call per ordered pair. For each size on the command line, on states of
// mixed signs and magnitudes (some with ±inf and NaN phases), prints one
// line "NAME N identical|DIFFERENT" for each of pair_sines, pair_cosines,
// pair_sines_cosines and pair_sines_row_dot.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kuramoto/pair_kernel.hpp"

namespace {

namespace pk = oqe::pair_kernel;

/// Irregular inputs in [−0.5, 0.5): a fixed standard-library stream.
struct Mix {
    std::mt19937_64 engine{2026};
    double unit() { return static_cast<double>(engine() >> 11) * 0x1.0p-53 - 0.5; }
};

/// Equal bits, or NaN on both sides (a NaN's payload is not a result).
bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::memcmp(&a[i], &b[i], 8) != 0)
            return false;
    return true;
}

void report(const char* name, std::size_t n, bool ok) {
    std::printf("%s %zu %s\n", name, n, ok ? "identical" : "DIFFERENT");
}

void check(std::size_t n, Mix& mix) {
    bool sines_ok = true, cosines_ok = true, both_ok = true, dot_ok = true;
    for (int state = 0; state < 4; ++state) {
        std::vector<double> theta(n), k(n * n);
        for (auto& t : theta) t = mix.unit() * std::pow(10.0, 22.0 * (mix.unit() + 0.5));
        for (auto& w : k) w = mix.unit();
        if (state == 3 && n >= 3) {
            theta[0] = std::numeric_limits<double>::infinity();
            theta[n / 2] = -std::numeric_limits<double>::infinity();
            theta[n - 1] = std::numeric_limits<double>::quiet_NaN();
        }
        std::vector<double> s_ref(n * n), c_ref(n * n), f_ref(n);
        for (std::size_t i = 0; i < n; ++i) {
            double acc = 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                s_ref[i * n + j] = std::sin(theta[j] - theta[i]);
                c_ref[i * n + j] = std::cos(theta[j] - theta[i]);
                acc += s_ref[i * n + j] * k[i * n + j];
            }
            f_ref[i] = acc;
        }
        std::vector<double> s = pk::pair_table(n), c = pk::pair_table(n), f(n);
        pk::pair_sines(theta, n, s);
        sines_ok = sines_ok && same(s, s_ref);
        pk::pair_cosines(theta, n, c);
        cosines_ok = cosines_ok && same(c, c_ref);
        std::vector<double> s2 = pk::pair_table(n), c2 = pk::pair_table(n);
        pk::pair_sines_cosines(theta, n, s2, c2);
        both_ok = both_ok && same(s2, s_ref) && same(c2, c_ref);
        std::vector<double> s3 = pk::pair_table(n);
        pk::pair_sines_row_dot(theta, n, k, s3, f);
        dot_ok = dot_ok && same(s3, s_ref) && same(f, f_ref);
    }
    report("pair_sines", n, sines_ok);
    report("pair_cosines", n, cosines_ok);
    report("pair_sines_cosines", n, both_ok);
    report("pair_sines_row_dot", n, dot_ok);
}

}  // namespace

int main(int argc, char** argv) {
    Mix mix;
    for (int a = 1; a < argc; ++a) check(std::strtoull(argv[a], nullptr, 10), mix);
    return 0;
}

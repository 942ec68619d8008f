// Baselines for bench_pauli.py and bench_sectors.py, built at run time with
// the module's floating-point flags: the one-sum-at-a-time loops the
// statevector kernels used before their sums were interleaved, and the
// single-chain floor (a bare loop adding `count` doubles to one accumulator).
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

void xy_one_qubit(const double* re, const double* im, std::size_t dim, unsigned q, double* sx,
                  double* sy) {
    const std::size_t bit = std::size_t{1} << q;
    double x = 0.0, y = 0.0;
    for (std::size_t base = 0; base < dim; base += bit << 1)
        for (std::size_t k = base; k < base + bit; ++k) {
            const std::size_t p = k + bit;
            double tx = im[k] * im[p] + re[k] * re[p];
            double ty = re[k] * im[p] - re[p] * im[k];
            x = x + (tx + tx);
            y = y + (ty + ty);
        }
    *sx = x;
    *sy = y;
}

}  // namespace

extern "C" {

void baseline_all_xy(const double* re, const double* im, unsigned n, double* ex, double* ey) {
    for (unsigned q = 0; q < n; ++q) xy_one_qubit(re, im, std::size_t{1} << n, q, ex + q, ey + q);
}

double baseline_order_param(const double* re, const double* im, unsigned n) {
    double sx = 0.0, sy = 0.0;
    for (unsigned q = 0; q < n; ++q) {
        double x, y;
        xy_one_qubit(re, im, std::size_t{1} << n, q, &x, &y);
        sy = sy + y;
        sx = sx + x;
    }
    const double mx = sx / n, my = sy / n;
    return std::sqrt(my * my + mx * mx);
}

double baseline_expectation(const double* re, const double* im, unsigned n, unsigned q,
                            unsigned pauli) {
    const std::size_t bit = std::size_t{1} << q, dim = std::size_t{1} << n;
    double acc = 0.0;
    if (pauli == 2) {
        for (std::size_t k = 0; k < dim; ++k) {
            double w = im[k] * im[k] + re[k] * re[k];
            acc = (k & bit) == 0 ? acc + w : acc - w;
        }
        return acc;
    }
    for (std::size_t base = 0; base < dim; base += bit << 1)
        for (std::size_t k = base; k < base + bit; ++k) {
            const std::size_t p = k + bit;
            double t = pauli == 0 ? re[k] * re[p] + im[k] * im[p] : re[k] * im[p] - im[k] * re[p];
            acc = acc + (t + t);
        }
    return acc;
}

double baseline_order_param_from_statevector(const double* re, const double* im, unsigned n) {
    const std::size_t dim = std::size_t{1} << n;
    double sx = 0.0, sy = 0.0;
    for (unsigned q = 0; q < n; ++q) {
        const std::size_t bit = std::size_t{1} << q;
        double px = 0.0, py = 0.0;
        for (std::size_t k = 0; k < dim; ++k) {
            const std::size_t p = k ^ bit;
            px = px + (im[k] * im[p] + re[k] * re[p]);
            if ((k & bit) == 0) {
                double ty = re[k] * im[p] - re[p] * im[k];
                py = py + (ty + ty);
            }
        }
        sy = sy + py;
        sx = sx + px;
    }
    const double mx = sx / n, my = sy / n;
    return std::sqrt(my * my + mx * mx);
}

// One popcount per label, as magnetisation_labels made them before.
__attribute__((target_clones("popcnt", "default")))
void baseline_magnetisation_labels(unsigned n, std::int32_t* out) {
    const auto top = static_cast<std::int32_t>(n);
    for (std::size_t k = 0; k < (std::size_t{1} << n); ++k)
        out[k] = top - 2 * static_cast<std::int32_t>(std::popcount(k));
}

double single_chain_floor(const double* v, std::size_t count) {
    double s = 0.0;
    for (std::size_t i = 0; i < count; ++i) s = s + v[i];
    return s;
}

// Reads the same bytes as one Pauli sum (both parts of the state) with eight
// independent lanes: what the memory alone costs.
double read_floor(const double* re, const double* im, std::size_t count) {
    double s[8] = {};
    for (std::size_t i = 0; i + 8 <= count; i += 8)
        for (std::size_t l = 0; l < 8; ++l) s[l] = s[l] + re[i + l] + im[i + l];
    return s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
}

}

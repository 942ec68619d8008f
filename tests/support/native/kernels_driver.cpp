// Runs the quantum, gradient, mitigation and domain kernels without Python: the
// driver links the Python-free kernel sources alone.
//   policies        for every kernel that takes a parallel policy, whether
//                   parallel::sequential and parallel::on_pool give the same
//                   bits: one line "NAME identical|DIFFERENT ITEMS GRAIN"
//                   each, after a line "threads N"
//   sparse_snapshot builds the sparse XY Hamiltonian from couplings read
//                   once, after rewriting K, and with buffers one entry
//                   short: "snapshot equal|DIFFERENT" and
//                   "short refused|WRITTEN"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/parallel.hpp"
#include "core/thread_pool.hpp"
#include "domain/community.hpp"
#include "domain/mpc.hpp"
#include "domain/pulse_shaping.hpp"
#include "gradients/symmetry_decay.hpp"
#include "mitigation/pec.hpp"
#include "quantum/hamiltonian.hpp"
#include "quantum/sectors.hpp"

namespace {

namespace par = oqe::parallel;

/// A fixed pseudo-random stream (splitmix64): the inputs need only be
/// irregular, not seeded like the module's sampling.
struct Mix {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53 - 0.5; }
};

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void report(const char* name, bool identical, std::size_t items, std::size_t grain) {
    std::printf("%s %s %zu %zu\n", name, identical ? "identical" : "DIFFERENT", items, grain);
}

void policies() {
    std::printf("threads %zu\n", oqe::thread_pool::thread_count());
    Mix mix{12345};

    // Items of 2^16 per piece: 2^20 + 5 items make 17 pieces.
    std::vector<std::uint64_t> bits(std::size_t{1} << 20 | 5);
    for (auto& b : bits) b = mix.next();
    for (unsigned parity = 0; parity < 2; ++parity)
        report(parity ? "parity_filter_mask_odd" : "parity_filter_mask_even",
               same_bits(oqe::sectors::parity_filter_mask(par::sequential, bits, parity),
                         oqe::sectors::parity_filter_mask(par::on_pool, bits, parity)),
               bits.size(), 1 << 16);

    // 12 qubits: 66 pairs in pieces of 2^16 >> 12 = 16.
    const unsigned n_osc = 12;
    std::vector<double> re(std::size_t{1} << n_osc), im(re.size());
    for (std::size_t k = 0; k < re.size(); ++k) {
        re[k] = mix.unit();
        im[k] = mix.unit();
    }
    report("correlation_matrix_xy",
           same_bits(oqe::sectors::correlation_matrix_xy(par::sequential, re, im, n_osc),
                     oqe::sectors::correlation_matrix_xy(par::on_pool, re, im, n_osc)),
           n_osc * (n_osc - 1) / 2, 16);

    // Groups of eight samples, one group per item; the seeds wrap past 2^64.
    const std::uint64_t n_samples = 100003, n_gates = 37;
    const std::uint64_t seed = ~std::uint64_t{0} - 50000;
    auto a = oqe::pec::pec_sample_parallel(par::sequential, 0.05, n_gates, n_samples, 0.8, seed);
    auto b = oqe::pec::pec_sample_parallel(par::on_pool, 0.05, n_gates, n_samples, 0.8, seed);
    report("pec_sample_parallel",
           same_bits(a.signs, b.signs) && same_bits(a.mitigated, b.mitigated) &&
               same_bits(a.overhead, b.overhead),
           (n_samples + 7) / 8, 1);

    // One item per observable; a few symmetry values below the cut-off.
    std::vector<double> target(100003), symmetry(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        target[i] = mix.unit();
        symmetry[i] = i % 97 == 0 ? 1e-16 : mix.unit();
    }
    report("guess_extrapolate",
           same_bits(oqe::symmetry_decay::guess_extrapolate(par::sequential, target, symmetry, -0.7, 1.3),
                     oqe::symmetry_decay::guess_extrapolate(par::on_pool, target, symmetry, -0.7, 1.3)),
           target.size(), 1);

    // Points in pieces of 64 (the envelope) and 4096 (the mixing angle),
    // on both sides of every segment and far into the series' slow region.
    std::vector<double> times(100003);
    for (auto& t : times) t = 12.0 * mix.unit();
    namespace pulse = oqe::pulse_shaping;
    report("hypergeometric_envelope",
           same_bits(pulse::hypergeometric_envelope(par::sequential, times, 0.4, 1.1, 0.9),
                     pulse::hypergeometric_envelope(par::on_pool, times, 0.4, 1.1, 0.9)),
           times.size(), 64);
    report("ici_mixing_angle",
           same_bits(pulse::ici_mixing_angle(par::sequential, times, 4.0, 0.3),
                     pulse::ici_mixing_angle(par::on_pool, times, 4.0, 0.3)),
           times.size(), 4096);

    // 2^20 costs in 64 groups of blocks.
    const unsigned horizon = 20;
    std::vector<double> costs_a(std::size_t{1} << horizon), costs_b(costs_a.size());
    const std::uint64_t best_a = oqe::mpc::brute_mpc_costs(par::sequential, 1.3, 0.7, horizon, costs_a);
    const std::uint64_t best_b = oqe::mpc::brute_mpc_costs(par::on_pool, 1.3, 0.7, horizon, costs_b);
    report("brute_mpc_costs", same_bits(costs_a, costs_b) && best_a == best_b, 64, 1);

    // One item per region, of 0 to 11 qubits out of 40.
    const std::size_t n_qubits = 40, n_regions = 100003;
    std::vector<double> errors(n_qubits * n_qubits);
    for (auto& e : errors) e = mix.next() % 3 == 0 ? 0.0 : 0.05 * (mix.unit() + 0.5);
    std::vector<std::int64_t> offsets, qubits;
    for (std::size_t r = 0; r < n_regions; ++r) {
        offsets.push_back(static_cast<std::int64_t>(qubits.size()));
        for (std::uint64_t m = mix.next() % 12; m > 0; --m)
            qubits.push_back(static_cast<std::int64_t>(mix.next() % n_qubits));
        offsets.push_back(static_cast<std::int64_t>(qubits.size()));
    }
    const auto sa = oqe::community::score_regions(par::sequential, errors, n_qubits, offsets, qubits);
    const auto sb = oqe::community::score_regions(par::on_pool, errors, n_qubits, offsets, qubits);
    bool scores_equal = sa.size() == sb.size();
    for (std::size_t r = 0; scores_equal && r < sa.size(); ++r)
        scores_equal = same_bits(sa[r].connectivity, sb[r].connectivity) &&
                       same_bits(sa[r].fidelity, sb[r].fidelity) &&
                       same_bits(sa[r].composite, sb[r].composite);
    report("score_regions", scores_equal, n_regions, 1);
}

struct Coo {
    std::vector<std::int64_t> rows, cols;
    std::vector<double> vals;
};

Coo build(std::span<const oqe::hamiltonian::Coupling> couplings, std::span<const double> omega,
          unsigned n, std::size_t entries) {
    Coo c{std::vector<std::int64_t>(entries, -7), std::vector<std::int64_t>(entries, -7),
          std::vector<double>(entries, -7.0)};
    oqe::hamiltonian::build_sparse_xy_hamiltonian(couplings, omega, n, c.rows, c.cols, c.vals);
    return c;
}

void sparse_snapshot() {
    const unsigned n = 6;
    Mix mix{777};
    // Every third coupling zero, as a sparse graph a caller would pass.
    std::vector<double> k(n * n), omega(n);
    for (std::size_t e = 0; e < k.size(); ++e) k[e] = e % 3 == 0 ? 0.0 : mix.unit();
    for (auto& w : omega) w = mix.unit();
    const std::vector<double> original = k;

    namespace h = oqe::hamiltonian;
    const std::vector<h::Coupling> couplings = h::xy_couplings(k, n);
    std::size_t entries = 0;
    h::sparse_xy_entry_count(couplings.size(), n, entries);
    // Another writer fills K completely between sizing and building.
    for (auto& v : k) v = 1.0;
    const Coo late = build(couplings, omega, n, entries);
    const std::vector<h::Coupling> fresh = h::xy_couplings(original, n);
    const Coo expected = build(fresh, omega, n, entries);
    const bool equal = same_bits(late.rows, expected.rows) &&
                       same_bits(late.cols, expected.cols) && same_bits(late.vals, expected.vals);
    std::printf("snapshot %s\n", equal ? "equal" : "DIFFERENT");

    // Buffers sized for fewer couplings than the list holds are refused
    // before any entry is written.
    std::vector<std::int64_t> rows(entries - 1, -7), cols(entries - 1, -7);
    std::vector<double> vals(entries - 1, -7.0);
    bool refused = false;
    try {
        h::build_sparse_xy_hamiltonian(couplings, omega, n, rows, cols, vals);
    } catch (const oqe::Panic&) {
        refused = true;
    }
    bool untouched = true;
    for (std::size_t e = 0; e + 1 < entries; ++e)
        untouched = untouched && rows[e] == -7 && cols[e] == -7 && vals[e] == -7.0;
    std::printf("short %s\n", refused && untouched ? "refused" : "WRITTEN");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string cmd = argv[1];
    if (cmd == "policies")
        policies();
    else if (cmd == "sparse_snapshot")
        sparse_snapshot();
    else
        return 2;
    return 0;
}

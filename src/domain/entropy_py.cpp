// Python bindings of the bit statistics (entropy.hpp). A non-empty `bits`
// is read in place, so it must be contiguous and aligned.
#include <cstdint>
#include <span>
#include <tuple>

#include "domain/entropy.hpp"
#include "frame/binding.hpp"

namespace oqe::entropy {

namespace {

// Every binding below goes through here, so each call scans the whole array once for values other
// than 0 and 1 before computing. The returned span views the array's own memory.
std::span<const std::int8_t> read_bits(const ArrayI8& bits) {
    auto v = bits.contiguous();
    check_bits(v);
    return v;
}

// Example: bits [1, 0, 1, 1] has three ones, so the sum is 2·3 − 4 = 2.
std::int64_t py_nist_monobit_sum(const ArrayI8& bits) { return monobit_sum(read_bits(bits)); }

// Example: bits [1, 0, 0, 1] has two ones and two unequal neighbours, giving (2, 3); an empty
// array gives (0, 0).
std::tuple<std::int64_t, std::int64_t> py_nist_runs_counts(const ArrayI8& bits) {
    auto r = runs_counts(read_bits(bits));
    return {r.ones, r.v_obs};
}

std::int64_t py_nist_berlekamp_massey(const ArrayI8& bits) {
    return berlekamp_massey(read_bits(bits));
}

// A block_size of 0 is refused only after the bits pass check_bits. With 10 bits and block_size 4
// the list has two entries, and the last two bits are ignored.
List<std::int64_t> py_nist_block_longest_runs(const ArrayI8& bits, std::uint64_t block_size) {
    return {block_longest_runs(read_bits(bits), block_size)};
}

}  // namespace

OQE_FUNCTION(nist_berlekamp_massey, "(bits)", py_nist_berlekamp_massey,
             "Length of the shortest LFSR generating `bits` (Berlekamp-Massey over GF(2)).\n"
             "\n"
             "Bit-true with `orvane_quantum_control.entropy.nist_sp800_22.berlekamp_massey`.");

OQE_FUNCTION(nist_monobit_sum, "(bits)", py_nist_monobit_sum,
             "Monobit sum `S_n = sum(2*bit - 1)` for the §2.1 Frequency test.");

OQE_FUNCTION(nist_runs_counts, "(bits)", py_nist_runs_counts,
             "Return `(ones, v_obs)` for the §2.3 Runs test: the population count and the\n"
             "number of runs `V = sum(adjacent differ) + 1`.");

OQE_FUNCTION(nist_block_longest_runs, "(bits, block_size)", py_nist_block_longest_runs,
             "Longest run of ones within each `block_size`-bit block (§2.4), as a flat list.");

}  // namespace oqe::entropy

// Python bindings of the protected-memory metrics (protected_memory.hpp).
#include <cstdint>
#include <tuple>
#include <vector>

#include "core/sizes.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "quantum/protected_memory.hpp"

namespace oqe::dla {

namespace {

// Validation comes before allocation, so n is at most 24 and the byte buffer is at most 2^24
// entries. Example: n_logical = 2, code_distance = 3, target_parity = 0 gives n = 6 and 64 bytes.
// The code words are k = 0 (parity 0), 7 (1), 56 (1) and 63 (0), so only mask[0] and mask[63] come
// back true.
NdArray<bool> py_dla_protected_memory_mask(std::uint64_t n_logical, std::uint64_t code_distance,
                                           std::uint64_t target_parity) {
    const MemoryShape shape = validate_memory_shape(n_logical, code_distance, target_parity);
    // Exactly 2^n bytes, the one size dla_protected_memory_mask accepts without a panic; it
    // zero-fills the buffer again before setting the code words.
    std::vector<std::uint8_t> mask(std::size_t{1} << shape.n);
    dla_protected_memory_mask(shape, mask);
    return array1<bool>(std::move(mask));
}

std::tuple<double, double, double, double, double> py_dla_protected_memory_metrics(
    const ArrayF64& probabilities, std::uint64_t n_logical, std::uint64_t code_distance,
    std::uint64_t target_parity) {
    // The shape is checked first, so a bad layout is reported even when the vector's length is
    // also wrong.
    const MemoryShape shape = validate_memory_shape(n_logical, code_distance, target_parity);
    auto p = validation::validate_contiguous_slice(probabilities, "probabilities");
    const std::size_t dim = std::size_t{1} << shape.n;
    // Checking here turns a length mismatch, which the kernel would meet with a panic, into an
    // ordinary failure that names the expected 2^n.
    if (p.size() != dim)
        fail("probabilities length must be 2^(n_logical*code_distance) = {}, got {}", dim,
             p.size());
    const MemoryWeights w = dla_protected_memory_metrics(p, shape);
    // The tuple order matches the MemoryWeights fields and the docstring: memory, code_space,
    // parity_sector, opposite_parity, total.
    return {w.memory, w.code_space, w.parity_sector, w.opposite_parity, w.total};
}

using Series = NdArray<double>;

std::tuple<Series, Series, Series, Series, Series> py_dla_protected_trajectory_metrics(
    const ArrayF64_2& probabilities, std::uint64_t n_logical, std::uint64_t code_distance,
    std::uint64_t target_parity) {
    const MemoryShape shape = validate_memory_shape(n_logical, code_distance, target_parity);
    const std::size_t dim = std::size_t{1} << shape.n;
    const Strided2<double> rows = probabilities.strided();
    // Both conditions the kernel panics on are rejected here with fail instead. Columns must be
    // adjacent doubles, but row_stride is free, and unaligned rows are copied by the kernel. With
    // zero rows neither the column stride nor any value is looked at, and five empty arrays come
    // back.
    if (rows.cols != dim)
        fail("probabilities second dimension must be 2^(n_logical*code_distance) = {}, got {}",
             dim, rows.cols);
    // Each row is read in place; the rows themselves may lie anywhere.
    if (rows.rows > 0 && rows.col_stride != static_cast<std::ptrdiff_t>(sizeof(double)))
        fail("probability trajectory rows must be contiguous");
    // Every output holds rows.rows entries, the length the kernel requires of each span; row t of
    // the input fills entry t of each.
    std::vector<double> memory = result_buffer<double>(rows.rows), code_space(rows.rows),
                        parity_sector(rows.rows), opposite(rows.rows), total(rows.rows);
    // One refused value in any row fails the whole call, and no arrays are returned.
    dla_protected_trajectory_metrics(rows, shape, memory, code_space, parity_sector, opposite,
                                     total);
    return {array1<double>(std::move(memory)), array1<double>(std::move(code_space)),
            array1<double>(std::move(parity_sector)), array1<double>(std::move(opposite)),
            array1<double>(std::move(total))};
}

}  // namespace

OQE_FUNCTION(dla_protected_memory_mask, "(n_logical, code_distance, target_parity)",
             py_dla_protected_memory_mask,
             "Build the fixed-parity repetition-code memory mask.\n"
             "\n"
             "mask[k] is true when every code_distance-qubit block of k is all zeros\n"
             "or all ones and the number of all-one blocks has parity target_parity.");

OQE_FUNCTION(dla_protected_memory_metrics,
             "(probabilities, n_logical, code_distance, target_parity)",
             py_dla_protected_memory_metrics,
             "Score a probability vector against the fixed-parity repetition-code memory.\n"
             "\n"
             "Returns (memory, code_space, parity_sector, opposite_parity, total) weights,\n"
             "each a plain sum of the selected probabilities (no normalisation).");

// The five arrays come back in the same order as the single-vector tuple, one entry per row.
OQE_FUNCTION(dla_protected_trajectory_metrics,
             "(probabilities, n_logical, code_distance, target_parity)",
             py_dla_protected_trajectory_metrics,
             "Score a probability trajectory, one row per time point, against the\n"
             "fixed-parity repetition-code memory.\n"
             "\n"
             "Returns five arrays with the memory, code_space, parity_sector,\n"
             "opposite_parity and total weight of each row.");

}  // namespace oqe::dla

// Python binding of the region scoring (community.hpp).
#include <cstdint>
#include <tuple>
#include <vector>

#include "core/parallel.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"
#include "domain/community.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"

namespace oqe::community {

namespace {

// Inputs are refused in a fixed order before any scoring: n_qubits, the error matrix's contiguity,
// the copied regions, the matrix's finiteness and its fit to n_qubits, then the regions against
// n_qubits. score_regions therefore only sees inputs that passed, and it gets parallel::on_pool as
// its executor.
std::tuple<NdArray<double>, NdArray<double>, NdArray<double>> py_score_regions_batch(
    const ArrayF64& gate_errors_flat, std::uint64_t n_qubits, const ArrayI64& region_offsets,
    const ArrayI64& region_qubits) {
    validation::validate_n(n_qubits, "n_qubits");
    // The error matrix is a view read in place, not a copy; it is checked for finiteness only
    // after the region arrays have been copied.
    auto e = validation::validate_contiguous_slice(gate_errors_flat, "gate_errors_flat");
    // Offsets and qubit indices address the matrix in the pool workers:
    // read once, checked and used as the same private copies.
    const auto offsets = validation::read_once(region_offsets, "region_offsets");
    const auto qubits = validation::read_once(region_qubits, "region_qubits");
    validation::validate_finite(e, "gate_errors_flat");
    check_gate_errors(e, n_qubits);
    check_regions(offsets, qubits, n_qubits);

    const std::vector<RegionScore> scores =
        score_regions(parallel::on_pool, e, n_qubits, offsets, qubits);
    // The per-region structs are split into three buffers of the same length, so index r of each
    // returned array describes region r in the order score_regions produced it.
    auto connectivity = result_buffer<double>(scores.size());
    auto fidelity = result_buffer<double>(scores.size());
    auto composite = result_buffer<double>(scores.size());
    for (std::size_t r = 0; r < scores.size(); ++r) {
        connectivity[r] = scores[r].connectivity;
        fidelity[r] = scores[r].fidelity;
        composite[r] = scores[r].composite;
    }
    // Returned in the order connectivity, fidelity, composite, which is the tuple order the
    // docstring promises.
    return {array1<double>(std::move(connectivity)), array1<double>(std::move(fidelity)),
            array1<double>(std::move(composite))};
}

}  // namespace

// Registered for Python; region_offsets carries a start and an end for each region, both indexing
// into region_qubits.
OQE_FUNCTION(score_regions_batch, "(gate_errors_flat, n_qubits, region_offsets, region_qubits)",
             py_score_regions_batch,
             "Compute quality scores for multiple regions in parallel.\n"
             "\n"
             "Each region is a slice of qubit indices. Returns (connectivity, fidelity, composite)\n"
             "for each region.\n"
             "\n"
             "gate_errors_flat: n×n flat array of two-qubit gate error rates\n"
             "region_offsets: [start0, end0, start1, end1, ...] into region_qubits\n"
             "region_qubits: concatenated qubit indices for all regions");

}  // namespace oqe::community

// Python bindings of the concatenated-code rate and the domain coupling
// (concat_qec.hpp).
#include <cstdint>

#include "domain/concat_qec.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"

namespace oqe::concat_qec {

namespace {

// The scalars are checked first, then distances must be a contiguous int64 slice. logical_rates
// checks each distance, and the rates become a 1-D float array with one entry per distance.
NdArray<double> py_concatenated_logical_rate_native(double p_physical, const ArrayI64& distances,
                                                    double p_threshold, double prefactor) {
    check_rate_parameters(p_physical, p_threshold, prefactor);
    auto d = validation::validate_contiguous_slice(distances, "distances");
    return array1<double>(logical_rates(p_physical, d, p_threshold, prefactor));
}

// The matrix is passed as a strided view, so any row or column stride is read without copying.
// domain_coupling makes every range check and refuses domain a before domain b.
double py_knm_domain_coupling(const ArrayF64_2& k, std::uint64_t a_start, std::uint64_t a_end,
                              std::uint64_t b_start, std::uint64_t b_end) {
    return domain_coupling(k.strided(), {a_start, a_end}, {b_start, b_end});
}

}  // namespace

// The docstring's levels map one to one onto the entries of distances, and level 0 starts from
// p_physical.
OQE_FUNCTION(concatenated_logical_rate_native, "(p_physical, distances, p_threshold, prefactor)",
             py_concatenated_logical_rate_native,
             "Concatenated logical error rate across multiple levels.\n"
             "\n"
             "Returns array of p_L values, one per level.\n"
             "Level 0: p_L(0) = A × (p_phys / p_th)^((d_0+1)/2)\n"
             "Level k: p_L(k) = A × (p_L(k-1) / p_th)^((d_k+1)/2)");

// Both ranges are inclusive at each end, as Domain holds them.
OQE_FUNCTION(knm_domain_coupling, "(k, a_start, a_end, b_start, b_end)", py_knm_domain_coupling,
             "Average K_nm coupling between two ORVANE domain ranges.\n"
             "\n"
             "Computes mean coupling across all (i,j) pairs where i ∈ [a_start, a_end]\n"
             "and j ∈ [b_start, b_end], excluding diagonal.");

}  // namespace oqe::concat_qec

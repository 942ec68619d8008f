// Python binding of the matching decoder (biological_qec.hpp). The arrays
// are read in place, so a non-empty one must be contiguous and aligned.
#include <cstdint>

#include "domain/biological_qec.hpp"
#include "frame/binding.hpp"

namespace oqe::biological_qec {

namespace {

NdArray<std::int8_t> py_biological_decode_z_errors(const ArrayI64& edge_u, const ArrayI64& edge_v,
                                                   const ArrayF64& edge_weight,
                                                   std::uint64_t n_nodes,
                                                   const ArrayI8& syndrome_x) {
    const EdgeList edges{edge_u.contiguous(), edge_v.contiguous(), edge_weight.contiguous()};
    const auto syndrome = syndrome_x.contiguous();
    check_decode_arguments(edges, n_nodes, syndrome);
    return array1<std::int8_t>(biological_decode_inner(edges, n_nodes, syndrome));
}

}  // namespace

OQE_FUNCTION(biological_decode_z_errors, "(edge_u, edge_v, edge_weight, n_nodes, syndrome_x)",
             py_biological_decode_z_errors, "");

}  // namespace oqe::biological_qec

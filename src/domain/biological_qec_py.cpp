// Python binding of the matching decoder (biological_qec.hpp). A non-empty
// array must be contiguous and aligned; the decoder reads every input more
// than once (the endpoints index its graph and paths), so it gets private
// copies, taken once each.
#include <cstdint>

#include "core/private_copy.hpp"
#include "domain/biological_qec.hpp"
#include "frame/binding.hpp"

namespace oqe::biological_qec {

namespace {

NdArray<std::int8_t> py_biological_decode_z_errors(const ArrayI64& edge_u, const ArrayI64& edge_v,
                                                   const ArrayF64& edge_weight,
                                                   std::uint64_t n_nodes,
                                                   const ArrayI8& syndrome_x) {
    // Every layout is checked before the first copy.
    const auto u_in = edge_u.contiguous();
    const auto v_in = edge_v.contiguous();
    const auto weight_in = edge_weight.contiguous();
    const auto syndrome_in = syndrome_x.contiguous();
    const auto u = private_copy(u_in), v = private_copy(v_in);
    const auto weight = private_copy(weight_in);
    const auto syndrome = private_copy(syndrome_in);
    const EdgeList edges{u, v, weight};
    check_decode_arguments(edges, n_nodes, syndrome);
    return array1<std::int8_t>(biological_decode_inner(edges, n_nodes, syndrome));
}

}  // namespace

OQE_FUNCTION(biological_decode_z_errors, "(edge_u, edge_v, edge_weight, n_nodes, syndrome_x)",
             py_biological_decode_z_errors, "");

}  // namespace oqe::biological_qec

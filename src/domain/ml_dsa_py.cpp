// Python bindings of the ML-DSA transforms (ml_dsa.hpp).
#include <cstdint>
#include <vector>

#include "domain/ml_dsa.hpp"
#include "frame/binding.hpp"

namespace oqe::ml_dsa {

namespace {

// Copies the 256 coefficients into a Python list.
List<std::int64_t> as_list(const Poly& w) { return {{w.begin(), w.end()}}; }

// load checks the length and reduces before the transform, so inputs may be negative or at least
// q. The output lies in [0, q), in bit-reversed order.
List<std::int64_t> py_ml_dsa_ntt(const std::vector<std::int64_t>& poly) {
    Poly w = load(poly);
    ntt(w);
    return as_list(w);
}

// Like the forward wrapper, load reduces the input first, and every output coefficient lies in [0,
// q).
List<std::int64_t> py_ml_dsa_intt(const std::vector<std::int64_t>& poly) {
    Poly w = load(poly);
    intt(w);
    return as_list(w);
}

}  // namespace

OQE_FUNCTION(ml_dsa_ntt, "(poly)", py_ml_dsa_ntt,
             "Forward NTT of a 256-coefficient polynomial over Z_q.");

OQE_FUNCTION(ml_dsa_intt, "(poly)", py_ml_dsa_intt,
             "Inverse NTT of a 256-coefficient polynomial over Z_q.");

}  // namespace oqe::ml_dsa

// Python binding of the K_nm coupling-matrix builder: checks n, then k_base
// and alpha, and returns the n × n float64 matrix.
#include <cstdint>

#include "core/validation.hpp"
#include "frame/binding.hpp"
#include "kuramoto/knm.hpp"

namespace oqe::knm {

namespace {

NdArray<double> py_build_knm(std::uint64_t n, double k_base, double alpha) {
    validation::validate_n(n, "n");
    validation::validate_positive_finite("k_base", k_base);
    validation::validate_positive_finite("alpha", alpha);
    return array2<double>(build_knm(n, k_base, alpha), n, n);
}

}  // namespace

OQE_FUNCTION(build_knm, "(n, k_base, alpha)", py_build_knm,
             "Build the K_nm coupling matrix.\n"
             "K_nm = K_base × exp(-alpha × |n - m|) with calibration anchors.");

}  // namespace oqe::knm

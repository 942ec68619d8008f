// Python binding of the Q-format quantiser (hls_quantise.hpp).
#include <cstdint>
#include <vector>

#include "domain/hls_quantise.hpp"
#include "frame/binding.hpp"

namespace oqe::hls_quantise {

namespace {

// The format is checked before any value is touched, so a bad (frac_bits, total_bits) is refused
// even when values is empty. An empty values list gives an empty list back.
List<std::int64_t> py_quantise_q_format(const std::vector<double>& values, std::uint32_t frac_bits,
                                        std::uint32_t total_bits) {
    return {quantise(values, checked_format(frac_bits, total_bits))};
}

}  // namespace

OQE_FUNCTION(quantise_q_format, "(values, frac_bits, total_bits)", py_quantise_q_format,
             "Quantise `values` to signed Q(total_bits-frac_bits).frac_bits fixed point.");

}  // namespace oqe::hls_quantise

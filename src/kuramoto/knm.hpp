// The standard K_nm coupling matrix of the oscillator network: couplings
// that decay exponentially with the index distance, overwritten by fixed
// calibration anchors for the first nearest-neighbour pairs and raised to
// fixed floors for two long-range pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oqe::knm {

/// The n × n matrix, row-major and symmetric:
///   K[i][j] = exp(|double(i) − double(j)| · (−alpha)) · k_base
/// (the diagonal is k_base exactly), then the anchors (0,1) = 0.302,
/// (1,2) = 0.201, (2,3) = 0.252, (3,4) = 0.154 where n covers them, then
/// the floors max(K, 0.05) at (0,15) for n >= 16 and max(K, 0.15) at (4,6)
/// for n >= 7, each set on both orders of its pair. The arguments are the
/// caller's checks (n > 0, k_base and alpha positive and finite). An n whose
/// n² elements or their bytes overflow is an internal failure; an
/// allocation that fails raises std::bad_alloc.
std::vector<double> build_knm(std::uint64_t n, double k_base, double alpha);

}  // namespace oqe::knm

// Python bindings of PEC (pec.hpp).
#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>

#include "core/parallel.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"
#include "frame/binding.hpp"
#include "mitigation/pec.hpp"

namespace oqe::pec {

namespace {

// Refuses a rate outside [0, max_error_rate] before computing, since pec_coefficients leaves that
// check to its caller; the four coefficients are copied into the returned list in I, X, Y, Z
// order.
List<double> py_pec_coefficients(double gate_error_rate) {
    validation::validate_range("gate_error_rate", gate_error_rate, max_error_rate);
    auto q = pec_coefficients(gate_error_rate);
    return {{q.begin(), q.end()}};
}

// Runs every check that pec_sample_parallel leaves to its caller, in a fixed order: the rate, then
// n_gates, then n_samples, then the draw count, then the size of the sign buffer. The first
// failing check decides the error.
std::tuple<double, double, NdArray<double>> py_pec_sample_parallel(double gate_error_rate,
                                                                  std::uint64_t n_gates,
                                                                  std::uint64_t n_samples,
                                                                  double base_exp_z,
                                                                  std::uint64_t seed) {
    validation::validate_range("gate_error_rate", gate_error_rate, max_error_rate);
    validation::validate_n(n_gates, "n_gates");
    validation::validate_n(n_samples, "n_samples");
    // The draw count bounds the work; the sign buffer bounds the memory.
    std::size_t draws;
    // The product has to fit a size_t; for example, 2^40 samples of 2^30 gates are refused here,
    // even though each count passes alone.
    if (!checked_mul(n_samples, n_gates, draws))
        fail("n_samples * n_gates overflows the draw count: {} * {}", n_samples, n_gates);
    // A buffer past PTRDIFF_MAX bytes is refused before the allocator sees it.
    result_count(sizeof(double), n_samples);
    // Sampling runs on the thread pool. Per the header, sample s uses a generator seeded with seed
    // + s, so for given arguments the result does not depend on how the pool splits the range.
    PecSamples s = pec_sample_parallel(parallel::on_pool, gate_error_rate, n_gates, n_samples,
                                       base_exp_z, seed);
    return {s.mitigated, s.overhead, array1<double>(std::move(s.signs))};
}

}  // namespace

OQE_FUNCTION(pec_coefficients, "(gate_error_rate)", py_pec_coefficients,
             "PEC quasi-probability coefficients for single-qubit depolarising channel.\n"
             "Returns [q_I, q_X, q_Y, q_Z].");

OQE_FUNCTION(pec_sample_parallel, "(gate_error_rate, n_gates, n_samples, base_exp_z, seed)",
             py_pec_sample_parallel,
             "PEC sign-sampling in parallel (the thread pool). Single-qubit depolarising model.\n"
             "\n"
             "Returns (mitigated_value, overhead, sign_distribution).\n"
             "`base_exp_z` is the noiseless <Z> expectation from the ideal circuit.\n"
             "Each sample draws a Pauli correction per gate, accumulates the sign\n"
             "product, and scales by gamma^n_gates. The sampled operator identity\n"
             "affects the sign but not the base expectation — this is the single-qubit\n"
             "approximation where all corrections act on one qubit.");

}  // namespace oqe::pec

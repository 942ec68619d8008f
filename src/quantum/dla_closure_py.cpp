// Python binding of the Lie-algebra closure (dla_closure.hpp).
#include <cstdint>

#include "core/parallel.hpp"
#include "core/validation.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"
#include "quantum/dla_closure.hpp"

namespace oqe::dla {

namespace {

// All counts and tol are validated before the flat array is read, and the closure then runs with
// the pool policy.
std::uint64_t py_dla_dimension(const ArrayF64& generators_flat, std::uint64_t dim,
                               std::uint64_t n_generators, std::uint64_t max_iterations,
                               std::uint64_t max_dimension, double tol) {
    validation::validate_n(dim, "dim");
    validation::validate_n(n_generators, "n_generators");
    validation::validate_n(max_iterations, "max_iterations");
    validation::validate_n(max_dimension, "max_dimension");
    validation::validate_positive_finite("tol", tol);
    auto values = validation::validate_contiguous_slice(generators_flat, "generators_flat");
    std::uint64_t d2, used;
    // The multiplications are checked in 64 bits; dim = 2³² already overflows dim².
    if (__builtin_mul_overflow(dim, dim, &d2)) fail("dim² overflows usize");
    if (__builtin_mul_overflow(n_generators, d2, &used)) fail("n_generators*dim² overflows usize");
    // A longer array is accepted. It is cut to its first n_generators·dim² values, and only those
    // are checked for finiteness and handed on.
    if (values.size() < used)
        fail("generators_flat too short: {} < {} (n_generators={} × dim²={})", values.size(), used,
             n_generators, d2);
    values = values.first(used);
    validation::validate_finite(values, "generators_flat");
    // Under the pool policy, each chunk of commutator pairs is mapped in parallel, while
    // acceptance into the basis stays sequential inside dla_dimension_inner.
    return dla_dimension_inner(parallel::on_pool, values, dim, n_generators, max_iterations,
                               max_dimension, tol);
}

}  // namespace

}  // namespace oqe::dla

OQE_FUNCTION(dla_dimension, "(generators_flat, dim, n_generators, max_iterations, max_dimension, tol)",
             oqe::dla::py_dla_dimension,
             "DLA: compute dynamical Lie algebra dimension via commutator closure.");

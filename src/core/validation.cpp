// Shared argument validators and their message templates.
#include "core/validation.hpp"

namespace oqe::validation {

namespace {

template <class T, int ND>
std::span<const T> contiguous_view(const Array<T, ND>& a, std::string_view name) {
    std::size_t count = a.size();
    if (count == 0) return {};
    int f = a.flags();
    if ((f & NPY_ARRAY_ALIGNED) && (f & (NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_F_CONTIGUOUS)) &&
        a.bytes() != nullptr)
        return {reinterpret_cast<const T*>(a.bytes()), count};
    fail("{} must be a C-contiguous NumPy array", name);
}

}  // namespace

std::span<const double> validate_contiguous_slice(const ArrayF64& a, std::string_view name) {
    return contiguous_view(a, name);
}

std::span<const std::int64_t> validate_contiguous_slice(const ArrayI64& a, std::string_view name) {
    return contiguous_view(a, name);
}

void validate_n(std::uint64_t n, std::string_view name) {
    if (n == 0) fail("{} must be > 0", name);
}

void validate_range(std::string_view name, double value, double upper) {
    if (!(value >= 0.0) || !(upper >= value))
        fail("{} must be in [{}, {}], got {}", name, 0, upper, value);
}

void validate_finite(std::span<const double> values, std::string_view name) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!is_finite_bits(values[i])) fail("{}[{}] is not finite ({})", name, i, values[i]);
}

void validate_flat_square(std::uint64_t length, std::uint64_t n, std::string_view name) {
    std::uint64_t nn;
    if (__builtin_mul_overflow(n, n, &nn)) fail("{}: n = {} overflows n² on this platform", name, n);
    if (length != nn) fail("{} length {} != {}² = {}", name, length, n, nn);
}

void validate_domain_range(std::uint64_t start, std::uint64_t end, std::uint64_t size,
                           std::string_view name) {
    if (start >= size) fail("{} start ({}) >= matrix size ({})", name, start, size);
    if (end >= size) fail("{} end ({}) >= matrix size ({})", name, end, size);
    if (end < start) fail("{} start ({}) > end ({})", name, start, end);
}

}  // namespace oqe::validation

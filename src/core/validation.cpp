// Shared argument validators and their message templates.
#include "core/validation.hpp"

namespace oqe::validation {

namespace {

constexpr std::uint64_t magnitude_mask = 0x7FFFFFFFFFFFFFFFull;
// Adding this to |bits| sets the top bit exactly when |bits| >= the bits of
// infinity, so a whole block is screened with integer and/add/or only.
constexpr std::uint64_t exponent_carry = 0x0010000000000000ull;

}  // namespace

// Every checked input passes through here, so wider registers are used
// where the processor has them; the answer does not depend on them.
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target_clones("avx512f", "avx2", "default")]]
#endif
std::size_t first_non_finite(std::span<const double> values) noexcept {
    constexpr std::size_t chunk = 256;
    for (std::size_t start = 0; start < values.size(); start += chunk) {
        std::size_t stop = values.size() - start < chunk ? values.size() : start + chunk;
        std::uint64_t flags = 0;
        for (std::size_t i = start; i < stop; ++i)
            flags |= (std::bit_cast<std::uint64_t>(values[i]) & magnitude_mask) + exponent_carry;
        if (flags >> 63 == 0) continue;
        for (std::size_t i = start; i < stop; ++i)
            if (((std::bit_cast<std::uint64_t>(values[i]) & magnitude_mask) + exponent_carry) >> 63)
                return i;
    }
    return values.size();
}

void validate_n(std::uint64_t n, std::string_view name) {
    if (n == 0) fail("{} must be > 0", name);
}

void validate_range(std::string_view name, double value, double upper) {
    if (!(value >= 0.0) || !(upper >= value))
        fail("{} must be in [{}, {}], got {}", name, 0, upper, value);
}

void validate_finite(std::span<const double> values, std::string_view name) {
    std::size_t i = first_non_finite(values);
    if (i != values.size()) fail("{}[{}] is not finite ({})", name, i, values[i]);
}

void require_finite_values(std::span<const double> values, std::string_view name) {
    if (!all_finite(values)) fail("{} must contain only finite values", name);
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

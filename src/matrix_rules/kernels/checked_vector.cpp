// Element checks shared by every differentiation rule.
#include "matrix_rules/kernels/checked_vector.hpp"

#include <bit>
#include <cstdint>

#include "core/errors.hpp"

namespace oqe::compiler_ad::kernels {

namespace {

constexpr std::uint64_t magnitude_mask = 0x7FFFFFFFFFFFFFFFull;
// Adding this to |bits| sets the top bit exactly when |bits| >= the bits of
// infinity, so a whole block is screened with integer and/add/or only.
constexpr std::uint64_t exponent_carry = 0x0010000000000000ull;

}  // namespace

// Every input of every rule passes through here, so wider registers are
// used where the processor has them; the answer does not depend on them.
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

void check_finite_elements(std::span<const double> values, std::string_view name) {
    std::size_t i = first_non_finite(values);
    if (i != values.size()) fail("{}[{}] is not finite ({})", name, i, values[i]);
}

std::span<const double> checked_vector(std::span<const double> values, std::size_t count,
                                       std::string_view name, KernelLabel label) {
    if (values.size() != count) fail("{} requires {} {} value(s)", text(label), count, name);
    check_finite_elements(values, name);
    return values;
}

}  // namespace oqe::compiler_ad::kernels

/*
 * Computes the forward and inverse NTT of one 256-coefficient polynomial mod q. The twiddle table
 * is built at compile time from powers of zeta at bit-reversed exponents. ntt walks the table
 * upward from index 1, and intt walks it downward from 255, negating each entry. load reduces
 * every input into [0, q), which the add, sub and mul helpers require.
 */
#include "domain/ml_dsa.hpp"

#include "core/errors.hpp"

namespace oqe::ml_dsa {

namespace {

constexpr std::int64_t zeta = 1753;
// 256 · 8347681 = 2137006336 = 255·q + 1.
constexpr std::int64_t inverse_degree = 8347681;  // 256 · 8347681 ≡ 1 (mod q)

constexpr std::int64_t reduce(std::int64_t v) noexcept {
    // % truncates toward zero, so a negative v leaves r in (-q, 0]; for example, -1 becomes -1 + q
    // = 8380416.
    const std::int64_t r = v % q;
    return r < 0 ? r + q : r;
}

// Canonical residues in [0, q): the same values as a Euclidean reduction,
// with unsigned division by the constant and conditional corrections.
constexpr std::int64_t mul_mod(std::int64_t a, std::int64_t b) noexcept {
    // Both operands lie in [0, q) with q < 2^23. The product is therefore non-negative and below
    // 2^46, so an unsigned remainder equals the Euclidean one.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a * b) % static_cast<std::uint64_t>(q));
}
constexpr std::int64_t add_mod(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t s = a + b;
    return s >= q ? s - q : s;
}
constexpr std::int64_t sub_mod(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t d = a - b;
    return d < 0 ? d + q : d;
}

// Reverses the low 8 bits, so 1 maps to 128 and 2 maps to 64; zetas[1] is thus zeta^128 mod q.
constexpr unsigned bit_reverse8(unsigned k) noexcept {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) r |= ((k >> i) & 1u) << (7 - i);
    return r;
}

// Square-and-multiply. Reducing after every product keeps both factors below q, so no product
// overflows int64.
constexpr std::int64_t power(std::int64_t base, unsigned e) noexcept {
    std::int64_t result = 1;
    for (; e != 0; e >>= 1) {
        if (e & 1u) result = reduce(result * base);
        base = reduce(base * base);
    }
    return result;
}

// zetas[k] = zeta^brv8(k) mod q; entry 0 is never read.
constexpr std::array<std::int64_t, degree> make_zetas() noexcept {
    std::array<std::int64_t, degree> z{};
    for (unsigned k = 1; k < degree; ++k) z[k] = power(zeta, bit_reverse8(k));
    return z;
}

constexpr auto zetas = make_zetas();
static_assert(zetas[1] == 4808194 && zetas[2] == 3765607);

}  // namespace

Poly load(std::span<const std::int64_t> coefficients) {
    if (coefficients.size() != degree)
        fail("polynomial must have {} coefficients, got {}", degree, coefficients.size());
    Poly w;
    for (std::size_t j = 0; j < degree; ++j) w[j] = reduce(coefficients[j]);
    return w;
}

void ntt(Poly& w) noexcept {
    std::size_t m = 0;
    // There are eight layers, with len running 128 down to 1. Each layer has 128/len blocks, and
    // each block uses its own twiddle, so m runs from 1 to 255 in total.
    for (std::size_t len = 128; len >= 1; len /= 2) {
        for (std::size_t start = 0; start < degree; start += 2 * len) {
            const std::int64_t z = zetas[++m];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::int64_t t = mul_mod(z, w[j + len]);
                w[j + len] = sub_mod(w[j], t);
                w[j] = add_mod(w[j], t);
            }
        }
    }
}

void intt(Poly& w) noexcept {
    // m starts at 256, so the pre-decrement reads zetas[255] down to zetas[1]. That is the forward
    // order reversed, with each twiddle negated.
    std::size_t m = degree;
    for (std::size_t len = 1; len < degree; len *= 2) {
        for (std::size_t start = 0; start < degree; start += 2 * len) {
            const std::int64_t z = sub_mod(0, zetas[--m]);
            for (std::size_t j = start; j < start + len; ++j) {
                const std::int64_t t = w[j];
                w[j] = add_mod(t, w[j + len]);
                w[j + len] = mul_mod(z, sub_mod(t, w[j + len]));
            }
        }
    }
    // None of the eight layers halves its values, so the transform leaves a factor of 256;
    // multiplying by inverse_degree removes it.
    for (auto& c : w) c = mul_mod(c, inverse_degree);
}

}  // namespace oqe::ml_dsa

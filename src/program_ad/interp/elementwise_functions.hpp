// The entry functions, domain tests and refusals of the element-wise
// operations, shared by the forward scalar interpreter and the array rules
// of the value-and-gradient replay so that both refuse alike.
#pragma once

#include <cmath>

namespace oqe::program_ad::elementwise {

inline double sin(double x) { return std::sin(x); }
inline double cos(double x) { return std::cos(x); }
inline double tanh(double x) { return std::tanh(x); }
inline double abs(double x) { return std::fabs(x); }
inline double exp(double x) { return std::exp(x); }
inline double expm1(double x) { return std::expm1(x); }
inline double log(double x) { return std::log(x); }
inline double log1p(double x) { return std::log1p(x); }
inline double sqrt(double x) { return std::sqrt(x); }
inline double tan(double x) { return std::tan(x); }
inline double asin(double x) { return std::asin(x); }
inline double acos(double x) { return std::acos(x); }
inline double reciprocal(double x) { return 1.0 / x; }

// Every comparison with NaN is false: NaN fails the comparison tests and
// passes the two tests x != 0.
inline bool positive(double x) { return x > 0.0; }
inline bool above_minus_one(double x) { return x > -1.0; }
inline bool nonzero_cosine_value(double cosine) { return std::fabs(cosine) > 1e-15; }
inline bool nonzero_cosine(double x) { return nonzero_cosine_value(std::cos(x)); }
inline bool strictly_inside_unit(double x) { return std::fabs(x) < 1.0; }
inline bool nonzero(double x) { return x != 0.0; }

inline constexpr char exp_refusal[] = "exp result must be finite";
inline constexpr char expm1_refusal[] = "expm1 result must be finite";
inline constexpr char log_refusal[] = "log input must be positive";
inline constexpr char log1p_refusal[] = "log1p input must be greater than -1";
inline constexpr char sqrt_refusal[] = "sqrt input must be positive";
inline constexpr char tan_refusal[] = "tan input must have non-zero cosine";
inline constexpr char arcsin_refusal[] = "arcsin input must be strictly inside (-1, 1)";
inline constexpr char arccos_refusal[] = "arccos input must be strictly inside (-1, 1)";
inline constexpr char reciprocal_refusal[] = "reciprocal input must be non-zero";
inline constexpr char abs_gradient_refusal[] = "abs gradient is undefined at zero";
inline constexpr char division_refusal[] = "division denominator must be non-zero";
inline constexpr char power_refusal[] = "power result must be finite";

}  // namespace oqe::program_ad::elementwise

// One-dimensional discrete convolution and correlation of two vectors as
// compact scalar effects: one effect yields one element of the full, same or
// valid result. Its inputs are the left operand's values followed by the
// right operand's; its label ('signal:convolve:left:3:right:2:mode:full:out:1')
// carries both sizes, the mode and the output index.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "program_ad/ir/result.hpp"

namespace oqe::program_ad::signal_reduction {

enum class SignalKind { convolve, correlate };
enum class SignalMode { full, same, valid };

std::optional<SignalKind> signal_kind_from_label(std::string_view text);
std::optional<SignalMode> signal_mode_from_label(std::string_view text);
std::string_view kind_word(SignalKind kind);
std::string_view mode_word(SignalMode mode);

struct SignalSpec {
    std::uint64_t left = 0;   // n >= 1
    std::uint64_t right = 0;  // m >= 1
    std::uint64_t output_index = 0;
    SignalMode mode = SignalMode::full;
    SignalKind kind = SignalKind::convolve;
};

/// The label's first field is "signal" and its second "convolve" or "correlate".
bool is_signal_operation(std::string_view label);

/// Ten positional fields; then the left and right sizes (positive), the mode
/// and the output index, the first failure deciding.
Expected<SignalSpec> parse_signal_operation(std::uint64_t index, std::string_view label);

/// Size and offset into the full result of the label's mode.
struct SignalWindow {
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};
SignalWindow signal_window(const SignalSpec& spec);

/// Sizes whose sum fits in 64 bits, then the input count (n + m), finite
/// inputs and the output index against the mode's output size, in that order.
Status validate_source(std::uint64_t index, const SignalSpec& spec, std::span<const double> inputs);

/// The terms (left index i, right index j) of one full index k, walked in
/// place: an element of a long pair of operands builds no list of them.
class SignalTerms {
public:
    class Iterator {
    public:
        std::pair<std::uint64_t, std::uint64_t> operator*() const {
            return {i_, kind_ == SignalKind::convolve ? k_ - i_ : i_ + (m_ - 1) - k_};
        }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return i_ == other.i_; }

    private:
        friend class SignalTerms;
        Iterator(std::uint64_t i, std::uint64_t k, std::uint64_t m, SignalKind kind)
            : i_(i), k_(k), m_(m), kind_(kind) {}
        std::uint64_t i_, k_, m_;
        SignalKind kind_;
    };

    SignalTerms(std::uint64_t first, std::uint64_t last, std::uint64_t k, std::uint64_t m, SignalKind kind)
        : first_(first), last_(last), k_(k), m_(m), kind_(kind) {}
    Iterator begin() const { return {first_, k_, m_, kind_}; }
    Iterator end() const { return {last_ + 1, k_, m_, kind_}; }
    std::uint64_t size() const { return last_ - first_ + 1; }

private:
    std::uint64_t first_, last_, k_, m_;
    SignalKind kind_;
};

/// (left index i, right index j) of the full index k, i ascending from
/// max(0, k + 1 - m) to min(k, n - 1); j = k - i (convolve) or
/// i + (m - 1) - k (correlate). Only for k below n + m - 1.
SignalTerms signal_terms(const SignalSpec& spec, std::uint64_t k);

/// Full index of the label's output element.
std::uint64_t full_index(const SignalSpec& spec);

/// Parse, validate, then the sum from -0.0 of x[i] * x[n + j] over the terms
/// in order; a non-finite value is refused.
Expected<double> signal_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs);

/// The multiply-adds of `signal_output_value` beyond its one pass over the
/// inputs: one per term. A label that does not parse is refused as the
/// operator refuses it; one the operator refuses later costs nothing.
Expected<std::uint64_t> signal_work(std::uint64_t index, std::string_view label, std::span<const double> inputs);

}  // namespace oqe::program_ad::signal_reduction

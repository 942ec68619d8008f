// Convolution and correlation elements.
#include "program_ad/ops/signal_reduction.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "program_ad/ir/labels.hpp"

namespace oqe::program_ad::signal_reduction {

// Exact, case-sensitive match of one label field; any other text gives nullopt, which both
// is_signal_operation and parse_signal_operation treat as not a signal kind.
std::optional<SignalKind> signal_kind_from_label(std::string_view text) {
    if (text == "convolve") return SignalKind::convolve;
    if (text == "correlate") return SignalKind::correlate;
    return std::nullopt;
}

std::optional<SignalMode> signal_mode_from_label(std::string_view text) {
    if (text == "full") return SignalMode::full;
    if (text == "same") return SignalMode::same;
    if (text == "valid") return SignalMode::valid;
    return std::nullopt;
}

std::string_view kind_word(SignalKind kind) { return kind == SignalKind::convolve ? "convolve" : "correlate"; }

// valid breaks out of the switch so the trailing return covers it, and also any value outside the
// enumerators.
std::string_view mode_word(SignalMode mode) {
    switch (mode) {
        case SignalMode::full: return "full";
        case SignalMode::same: return "same";
        case SignalMode::valid: break;
    }
    return "valid";
}

// Checks only the first two fields. When rest.find(':') returns npos the whole rest is taken, so
// "signal:convolve" and "signal:correlate:anything" both pass; field count, sizes and mode are
// left to parse_signal_operation.
bool is_signal_operation(std::string_view label) {
    const std::size_t colon = label.find(':');
    if (colon == std::string_view::npos || label.substr(0, colon) != "signal") return false;
    const std::string_view rest = label.substr(colon + 1);
    return signal_kind_from_label(rest.substr(0, rest.find(':'))).has_value();
}

namespace {

// A field that does not parse and a zero both give the same refusal, which names the side.
Expected<std::uint64_t> parse_positive_size(std::uint64_t index, SignalKind kind, std::string_view side,
                                            std::string_view text) {
    auto size = parse_unsigned_field(text);
    if (!size || *size == 0) {
        return unexpected(format("effect {} signal {} {} size must be positive", index, kind_word(kind), side));
    }
    return *size;
}

}  // namespace

// Checks run in this order: layout, left, right, mode, output index, so the first bad field names
// the refusal. The output index is bounded only later, by validate_source, against the mode's
// output size.
Expected<SignalSpec> parse_signal_operation(std::uint64_t index, std::string_view label) {
    const auto fields = split_fields(label);
    // fields[1] is read only once the count is ten, so a short label never indexes past its
    // fields.
    const auto kind = fields.size() == 10 ? signal_kind_from_label(fields[1]) : std::nullopt;
    if (fields.size() != 10 || fields[0] != "signal" || fields[2] != "left" || fields[4] != "right" ||
        fields[6] != "mode" || fields[8] != "out" || !kind) {
        return unexpected(format("effect {} signal operation metadata is malformed", index));
    }
    SignalSpec spec;
    spec.kind = *kind;
    const std::string_view word = kind_word(*kind);
    auto left = parse_positive_size(index, *kind, "left", fields[3]);
    if (!left) return std::move(left).failure();
    auto right = parse_positive_size(index, *kind, "right", fields[5]);
    if (!right) return std::move(right).failure();
    auto mode = signal_mode_from_label(fields[7]);
    if (!mode) return unexpected(format("effect {} signal {} mode {} is unsupported", index, word, fields[7]));
    auto out = parse_unsigned_field(fields[9]);
    if (!out) return unexpected(format("effect {} signal {} output index must be non-negative", index, word));
    spec.left = *left;
    spec.right = *right;
    spec.mode = *mode;
    spec.output_index = *out;
    return spec;
}

// For n = 3, m = 2: full is size 4 offset 0, same is size 3 offset (2 - 1) / 2 = 0, and valid is
// size 2 offset 1. lo - 1 cannot wrap because parsing makes both sizes positive; the full size
// relies on n + m not overflowing, which validate_source checks first.
SignalWindow signal_window(const SignalSpec& spec) {
    const std::uint64_t lo = std::min(spec.left, spec.right), hi = std::max(spec.left, spec.right);
    switch (spec.mode) {
        case SignalMode::full: return {spec.left + spec.right - 1, 0};
        case SignalMode::same: return {hi, (lo - 1) / 2};
        case SignalMode::valid: break;
    }
    return {hi - lo + 1, lo - 1};
}

Status validate_source(std::uint64_t index, const SignalSpec& spec, std::span<const double> inputs) {
    const std::string_view word = kind_word(spec.kind);
    std::uint64_t count = 0;
    // Refused before any input is read: the full size n + m - 1 and every
    // index below need the sum.
    if (__builtin_add_overflow(spec.left, spec.right, &count)) {
        return format("effect {} signal {} left and right sizes overflow", index, word);
    }
    if (inputs.size() != count) {
        return format("effect {} signal {} expects {} inputs, got {}", index, word, count,
                      static_cast<std::uint64_t>(inputs.size()));
    }
    // Inputs are checked for finiteness before the output index, so a non-finite input is reported
    // ahead of an out-of-range index.
    for (double x : inputs) {
        if (!std::isfinite(x)) return format("effect {} signal {} inputs must be finite", index, word);
    }
    const SignalWindow window = signal_window(spec);
    if (spec.output_index >= window.size) {
        return format("effect {} signal {} mode {} output index {} is outside output size {}", index, word,
                      mode_word(spec.mode), spec.output_index, window.size);
    }
    return std::nullopt;
}

// Window offset plus output index; for n = 3, m = 2, valid, out 1 this is 1 + 1 = 2.
std::uint64_t full_index(const SignalSpec& spec) { return signal_window(spec).offset + spec.output_index; }

SignalTerms signal_terms(const SignalSpec& spec, std::uint64_t k) {
    const std::uint64_t n = spec.left, m = spec.right;
    // k + 1 - m is taken only when it cannot wrap, giving max(0, k + 1 - m) in unsigned
    // arithmetic. For n = 3, m = 2, k = 1 the terms are i = 0 and 1, with j = 1 then 0 under
    // convolve and j = 0 then 1 under correlate.
    const std::uint64_t first = k + 1 >= m ? k + 1 - m : 0;
    const std::uint64_t last = std::min(k, n - 1);
    return SignalTerms(first, last, k, m, spec.kind);
}

Expected<double> signal_output_value(std::uint64_t index, std::string_view label, std::span<const double> inputs) {
    auto spec = parse_signal_operation(index, label);
    if (!spec) return std::move(spec).failure();
    if (auto refused = validate_source(index, *spec, inputs)) return unexpected(std::move(*refused));
    const std::uint64_t n = spec->left;
    // Starting from -0.0 keeps the sign of zero: a sum of only -0.0 products stays -0.0, whereas a
    // +0.0 start would turn it into +0.0.
    double sum = -0.0;
    for (const auto& [i, j] : signal_terms(*spec, full_index(*spec))) sum += inputs[i] * inputs[n + j];
    // Finite inputs can still overflow the sum, so the result is checked again.
    if (!std::isfinite(sum)) {
        return unexpected(format("effect {} signal {} compact value must be finite", index, kind_word(spec->kind)));
    }
    return sum;
}

Expected<std::uint64_t> signal_work(std::uint64_t index, std::string_view label, std::span<const double> inputs) {
    auto spec = parse_signal_operation(index, label);
    if (!spec) return std::move(spec).failure();
    std::uint64_t count = 0;
    // Mirrors validate_source without the finiteness scan, so an input vector the operator would
    // refuse for overflow, count or index costs zero rather than an error.
    if (__builtin_add_overflow(spec->left, spec->right, &count) || inputs.size() != count ||
        spec->output_index >= signal_window(*spec).size) {
        return 0;
    }
    // One multiply-add per term, last - first + 1; that is two for the n = 3, m = 2, k = 1 case.
    return signal_terms(*spec, full_index(*spec)).size();
}

}  // namespace oqe::program_ad::signal_reduction

// Quantum Petri-net statistics; see qpetri.hpp.
#include "domain/qpetri.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/errors.hpp"
#include "core/seeded_generator.hpp"
#include "core/sizes.hpp"
#include "core/validation.hpp"

namespace oqe::qpetri {

namespace {

/// a·b in decimal, exact also beyond 64 bits, for the length messages.
std::string product_text(std::uint64_t a, std::uint64_t b) {
    // Both factors are below 2^64, so the 128-bit product cannot overflow.
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    std::string digits;
    // The do-while emits at least one digit, so a zero product prints "0".
    do {
        // Digits come out least significant first, so 12 is built as "21" and reversed below.
        digits.push_back(static_cast<char>('0' + static_cast<int>(p % 10)));
        p /= 10;
    } while (p != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

/// Refuses `length` unless it equals a·b: "{name} length {} != {label} {}".
/// A product beyond 64 bits equals no length and prints in full.
void check_product_length(std::string_view name, std::size_t length, std::string_view label,
                          std::uint64_t a, std::uint64_t b) {
    std::size_t product;
    // When checked_mul fails, product is never read, because || stops early; the message prints
    // the full 128-bit product instead.
    if (!checked_mul(a, b, product) || product != length)
        fail("{} length {} != {} {}", name, length, label, product_text(a, b));
}

void check_length(std::string_view name, std::size_t length, std::string_view label,
                  std::uint64_t expected) {
    // Both sides are compared as plain integers, with no product to overflow.
    if (length != expected) fail("{} length {} != {} {}", name, length, label, expected);
}

}  // namespace

StateMetrics state_metrics(std::span<const double> probabilities) {
    double entropy = 0.0;
    double purity = 0.0;
    for (double p : probabilities) {
        // Each entry is checked as the loop reaches it, so the failure names the first
        // out-of-range entry in index order.
        validation::validate_range("probabilities[p]", p, 1.0);
        // Zero entries are skipped because log2(0)·0 would give NaN. Example: {0.5, 0.5} gives
        // entropy 1 and purity 0.5.
        if (p > 0.0) entropy = entropy - std::log2(p) * p;
        purity = purity + p * p;
    }
    return {entropy, purity};
}

void check_shots(std::uint64_t shots) {
    // Zero shots would make the estimate divide by zero.
    if (shots == 0) fail("shots must be positive");
}

std::vector<double> sample_marking(std::span<const double> probabilities, std::uint64_t shots,
                                   std::uint64_t seed) {
    auto out = result_buffer<double>(probabilities.size());
    // One generator is used for all places, so place k reads the draws after the shots drawn for
    // every earlier place.
    SeededGenerator rng(seed);
    const double denominator = static_cast<double>(shots);
    for (std::size_t k = 0; k < probabilities.size(); ++k) {
        const double p = probabilities[k];
        validation::validate_range("probabilities[p]", p, 1.0);
        // p > (w >> 11)·2^-53 exactly when (w >> 11) < ⌈p·2^53⌉: scaling by a
        // power of two is exact, and the integer test skips the conversion.
        const auto threshold = static_cast<std::uint64_t>(std::ceil(p * 0x1.0p53));
        // p = 0.5 gives a threshold of 2^52, so half of the 53-bit draws succeed; p = 1 gives
        // 2^53, so every draw succeeds; p = 0 gives 0, so none do.
        std::uint64_t successes = 0;
        for (std::uint64_t s = 0; s < shots; ++s) successes += (rng.draw_u64() >> 11) < threshold;
        // The success count divided by the shot count is the estimate, a multiple of 1/shots.
        out[k] = static_cast<double>(successes) / denominator;
    }
    return out;
}

void check_activity_parameters(std::uint64_t n_transitions, std::uint64_t n_places,
                               double sparsity_eps) {
    // A single message reports both counts, whichever of them is zero.
    if (n_transitions == 0 || n_places == 0)
        fail("n_transitions ({}) and n_places ({}) must be positive", n_transitions, n_places);
    // The negated test refuses NaN along with negative values.
    if (!(sparsity_eps >= 0.0) || !validation::is_finite_bits(sparsity_eps))
        fail("sparsity_eps must be finite and non-negative, got {}", sparsity_eps);
}

void check_activity_lengths(std::size_t w_len, std::size_t marking_len,
                            std::size_t thresholds_len, std::uint64_t n_transitions,
                            std::uint64_t n_places) {
    // The product check comes first, so a table of the wrong size is reported before the shorter
    // vectors.
    check_product_length("w_in_flat", w_len, "n_transitions*n_places", n_transitions, n_places);
    check_length("marking", marking_len, "n_places", n_places);
    check_length("thresholds", thresholds_len, "n_transitions", n_transitions);
}

std::vector<double> transition_activity(std::span<const double> w_in,
                                        std::span<const double> marking,
                                        std::span<const double> thresholds,
                                        double sparsity_eps) {
    // The place count comes from the marking; check_activity_lengths makes w_in hold
    // thresholds.size() rows of that width.
    const std::size_t n_places = marking.size();
    auto m = result_buffer<double>(n_places);
    // The marking is clamped once here and reused for every transition.
    for (std::size_t j = 0; j < n_places; ++j) m[j] = std::min(std::max(marking[j], 0.0), 1.0);
    auto out = result_buffer<double>(thresholds.size());
    for (std::size_t t = 0; t < thresholds.size(); ++t) {
        validation::validate_range("thresholds[t]", thresholds[t], 1.0);
        // Row t of the row-major weight table starts at t·n_places.
        const double* row = w_in.data() + t * n_places;
        double s = 0.0;
        double total = 0.0;
        for (std::size_t j = 0; j < n_places; ++j) {
            // Example: row {0.5, -1.5} with marking {1, 0.2} gives weights {0.5, 1}, s = 0.7 and
            // total = 1.5.
            const double w = std::min(std::fabs(row[j]), 1.0);
            s = s + w * m[j];
            total = total + w;
        }
        // Continuing the example with threshold 0.9: 0.9·(0.7/1.5) = 0.42. A row whose total
        // weight is at most sparsity_eps is not written here.
        if (total > sparsity_eps)
            out[t] = std::min(std::max(thresholds[t] * (s / total), 0.0), 1.0);
    }
    return out;
}

void check_campaign_counts(std::uint64_t n_steps, std::uint64_t n_places,
                           std::uint64_t n_transitions) {
    // Zero steps would make the means divide by zero and the row width undefined.
    if (n_steps == 0) fail("n_steps must be positive");
    if (n_places == 0) fail("n_places must be positive");
    if (n_transitions == 0) fail("n_transitions must be positive");
}

void check_campaign_lengths(std::size_t markings_len, std::size_t activity_len,
                            std::size_t entropies_len, std::size_t purities_len,
                            std::uint64_t n_steps, std::uint64_t n_places,
                            std::uint64_t n_transitions) {
    // The flat tables are checked before the per-step vectors, with the same 128-bit message when
    // the product overflows.
    check_product_length("output_markings_flat", markings_len, "n_steps*n_places", n_steps,
                         n_places);
    check_product_length("transition_activity_flat", activity_len, "n_steps*n_transitions",
                         n_steps, n_transitions);
    check_length("entropies", entropies_len, "n_steps", n_steps);
    check_length("purities", purities_len, "n_steps", n_steps);
}

namespace {

/// Column means of a row-major (rows, width) table: the rows are added one
/// after another, so each column is summed from +0.0 in row order.
std::vector<double> column_means(std::span<const double> table, std::size_t rows,
                                 std::size_t width, double divisor) {
    auto sums = result_buffer<double>(width);
    for (std::size_t r = 0; r < rows; ++r) {
        const double* row = table.data() + r * width;
        // Each column adds its rows one at a time in row order, so the result does not depend on
        // any threading.
        for (std::size_t j = 0; j < width; ++j) sums[j] = sums[j] + row[j];
    }
    // One division per column, after all rows are summed.
    for (double& s : sums) s = s / divisor;
    return sums;
}

double mean_from_negative_zero(std::span<const double> values, double divisor) {
    // Starting from -0.0 leaves any sum unchanged, even +0.0, and keeps an input of only -0.0
    // values at -0.0, where a start of +0.0 would give +0.0.
    double s = -0.0;
    for (double v : values) s = s + v;
    return s / divisor;
}

}  // namespace

CampaignMeans campaign_aggregate(std::span<const double> markings,
                                 std::span<const double> activity,
                                 std::span<const double> entropies,
                                 std::span<const double> purities, std::uint64_t n_steps) {
    // check_campaign_counts makes rows nonzero, and the length checks make each table size an
    // exact multiple of it.
    const auto rows = static_cast<std::size_t>(n_steps);
    const double divisor = static_cast<double>(n_steps);
    // The widths come from the table sizes divided by the step count, which gives n_places and
    // n_transitions.
    return {column_means(markings, rows, markings.size() / rows, divisor),
            column_means(activity, rows, activity.size() / rows, divisor),
            mean_from_negative_zero(entropies, divisor), mean_from_negative_zero(purities, divisor)};
}

}  // namespace oqe::qpetri

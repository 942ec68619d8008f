// Python bindings of the quantum Petri-net statistics (qpetri.hpp).
#include <cstdint>
#include <tuple>

#include "core/validation.hpp"
#include "domain/qpetri.hpp"
#include "frame/array_checks.hpp"
#include "frame/binding.hpp"

namespace oqe::qpetri {

namespace {

std::tuple<double, double> py_qpetri_state_metrics(const ArrayF64& probabilities) {
    // Contiguity and finiteness are checked here; the [0, 1] range is checked inside
    // state_metrics.
    auto p = validation::validate_contiguous_slice(probabilities, "probabilities");
    validation::validate_finite(p, "probabilities");
    // Entropy comes first in the returned pair, then purity.
    StateMetrics m = state_metrics(p);
    return {m.entropy, m.purity};
}

NdArray<double> py_qpetri_sample_marking(const ArrayF64& probabilities, std::uint64_t shots,
                                         std::uint64_t seed) {
    // Zero shots are refused before the array is inspected.
    check_shots(shots);
    auto p = validation::validate_contiguous_slice(probabilities, "probabilities");
    // sample_marking does not test finiteness, so this check must come first.
    validation::validate_finite(p, "probabilities");
    // The seed fully fixes the draws, so repeating a call with the same seed and inputs repeats
    // the result.
    return array1<double>(sample_marking(p, shots, seed));
}

NdArray<double> py_qpetri_transition_activity(const ArrayF64& w_in_flat, const ArrayF64& marking,
                                              const ArrayF64& thresholds,
                                              std::uint64_t n_transitions, std::uint64_t n_places,
                                              double sparsity_eps) {
    // The counts are checked before any array, so a zero count is reported first.
    check_activity_parameters(n_transitions, n_places, sparsity_eps);
    auto w = validation::validate_contiguous_slice(w_in_flat, "w_in_flat");
    auto m = validation::validate_contiguous_slice(marking, "marking");
    auto t = validation::validate_contiguous_slice(thresholds, "thresholds");
    // All three arrays are checked for finiteness before any length check.
    validation::validate_finite(w, "w_in_flat");
    validation::validate_finite(m, "marking");
    validation::validate_finite(t, "thresholds");
    // transition_activity reads rows at t·n_places without bounds checks, so the lengths must be
    // checked before it runs.
    check_activity_lengths(w.size(), m.size(), t.size(), n_transitions, n_places);
    return array1<double>(transition_activity(w, m, t, sparsity_eps));
}

std::tuple<NdArray<double>, NdArray<double>, double, double> py_qpetri_campaign_aggregate(
    const ArrayF64& output_markings_flat, const ArrayF64& transition_activity_flat,
    const ArrayF64& entropies, const ArrayF64& purities, std::uint64_t n_steps,
    std::uint64_t n_places, std::uint64_t n_transitions) {
    // A zero count is refused before any division by n_steps or use of it as a row count.
    check_campaign_counts(n_steps, n_places, n_transitions);
    auto m = validation::validate_contiguous_slice(output_markings_flat, "output_markings_flat");
    auto a = validation::validate_contiguous_slice(transition_activity_flat,
                                                   "transition_activity_flat");
    auto e = validation::validate_contiguous_slice(entropies, "entropies");
    auto p = validation::validate_contiguous_slice(purities, "purities");
    // Finiteness is checked on all four arrays before their lengths.
    validation::validate_finite(m, "output_markings_flat");
    validation::validate_finite(a, "transition_activity_flat");
    validation::validate_finite(e, "entropies");
    validation::validate_finite(p, "purities");
    // campaign_aggregate derives the row widths from these lengths, so they must be exact
    // multiples first.
    check_campaign_lengths(m.size(), a.size(), e.size(), p.size(), n_steps, n_places,
                           n_transitions);
    CampaignMeans means = campaign_aggregate(m, a, e, p, n_steps);
    // The mean vectors are moved into the returned arrays, not copied.
    return {array1<double>(std::move(means.marking)), array1<double>(std::move(means.activity)),
            means.entropy, means.purity};
}

}  // namespace

// Exposes the state metrics, with an empty docstring.
OQE_FUNCTION(qpetri_state_metrics, "(probabilities)", py_qpetri_state_metrics, "");

// Exposes the sampled marking, keyed by shots and seed.
OQE_FUNCTION(qpetri_sample_marking, "(probabilities, shots, seed)", py_qpetri_sample_marking, "");

// Exposes the transition activity with its six arguments.
OQE_FUNCTION(qpetri_transition_activity,
             "(w_in_flat, marking, thresholds, n_transitions, n_places, sparsity_eps)",
             py_qpetri_transition_activity, "");

// Exposes the campaign means, returned as two arrays and two scalars.
OQE_FUNCTION(qpetri_campaign_aggregate,
             "(output_markings_flat, transition_activity_flat, entropies, purities, n_steps, "
             "n_places, n_transitions)",
             py_qpetri_campaign_aggregate, "");

}  // namespace oqe::qpetri

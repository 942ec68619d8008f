// Statistics of a quantum Petri net whose places carry occupation
// probabilities: entropy and purity of the place probabilities, seeded
// Bernoulli estimates of a marking, transition activities from weighted
// input markings, and per-step averages over a simulation campaign.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace oqe::qpetri {

struct StateMetrics {
    double entropy;  // bits
    double purity;
};

/// H = Σ -log2(p)·p over p > 0 and Σ p·p, both from +0.0 in index order;
/// each entry is first checked to lie in [0, 1] ("probabilities[p]").
StateMetrics state_metrics(std::span<const double> probabilities);

/// Refuses shots = 0: "shots must be positive".
void check_shots(std::uint64_t shots);

/// Place k: (number of the draws k·shots .. (k+1)·shots - 1 of the stream
/// seeded with `seed` whose u = (w >> 11)·2^-53 lies below p_k) / shots.
/// Each p_k is checked to lie in [0, 1] ("probabilities[p]") just before
/// place k is sampled. Finiteness is the caller's check.
std::vector<double> sample_marking(std::span<const double> probabilities, std::uint64_t shots,
                                   std::uint64_t seed);

/// Refuses, in this order, a zero count ("n_transitions ({}) and n_places
/// ({}) must be positive") and sparsity_eps NaN, infinite or negative.
void check_activity_parameters(std::uint64_t n_transitions, std::uint64_t n_places,
                               double sparsity_eps);

/// Refuses lengths other than n_transitions·n_places, n_places and
/// n_transitions, in that order; a product beyond 64 bits matches no length.
void check_activity_lengths(std::size_t w_len, std::size_t marking_len,
                            std::size_t thresholds_len, std::uint64_t n_transitions,
                            std::uint64_t n_places);

/// Activity of transition t: with m_j = min(max(marking_j, 0), 1) and
/// w_tj = min(|W[t·n_places + j]|, 1), S = Σ w·m and T = Σ w from +0.0 in
/// place order; 0 when T <= sparsity_eps, else thresholds[t]·(S / T)
/// clamped to [0, 1]. thresholds[t] is checked to lie in [0, 1]
/// ("thresholds[t]") just before transition t. Lengths checked by
/// check_activity_lengths.
std::vector<double> transition_activity(std::span<const double> w_in,
                                        std::span<const double> marking,
                                        std::span<const double> thresholds,
                                        double sparsity_eps);

/// Refuses a zero n_steps, n_places, n_transitions, in that order.
void check_campaign_counts(std::uint64_t n_steps, std::uint64_t n_places,
                           std::uint64_t n_transitions);

/// Refuses the four lengths in argument order, as check_activity_lengths.
void check_campaign_lengths(std::size_t markings_len, std::size_t activity_len,
                            std::size_t entropies_len, std::size_t purities_len,
                            std::uint64_t n_steps, std::uint64_t n_places,
                            std::uint64_t n_transitions);

struct CampaignMeans {
    std::vector<double> marking;   // per place
    std::vector<double> activity;  // per transition
    double entropy;
    double purity;
};

/// Column means of the row-major (n_steps, n_places) and
/// (n_steps, n_transitions) tables, each column summed from +0.0 in step
/// order, and the means of entropies and purities summed from -0.0; every
/// sum is divided by n_steps as a double. Lengths checked by
/// check_campaign_lengths.
CampaignMeans campaign_aggregate(std::span<const double> markings,
                                 std::span<const double> activity,
                                 std::span<const double> entropies,
                                 std::span<const double> purities, std::uint64_t n_steps);

}  // namespace oqe::qpetri

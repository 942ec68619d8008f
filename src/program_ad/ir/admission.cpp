// Replay admission rules: replay-safe alias edges and executed-branch
// metadata; and the evaluation order of the effects.
#include "program_ad/ir/admission.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.hpp"
#include "program_ad/ir/name_table.hpp"

namespace oqe::program_ad {

// Each edge must take one of three shapes, and the first edge that matches none makes the whole
// list unsafe, so an empty list is safe. For example, kind "expression_rebinding_alias" with
// source "expr:3" and target "name:x" passes, but the same edge with target "source:x" returns
// true.
bool has_replay_unsafe_alias(std::span<const ProgramADAliasEdge> alias_edges) noexcept {
    for (const auto& edge : alias_edges) {
        if (edge.kind == "view_alias") continue;
        if (edge.kind == "expression_rebinding_alias" && edge.source.starts_with("expr:") &&
            edge.target.starts_with("name:"))
            continue;
        if (edge.kind == "alias_analysis" && edge.source == "assignment_binding" &&
            edge.target.starts_with("source:"))
            continue;
        return true;
    }
    return false;
}

// The checks run in a fixed order: branch effects first, then control regions, then phi nodes. The
// message of the first rule broken is returned, so later metadata is not examined once one check
// fails.
std::optional<std::string> validate_executed_branch_metadata(const ProgramADEffectIR& ir) {
    NameTable<bool> branch_labels;
    for (const auto& effect : ir.effects) {
        if (effect.op.family != OperationFamily::branch) continue;
        if (effect.kind != "control_branch")
            return format("branch effect {} must have kind control_branch", effect.index);
        if (!effect.inputs.empty())
            return format("branch effect {} must not carry differentiable inputs", effect.index);
        // The labels are the operation texts of the branch effects, which region predicates must
        // name. A repeated label is ignored because only membership is read.
        branch_labels.try_emplace(*effect.operation, true);
    }
    // With neither regions nor phis, only the branch-effect checks above apply. Having one kind
    // without the other is refused.
    if (ir.control_regions.empty() && ir.phi_nodes.empty()) return std::nullopt;
    if (ir.control_regions.empty() || ir.phi_nodes.empty())
        return "runtime branch metadata must include both control regions and phi nodes";

    std::unordered_set<std::uint64_t, IndexHash> skipped;
    std::unordered_map<std::uint64_t, bool, IndexHash> executed;
    for (const auto& region : ir.control_regions) {
        // Regions of this kind are not checked here. They are remembered so that phi nodes
        // pointing at them are passed over rather than refused.
        if (region.kind == "source_control_flow") {
            skipped.insert(region.index);
            continue;
        }
        if (region.kind != "runtime_branch")
            return "only executed runtime_branch metadata is supported by bounded native branch replay";
        if (!region.predicate) return "runtime branch metadata must include a predicate";
        const IrText predicate = *region.predicate;
        if (!predicate.starts_with("branch:"))
            return "runtime branch predicate must reference a branch operation";
        if (!branch_labels.contains(predicate))
            return "runtime branch predicate must match a control_branch effect";
        bool direction;
        // The suffix gives the branch direction: a predicate such as "branch:7:True" requires the
        // region's entered flag to be true.
        if (predicate.ends_with(":True")) {
            direction = true;
        } else if (predicate.ends_with(":False")) {
            direction = false;
        } else {
            return "branch operation must end with :True or :False";
        }
        if (region.entered != direction) return "runtime branch predicate and entered flag disagree";
        // Records each region's direction so that its phi node can be checked. A repeated region
        // index overwrites the earlier entry.
        executed[region.index] = direction;
    }

    std::unordered_map<std::uint64_t, std::uint64_t, IndexHash> phi_counts;
    for (const auto& phi : ir.phi_nodes) {
        if (!phi.control_region) return "runtime branch phi metadata must reference a control region";
        std::uint64_t region = *phi.control_region;
        if (skipped.contains(region)) continue;
        auto it = executed.find(region);
        if (it == executed.end())
            return "runtime branch phi metadata must reference a runtime_branch region";
        if (!phi.selected) return "runtime branch phi metadata must record selected path";
        // The phi's selected path must name the region's recorded direction, so a region entered
        // true needs "executed_true".
        if (*phi.selected != (it->second ? "executed_true" : "executed_false"))
            return "runtime branch phi selected path disagrees with executed branch";
        bool has_true = std::find(phi.incoming.begin(), phi.incoming.end(), "executed_true") !=
                        phi.incoming.end();
        bool has_false = std::find(phi.incoming.begin(), phi.incoming.end(), "executed_false") !=
                         phi.incoming.end();
        if (!has_true || !has_false)
            return "runtime branch phi incoming paths must include executed_true and executed_false";
        // Counted per region so the loop below can demand exactly one phi per executed region.
        // Phis of skipped regions are never counted.
        ++phi_counts[region];
    }
    // Every runtime_branch region needs exactly one phi; a region with none or with two is
    // refused.
    for (const auto& [region, direction] : executed) {
        (void)direction;
        auto it = phi_counts.find(region);
        if (it == phi_counts.end() || it->second != 1)
            return "each runtime branch region must have exactly one phi node";
    }
    return std::nullopt;
}

// When the orderings are already non-decreasing, the identity order is returned without sorting.
// Otherwise stable_sort keeps equal orderings in document order. For example, orderings 2, 1, 1
// give positions 1, 2, 0.
std::vector<std::size_t> evaluation_order(std::span<const ProgramADEffect> effects) {
    std::vector<std::size_t> order(effects.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    bool sorted = true;
    for (std::size_t k = 1; k < effects.size() && sorted; ++k)
        sorted = effects[k - 1].ordering <= effects[k].ordering;
    if (sorted) return order;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return effects[a].ordering < effects[b].ordering;
    });
    return order;
}

}  // namespace oqe::program_ad

// Reading is two-staged: the whole text into a JSON tree (so a syntax failure
// anywhere wins over any schema failure), then the tree onto the records.
// Documents in the canonical spelling that hosts write are first read in one
// pass straight into the records; any other text, and every failure, goes
// through the two stages, which alone word the messages. The format name and
// the record rules are checked on the records either way.
#include "program_ad/ir/reader.hpp"

#include "program_ad/ir/json.hpp"
#include "program_ad/ir/reader_stages.hpp"
#include "program_ad/ir/text_forms.hpp"

namespace oqe::program_ad {

namespace {

// For example, the subject "ssa_values name" gives "program AD IR ssa_values name must be
// non-empty".
std::string non_empty_message(std::string_view subject) {
    return "program AD IR " + std::string(subject) + " must be non-empty";
}

// Checks lists in a fixed order (ssa_values, effects, alias_edges, control_regions, phi_nodes) and
// within each record field by field, returning only the first violation; nullopt means every
// record passes. bytecode_offsets has no rule here.
std::optional<std::string> record_rule_violation(const ProgramADEffectIR& ir) {
    for (const auto& v : ir.ssa_values) {
        if (v.name.empty()) return non_empty_message("ssa_values name");
        if (v.dtype.empty()) return non_empty_message("ssa_values dtype");
    }
    for (const auto& e : ir.effects) {
        if (e.kind.empty()) return non_empty_message("effects kind");
        if (e.target.empty()) return non_empty_message("effects target");
        for (const auto& in : e.inputs)
            if (in.empty()) return non_empty_message("effects inputs");
        // An absent operation is allowed; only one that is present but empty fails.
        if (e.operation && e.operation->empty()) return non_empty_message("effects operation");
    }
    for (const auto& a : ir.alias_edges) {
        if (a.source.empty()) return non_empty_message("alias_edges source");
        if (a.target.empty()) return non_empty_message("alias_edges target");
        if (a.kind.empty()) return non_empty_message("alias_edges kind");
    }
    for (const auto& c : ir.control_regions) {
        if (c.kind.empty()) return non_empty_message("control_regions kind");
        if (c.predicate && c.predicate->empty()) return non_empty_message("control_regions predicate");
        // A present source_line must be at least 1, so 0 is refused while an absent one passes.
        if (c.source_line && *c.source_line == 0)
            return "program AD IR control_regions source_line must be positive when present";
    }
    for (const auto& p : ir.phi_nodes) {
        if (p.target.empty()) return non_empty_message("phi_nodes target");
        // The count is checked before the entries, so a one-entry list holding an empty text
        // reports the count, not the emptiness.
        if (p.incoming.size() < 2)
            return "program AD IR phi_nodes incoming must contain at least two entries";
        for (const auto& in : p.incoming)
            if (in.empty()) return non_empty_message("phi_nodes incoming");
        if (p.selected && p.selected->empty()) return non_empty_message("phi_nodes selected");
        if (p.source_line && *p.source_line == 0)
            return "program AD IR phi_nodes source_line must be positive when present";
    }
    return std::nullopt;
}

// Written into every summary to mark it as metadata only.
constexpr std::string_view metadata_claim_boundary = "metadata_only_no_program_execution";

// Each count is the size of one record list; keys are written in this fixed order, and the format
// is echoed as read.
std::string metadata_summary_json(const ProgramADEffectIR& ir) {
    CompactWriter w;
    w.begin_object();
    w.key("format");
    w.value_string(ir.format);
    w.key("ssa_value_count");
    w.value_unsigned(ir.ssa_values.size());
    w.key("effect_count");
    w.value_unsigned(ir.effects.size());
    w.key("alias_edge_count");
    w.value_unsigned(ir.alias_edges.size());
    w.key("control_region_count");
    w.value_unsigned(ir.control_regions.size());
    w.key("phi_node_count");
    w.value_unsigned(ir.phi_nodes.size());
    w.key("bytecode_offset_count");
    w.value_unsigned(ir.bytecode_offsets.size());
    w.key("claim_boundary");
    w.value_string(metadata_claim_boundary);
    w.end_object();
    return w.take();
}

}  // namespace

Expected<ProgramADEffectIR> parse_program_ad_effect_ir(std::string_view text) {
    // Runs before any JSON reading, so whitespace-only text gets this message rather than a syntax
    // error.
    if (is_blank_text(text)) return unexpected("program AD IR serialization must be non-empty");
    ProgramADEffectIR ir;
    try {
        // Fast path for canonical text; on Irregular the exact reader rereads from scratch, and
        // its failure is returned unchanged because only it words messages.
        ir = read_canonical(text);
    } catch (const Irregular&) {
        auto exact = read_exactly(text);
        if (!exact) return exact;
        ir = std::move(exact).value();
    }
    // The format and record rules are checked after either path, the format first, so both readers
    // are held to the same rules.
    if (ir.format != effect_ir_format)
        return unexpected("program AD IR format must be program_ad_effect_ir.v1");
    if (auto violation = record_rule_violation(ir)) return unexpected(std::move(*violation));
    return ir;
}

Expected<std::string> program_ad_effect_ir_metadata_summary(std::string_view serialization) {
    // A reader failure is forwarded as is; a summary is built only for a document that passed
    // every check.
    auto read = parse_program_ad_effect_ir(serialization);
    if (!read) return std::move(read).failure();
    return metadata_summary_json(read.value());
}

}  // namespace oqe::program_ad

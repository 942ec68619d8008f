// The exact reader: the text into a JSON tree, then the tree onto the
// records through the record reader (record_reader.hpp), which words every
// schema message; the syntax messages come from the JSON stage.
#include "program_ad/ir/json.hpp"
#include "program_ad/ir/reader_stages.hpp"
#include "program_ad/ir/record_reader.hpp"

namespace oqe::program_ad {

namespace {

/// The document's own keys through the record reader.
void read_document(const RecordReader& in, const JsonValue& v, ProgramADEffectIR& r) {
    in.read_object_fields<document_keys>(v, 0, [&](std::size_t k, const JsonValue* f) {
        switch (k) {
            case 0: r.format = in.read_string(*f); break;
            case 1: r.ssa_values = in.read_records<ProgramADSSAValue>(*f); break;
            case 2: r.effects = in.read_records<ProgramADEffect>(*f); break;
            case 3: r.alias_edges = in.read_records<ProgramADAliasEdge>(*f); break;
            case 4: r.control_regions = in.read_records<ProgramADControlRegion>(*f); break;
            case 5: r.phi_nodes = in.read_records<ProgramADPhiNode>(*f); break;
            default: r.bytecode_offsets = in.read_u64_list(*f); break;
        }
    });
}

}  // namespace

/// Steps 2 to 5 through the JSON tree: every syntax and schema message.
Expected<ProgramADEffectIR> read_exactly(std::string_view text) {
    JsonDocument doc;
    std::string syntax_error;
    if (!parse_json(text, doc, syntax_error))
        return unexpected("program AD IR serialization is invalid JSON: " + syntax_error);
    const JsonValue& root = doc.root();
    if (root.kind != JsonKind::object)
        return unexpected("program AD IR serialization must decode to an object");
    static constexpr std::string_view list_keys[] = {"ssa_values",      "effects",
                                                     "alias_edges",     "control_regions",
                                                     "phi_nodes",       "bytecode_offsets"};
    for (std::string_view key : list_keys) {
        const JsonValue* v = doc.find(root, key);
        if (v == nullptr) return unexpected("program AD IR " + std::string(key) + " must be present");
        if (v->kind != JsonKind::array)
            return unexpected("program AD IR " + std::string(key) + " must be a list");
    }
    ProgramADEffectIR ir;
    try {
        read_document(RecordReader(doc, ir.texts), root, ir);
    } catch (SchemaFailure& f) {
        return unexpected("program AD IR serialization does not match schema: " + f.message);
    }
    return ir;
}


}  // namespace oqe::program_ad

// Reading, checking and mirroring the registry snapshot; see
// program_ad_registry_mirror.hpp.
#include "program_ad/ir/program_ad_registry_mirror.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "program_ad/ir/json.hpp"
#include "program_ad/ir/record_reader.hpp"
#include "program_ad/ir/text_forms.hpp"

namespace oqe::program_ad {

using RowSnapshot = ProgramADRegistryDispatchCoverageRowSnapshot;
using Snapshot = ProgramADRegistryDispatchCoverageSnapshot;

// names[k] is the JSON key whose value read() stores for case k. Bit k of optional_fields marks
// names[k] as optional; here those are derivative_rule, nondifferentiable_policy and effect,
// matching the optional_text reads. The default case serves position 15, claim_boundary.
template <>
struct RecordSchema<RowSnapshot> {
    static constexpr std::string_view struct_name =
        "struct ProgramADRegistryDispatchCoverageRowSnapshot";
    static constexpr std::array<std::string_view, 16> names = {
        "family",          "primitive",          "identity",
        "derivative_rule", "has_batching_rule",  "has_lowering_rule",
        "has_lowering_metadata", "has_shape_rule", "has_dtype_rule",
        "has_static_argument_rule", "nondifferentiable_policy", "effect",
        "lowering_metadata_keys", "complete", "blocked_reasons",
        "claim_boundary"};
    static constexpr unsigned optional_fields = (1u << 3) | (1u << 10) | (1u << 11);
    template <class Source>
    static void read(Source&& in, RowSnapshot& r, int k) {
        switch (k) {
            case 0: r.family = in.text(); break;
            case 1: r.primitive = in.text(); break;
            case 2: r.identity = in.text(); break;
            case 3: r.derivative_rule = in.optional_text(); break;
            case 4: r.has_batching_rule = in.boolean(); break;
            case 5: r.has_lowering_rule = in.boolean(); break;
            case 6: r.has_lowering_metadata = in.boolean(); break;
            case 7: r.has_shape_rule = in.boolean(); break;
            case 8: r.has_dtype_rule = in.boolean(); break;
            case 9: r.has_static_argument_rule = in.boolean(); break;
            case 10: r.nondifferentiable_policy = in.optional_text(); break;
            case 11: r.effect = in.optional_text(); break;
            case 12: r.lowering_metadata_keys = in.text_list(); break;
            case 13: r.complete = in.boolean(); break;
            case 14: r.blocked_reasons = in.text_list(); break;
            default: r.claim_boundary = in.text(); break;
        }
    }
};

namespace {

// Positions here are the `k` values handled by the switch in read_snapshot; the last key falls to
// the default case.
constexpr std::array<std::string_view, 7> snapshot_keys = {
    "supported", "covered_primitives", "total_primitives", "blocked_identities",
    "family_counts", "rows", "claim_boundary"};

// The summary always reports this boundary, not the one the snapshot carries.
constexpr std::string_view mirror_claim_boundary =
    "native_program_ad_registry_metadata_mirror_only_no_execution_promotion";

// Kept in ascending byte order, which the binary_search in executable_registry_operations relies
// on.
constexpr std::array<std::string_view, 32> native_primitives = {
    "abs",    "add",      "arccos",     "arcsin",   "cos",      "det",       "diag",
    "diagflat", "divide", "eig",        "eigh",     "eigvals",  "eigvalsh",  "exp",
    "expm1",  "gradient", "log",        "log1p",    "matrix_power", "multi_dot", "multiply",
    "pinv",   "power",    "reciprocal", "sin",      "solve",    "sqrt",      "subtract",
    "svd",    "tan",      "tanh",       "trace"};

// Checks run in order: blank text, JSON syntax, object root, then the schema. Each failure message
// starts with the same prefix, and a SchemaFailure thrown while reading fields becomes the "does
// not match schema" text.
Expected<Snapshot> read_snapshot(std::string_view text) {
    const std::string prefix = "Program AD registry metadata snapshot ";
    if (is_blank_text(text)) return unexpected(prefix + "must be non-empty JSON");
    JsonDocument doc;
    std::string syntax_error;
    if (!parse_json(text, doc, syntax_error)) return unexpected(prefix + "is invalid JSON: " + syntax_error);
    const JsonValue& root = doc.root();
    if (root.kind != JsonKind::object) return unexpected(prefix + "must decode to an object");
    Snapshot s;
    try {
        RecordReader in(doc, s.texts);
        // The callback receives the position of the key in snapshot_keys together with its value.
        in.read_object_fields<snapshot_keys>(root, 0, [&](std::size_t k, const JsonValue* v) {
            switch (k) {
                case 0: s.supported = in.read_bool(*v); break;
                case 1: s.covered_primitives = in.read_u64(*v); break;
                case 2: s.total_primitives = in.read_u64(*v); break;
                case 3: s.blocked_identities = in.read_string_list(*v); break;
                case 4: s.family_counts = in.read_u64_map(*v); break;
                case 5: s.rows = in.read_records<RowSnapshot>(*v); break;
                default: s.claim_boundary = in.read_string(*v); break;
            }
        });
    } catch (SchemaFailure& f) {
        return unexpected(prefix + "does not match schema: " + f.message);
    }
    return s;
}

/// Present, not null, not empty and not "not_declared".
bool declared(const std::optional<IrText>& text) {
    // An empty text and the word "not_declared" count as absent, the same as a missing or null
    // value.
    return text && !text->empty() && *text != "not_declared";
}

using Counts = std::map<IrText, std::uint64_t>;

/// {"key": count, ...} in ascending key order, keys quoted as messages
/// show texts.
std::string counts_text(const Counts& counts) {
    // Gives text like {"a": 2, "b": 1}, with keys in the map's byte-wise order, quoted by
    // append_quoted, and "{}" for an empty map.
    std::string out = "{";
    bool first = true;
    for (const auto& [key, count] : counts) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, key);
        out += ": ";
        append_unsigned(out, count);
    }
    return out + "}";
}

// A facet pairs the name printed in messages and summaries with a predicate over a row.
// Captureless lambdas convert to the plain function pointer, which lets the tables be constexpr.
struct Facet {
    std::string_view name;
    bool (*has)(const RowSnapshot&);
};

/// The facets a complete row must have, in check order.
constexpr std::array<Facet, 8> required_facets = {{
    {"derivative_rule", [](const RowSnapshot& r) { return declared(r.derivative_rule); }},
    {"batching_rule", [](const RowSnapshot& r) { return r.has_batching_rule; }},
    {"lowering_metadata", [](const RowSnapshot& r) { return r.has_lowering_metadata; }},
    {"shape_rule", [](const RowSnapshot& r) { return r.has_shape_rule; }},
    {"dtype_rule", [](const RowSnapshot& r) { return r.has_dtype_rule; }},
    {"static_argument_rule", [](const RowSnapshot& r) { return r.has_static_argument_rule; }},
    {"nondifferentiable_policy", [](const RowSnapshot& r) { return declared(r.nondifferentiable_policy); }},
    {"effect", [](const RowSnapshot& r) { return declared(r.effect); }},
}};

/// The nine facet counts, in ascending key order.
constexpr std::array<Facet, 9> counted_facets = {{
    {"batching_rule", [](const RowSnapshot& r) { return r.has_batching_rule; }},
    {"derivative_rule", [](const RowSnapshot& r) { return declared(r.derivative_rule); }},
    {"dtype_rule", [](const RowSnapshot& r) { return r.has_dtype_rule; }},
    {"effect", [](const RowSnapshot& r) { return declared(r.effect); }},
    {"lowering_metadata", [](const RowSnapshot& r) { return r.has_lowering_metadata; }},
    {"lowering_rule", [](const RowSnapshot& r) { return r.has_lowering_rule; }},
    {"nondifferentiable_policy", [](const RowSnapshot& r) { return declared(r.nondifferentiable_policy); }},
    {"shape_rule", [](const RowSnapshot& r) { return r.has_shape_rule; }},
    {"static_argument_rule", [](const RowSnapshot& r) { return r.has_static_argument_rule; }},
}};

// A complete row must list all three keys in lowering_metadata_keys; order and extra keys do not
// matter.
constexpr std::array<std::string_view, 3> required_lowering_keys = {
    "mlir_op", "nondifferentiable_boundary", "nondifferentiable_boundary_policy"};

/// Every consistency problem, in check order.
std::vector<std::string> consistency_problems(const Snapshot& s, const Counts& family_counts) {
    // Does not stop at the first problem: every violated rule adds its own message, so one row can
    // add several, and the caller joins them all.
    std::vector<std::string> problems;
    auto add = [&](std::string message) { problems.push_back(std::move(message)); };
    auto non_empty = [&](std::string_view subject) { add(std::string(subject) + " must be non-empty"); };
    const std::string reg = "Program AD registry ";
    auto row_name = [](const RowSnapshot& r) { return std::string(r.identity); };

    if (s.claim_boundary.empty()) non_empty("Program AD registry claim_boundary");
    if (s.total_primitives == 0) add(reg + "total_primitives must be positive");
    // rows.size() is compared with the declared total; a separate check below compares
    // covered_primitives with the count of complete rows.
    if (s.rows.size() != s.total_primitives)
        add(format("Program AD registry rows length {} does not match total_primitives {}",
                   s.rows.size(), s.total_primitives));
    if (s.covered_primitives > s.total_primitives) add(reg + "covered_primitives exceeds total_primitives");

    Counts observed;
    std::uint64_t complete_rows = 0;
    for (const RowSnapshot& r : s.rows) {
        // Every row is counted under its family, empty families included, so the comparison with
        // family_counts below sees exactly the rows read.
        ++observed[r.family];
        if (r.family.empty()) non_empty("Program AD registry row family");
        if (r.primitive.empty()) non_empty("Program AD registry row primitive");
        if (r.identity.empty()) non_empty("Program AD registry row identity");
        // Only the presence of both ':' and '@' is checked, not their order: "core:add@1" passes,
        // and so does "a@b:c".
        if (r.identity.find(':') == IrText::npos || r.identity.find('@') == IrText::npos)
            add(reg + "identity " + row_name(r) + " must include family and version");
        if (r.claim_boundary.empty()) non_empty("Program AD registry row claim_boundary");
        // Every row must repeat the snapshot's claim boundary byte for byte.
        if (r.claim_boundary != s.claim_boundary)
            add(reg + "row " + row_name(r) + " claim_boundary diverges from snapshot");
        if (std::any_of(r.blocked_reasons.begin(), r.blocked_reasons.end(),
                        [](IrText reason) { return reason.empty(); }))
            add(reg + "row " + row_name(r) + " blocked_reasons must be non-empty");
        // A complete row must have no blocked reasons, all eight required facets, and all three
        // lowering keys. Each missing item is reported separately.
        if (r.complete) {
            ++complete_rows;
            if (!r.blocked_reasons.empty())
                add(reg + "complete row " + row_name(r) + " must not carry blocked reasons");
            for (const Facet& f : required_facets)
                if (!f.has(r)) add(reg + "complete row " + row_name(r) + " is missing " + std::string(f.name));
            for (std::string_view key : required_lowering_keys)
                if (std::find(r.lowering_metadata_keys.begin(), r.lowering_metadata_keys.end(), key) ==
                    r.lowering_metadata_keys.end())
                    add(reg + "complete row " + row_name(r) + " is missing lowering metadata key " +
                        std::string(key));
        } else if (r.blocked_reasons.empty()) {
            add(reg + "incomplete row " + row_name(r) + " must carry blocked reasons");
        }
    }

    // For example, 5 complete rows with covered_primitives 4 adds this problem even when every
    // other total agrees.
    if (s.covered_primitives != complete_rows)
        add(format("Program AD registry covered_primitives {} does not match complete row count {}",
                   s.covered_primitives, complete_rows));
    std::uint64_t sum = 0;
    for (const auto& [family, count] : family_counts) sum += count;  // wraps past 2^64 - 1
    if (sum != s.total_primitives)
        add(format("Program AD registry family_counts sum {} does not match total_primitives {}", sum,
                   s.total_primitives));
    // Compares keys and counts at once, so a missing family, an extra family or a different count
    // each produce the mismatch message.
    if (family_counts != observed)
        add(reg + "family_counts mismatch: expected " + counts_text(family_counts) + ", observed " +
            counts_text(observed));
    if (std::any_of(s.blocked_identities.begin(), s.blocked_identities.end(),
                    [](IrText identity) { return identity.empty(); }))
        add(reg + "blocked_identities must be non-empty");
    // The snapshot's supported flag must be true exactly when every primitive is covered and no
    // identity is blocked.
    const bool covered = s.covered_primitives == s.total_primitives && s.blocked_identities.empty();
    if (s.supported != covered)
        add(format("Program AD registry supported flag {} does not match coverage state {}",
                   s.supported ? "true" : "false", covered ? "true" : "false"));
    return problems;
}

constexpr std::string_view blocked_identity_prefix = "blocked primitive identity: ";

/// The most bytes of text the summary's blocked reasons may hold together.
/// Each of them repeats its row's identity, so a short snapshot (one long
/// identity, many one-letter reasons) could otherwise ask for a summary
/// thousands of times its own size. A host's registry of a few thousand
/// primitives, each incomplete one with a sentence or two of reasons, lists
/// a megabyte at most.
constexpr std::uint64_t blocked_reason_bound = std::uint64_t{1} << 24;

/// The bytes of the summary's blocked-reason texts, before JSON escaping
/// (saturated).
std::uint64_t blocked_reason_bytes(const Snapshot& s) {
    // Adds up the same texts summary_json writes: for example, a row "f:x@1" with three one-byte
    // reasons gives (5 + 2) * 3 + 3 = 24 bytes. Saturating sums keep a huge snapshot from wrapping
    // below the bound.
    std::uint64_t bytes = 0;
    for (IrText identity : s.blocked_identities)
        bytes = saturating_sum(bytes, saturating_sum(blocked_identity_prefix.size(), identity.size()));
    for (const RowSnapshot& r : s.rows) {
        if (r.complete) continue;
        // Each reason is written as the identity followed by ": ", so those identity bytes count
        // once per reason.
        const std::uint64_t prefix = saturating_sum(r.identity.size(), 2);  // "{identity}: "
        bytes = saturating_sum(bytes, saturating_product({prefix, r.blocked_reasons.size()}));
        for (IrText reason : r.blocked_reasons) bytes = saturating_sum(bytes, reason.size());
    }
    return bytes;
}

// Writes keys in a fixed order. family_counts is the deduplicated map, facet counts follow
// counted_facets, and blocked reasons list blocked identities first, then the reasons of
// incomplete rows in row order.
std::string summary_json(const Snapshot& s, const Counts& family_counts) {
    const bool any_blocked = !s.blocked_identities.empty() ||
                             std::any_of(s.rows.begin(), s.rows.end(), [](const RowSnapshot& r) {
                                 return !r.complete && !r.blocked_reasons.empty();
                             });
    const std::vector<IrText> executable = executable_registry_operations(s.rows);

    CompactWriter w;
    w.begin_object();
    w.key("supported");
    // The snapshot's flag is reported only when the summary lists no blocked reasons.
    w.value_bool(s.supported && !any_blocked);
    w.key("primitive_count");
    w.value_unsigned(s.total_primitives);
    w.key("covered_primitives");
    w.value_unsigned(s.covered_primitives);
    w.key("family_counts");
    w.begin_object();
    for (const auto& [family, count] : family_counts) {
        w.key(family);
        w.value_unsigned(count);
    }
    w.end_object();
    w.key("facet_counts");
    w.begin_object();
    for (const Facet& f : counted_facets) {
        w.key(f.name);
        // For each facet, counts the rows whose predicate holds.
        w.value_unsigned(static_cast<std::uint64_t>(std::count_if(s.rows.begin(), s.rows.end(), f.has)));
    }
    w.end_object();
    w.key("executable_operation_count");
    w.value_unsigned(executable.size());
    w.key("executable_operations");
    w.begin_array();
    for (IrText op : executable) w.value_string(op);
    w.end_array();
    w.key("blocked_reasons");
    w.begin_array();
    std::string text;  // one buffer for every entry
    for (IrText identity : s.blocked_identities) {
        text.assign(blocked_identity_prefix);
        text += identity;
        w.value_string(text);
    }
    for (const RowSnapshot& r : s.rows) {
        if (r.complete) continue;
        for (IrText reason : r.blocked_reasons) {
            text.assign(r.identity);
            text += ": ";
            text += reason;
            w.value_string(text);
        }
    }
    w.end_array();
    w.key("claim_boundary");
    w.value_string(mirror_claim_boundary);
    w.end_object();
    return w.take();
}

}  // namespace

// Returns the primitives in the array's ascending order.
std::vector<std::string_view> native_supported_registry_primitives() {
    return {native_primitives.begin(), native_primitives.end()};
}

// Keeps complete rows whose primitive is one of the native primitives. A primitive shared by
// several rows is listed once, and the result is sorted.
std::vector<IrText> executable_registry_operations(const std::vector<RowSnapshot>& rows) {
    const std::vector<std::string_view> supported = native_supported_registry_primitives();
    std::vector<IrText> out;
    for (const RowSnapshot& r : rows) {
        if (!r.complete || !std::binary_search(supported.begin(), supported.end(), r.primitive)) continue;
        if (std::find(out.begin(), out.end(), r.primitive) == out.end()) out.push_back(r.primitive);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Reading failures pass up unchanged; otherwise the snapshot's counts are deduplicated, every
// consistency problem is reported as one text joined by "; ", the blocked-reason size is bounded,
// and only then is the summary written.
Expected<std::string> mirror_program_ad_registry_metadata(std::string_view text) {
    auto read = read_snapshot(text);
    if (!read) return std::move(read).failure();
    const Snapshot& s = read.value();
    // The map of the snapshot's counts: ordered by key, the last of repeated
    // keys counting.
    Counts family_counts;
    for (const auto& [family, count] : s.family_counts) family_counts[family] = count;
    const std::vector<std::string> problems = consistency_problems(s, family_counts);
    if (!problems.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < problems.size(); ++i) {
            if (i != 0) joined += "; ";
            joined += problems[i];
        }
        return unexpected(std::move(joined));
    }
    // Runs only after the consistency checks pass, so an inconsistent snapshot reports its
    // problems rather than its size.
    if (const std::uint64_t bytes = blocked_reason_bytes(s); bytes > blocked_reason_bound)
        return unexpected(format("Program AD registry mirror blocked_reasons would hold {} bytes, beyond the bound of {}",
                                 bytes, blocked_reason_bound));
    return summary_json(s, family_counts);
}

}  // namespace oqe::program_ad

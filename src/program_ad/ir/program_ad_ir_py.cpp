// Reader of "program_ad_effect_ir.v1" documents, the replay admission rules,
// the forward scalar interpreter's driver and result, and the module functions
// program_ad_effect_ir_metadata_summary and program_ad_effect_ir_interpret_forward.
//
// Reading is two-staged: the whole text into a JSON tree (so a syntax failure
// anywhere wins over any schema failure), then the tree onto the records. The
// record reader visits an object's keys in ascending byte order, the last of
// repeated keys counting, and ignores keys that the record does not define.
// Documents in the canonical spelling that hosts write (each record an object
// with its own keys once, every value of its field's kind) are first read in
// one pass straight into the records; any other text, and every failure, goes
// through the two stages, which alone word the messages.
#include "program_ad/ir/program_ad_ir.hpp"
#include "core/sizes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/binding.hpp"
#include "core/errors.hpp"
#include "program_ad/interp/scalar_forward_ops.hpp"
#include "program_ad/ir/name_table.hpp"
#include "program_ad/ir/program_ad_json.hpp"

namespace oqe::program_ad_ir {

namespace {

using program_ad_json::JsonDocument;
using program_ad_json::JsonKind;
using program_ad_json::JsonValue;

// ------------------------------------------------------------ emptiness

/// Decodes one UTF-8 code point at `pos` (advancing it); a malformed byte
/// reads as itself so that the scan always progresses.
std::uint32_t next_code_point(std::string_view s, std::size_t& pos) noexcept {
    auto b0 = static_cast<unsigned char>(s[pos++]);
    if (b0 < 0x80) return b0;
    int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
    std::uint32_t cp = extra == 3 ? (b0 & 0x07u) : extra == 2 ? (b0 & 0x0Fu) : (b0 & 0x1Fu);
    if (extra == 0 || s.size() - pos < static_cast<std::size_t>(extra)) return b0;
    for (int k = 0; k < extra; ++k) {
        auto b = static_cast<unsigned char>(s[pos + k]);
        if ((b & 0xC0) != 0x80) return b0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    pos += static_cast<std::size_t>(extra);
    return cp;
}

/// The White_Space property.
bool is_unicode_white_space(std::uint32_t cp) noexcept {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

bool is_blank_text(std::string_view s) noexcept {
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (!is_unicode_white_space(next_code_point(s, pos))) return false;
    }
    return true;
}

// ------------------------------------------------- message value forms

struct CodePointRange {
    std::uint32_t lo, hi;
};

constexpr CodePointRange nonprintable_ranges[] = {
#include "program_ad/ir/program_ad_nonprintable_ranges.inc"
};

bool is_printable(std::uint32_t cp) noexcept {
    auto it = std::upper_bound(std::begin(nonprintable_ranges), std::end(nonprintable_ranges), cp,
                               [](std::uint32_t v, const CodePointRange& r) { return v < r.lo; });
    if (it == std::begin(nonprintable_ranges)) return true;
    --it;
    return cp > it->hi;
}

/// A text between double quotes as the messages show it: quote and
/// backslash escaped, \n \r \t \0, other non-printable characters \u{hex}.
void append_quoted_text(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        std::uint32_t cp = next_code_point(s, pos);
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (is_printable(cp) && !(cp >= 0x80 && pos - start == 1)) {
            out.append(s.data() + start, pos - start);
            continue;
        }
        out += "\\u{";
        int shift = 28;
        while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
        for (; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
        out += '}';
    }
    out += '"';
}

std::string found_value(const JsonDocument& doc, const JsonValue& v) {
    std::string out;
    switch (v.kind) {
        case JsonKind::null: return "null";
        case JsonKind::boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
        case JsonKind::unsigned_integer:
            out = "integer `";
            program_ad_json::append_unsigned(out, v.u);
            break;
        case JsonKind::signed_integer:
            out = "integer `-";
            program_ad_json::append_unsigned(out, 0 - static_cast<std::uint64_t>(v.i));
            break;
        case JsonKind::floating:
            out = "floating point `";
            program_ad_json::append_double_form(out, v.d);
            break;
        case JsonKind::string:
            out = "string ";
            append_quoted_text(out, doc.text(v));
            return out;
        case JsonKind::array: return "sequence";
        case JsonKind::object: return "map";
    }
    out += '`';
    return out;
}

// --------------------------------------------------------- record reader

/// A schema mismatch, carrying the record reader's message.
struct SchemaFailure {
    std::string message;
};

class RecordReader {
public:
    RecordReader(const JsonDocument& doc, IrTextStore& store) : doc_(doc), store_(store) {}

    [[noreturn]] void invalid_type(const JsonValue& v, std::string_view expected) const {
        std::string m = "invalid type: " + found_value(doc_, v) + ", expected ";
        m += expected;
        throw SchemaFailure{std::move(m)};
    }

    std::uint64_t read_u64(const JsonValue& v) const {
        if (v.kind == JsonKind::unsigned_integer) return v.u;
        if (v.kind == JsonKind::signed_integer)
            throw SchemaFailure{"invalid value: " + found_value(doc_, v) + ", expected usize"};
        invalid_type(v, "usize");
    }
    std::optional<std::uint64_t> read_optional_u64(const JsonValue* v) const {
        if (v == nullptr || v->kind == JsonKind::null) return std::nullopt;
        return read_u64(*v);
    }
    IrText read_string(const JsonValue& v) const {
        if (v.kind != JsonKind::string) invalid_type(v, "a string");
        // Decoded texts live in the JSON tree, which is dropped after reading.
        if (v.decoded) return store_.keep(doc_.text(v));
        return doc_.text(v);
    }
    std::optional<IrText> read_optional_string(const JsonValue* v) const {
        if (v == nullptr || v->kind == JsonKind::null) return std::nullopt;
        return read_string(*v);
    }
    bool read_bool(const JsonValue& v) const {
        if (v.kind != JsonKind::boolean) invalid_type(v, "a boolean");
        return v.boolean;
    }
    template <class T, class F>
    std::vector<T> read_list(const JsonValue& v, F&& read_element) const {
        if (v.kind != JsonKind::array) invalid_type(v, "a sequence");
        std::vector<T> out;
        out.reserve(v.count);
        for (const JsonValue& e : doc_.elements(v)) out.push_back(read_element(e));
        return out;
    }
    IrTextList read_string_list(const JsonValue& v) const {
        auto texts = read_list<IrText>(v, [&](const JsonValue& e) { return read_string(e); });
        return store_.keep_list(texts);
    }
    std::vector<std::uint64_t> read_u64_list(const JsonValue& v) const {
        return read_list<std::uint64_t>(v, [&](const JsonValue& e) { return read_u64(e); });
    }

    /// Reads a record written as an object or as an array of its fields.
    /// `names` lists the keys in field order; `read_field(k, value)` reads
    /// field k from a value that may be null or absent (nullptr) only for
    /// optional fields, listed in `optional_fields`.
    template <std::size_t N, class F>
    void read_record(const JsonValue& v, const std::array<std::string_view, N>& names,
                     std::uint32_t optional_fields, std::string_view struct_name, F&& read_field) const {
        if (v.kind == JsonKind::array) {
            auto values = doc_.elements(v);
            for (std::size_t k = 0; k < N; ++k) {
                if (k >= values.size()) {
                    std::string m = "invalid length ";
                    program_ad_json::append_unsigned(m, values.size());
                    m += ", expected ";
                    m += struct_name;
                    m += " with ";
                    program_ad_json::append_unsigned(m, N);
                    m += " elements";
                    throw SchemaFailure{std::move(m)};
                }
                read_field(k, &values[k]);
            }
            if (values.size() > N) {
                std::string m = "invalid length ";
                program_ad_json::append_unsigned(m, values.size());
                m += ", expected fewer elements in array";
                throw SchemaFailure{std::move(m)};
            }
            return;
        }
        if (v.kind != JsonKind::object) invalid_type(v, struct_name);
        read_object_fields(v, names, optional_fields, read_field);
    }

    template <std::size_t N, class F>
    void read_object_fields(const JsonValue& v, const std::array<std::string_view, N>& names,
                            std::uint32_t optional_fields, F&& read_field) const {
        std::array<const JsonValue*, N> slots{};
        auto members = doc_.members(v);
        for (std::size_t m = 0; m < members.size(); m += 2) {
            std::string_view key = doc_.text(members[m]);
            for (std::size_t k = 0; k < N; ++k) {
                if (key == names[k]) {
                    slots[k] = &members[m + 1];
                    break;
                }
            }
        }
        for (std::size_t k : sorted_field_order(names)) {
            if (slots[k] != nullptr) read_field(k, slots[k]);
        }
        for (std::size_t k = 0; k < N; ++k) {
            if (slots[k] == nullptr) {
                if (optional_fields & (1u << k)) {
                    read_field(k, nullptr);
                } else {
                    throw SchemaFailure{"missing field `" + std::string(names[k]) + "`"};
                }
            }
        }
    }

    template <std::size_t N>
    static constexpr std::array<std::size_t, N> sorted_field_order(
        const std::array<std::string_view, N>& names) {
        std::array<std::size_t, N> order{};
        for (std::size_t k = 0; k < N; ++k) order[k] = k;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
        return order;
    }

    ProgramADSSAValue read_ssa_value(const JsonValue& v) const {
        static constexpr std::array<std::string_view, 6> names = {"name", "producer", "version",
                                                                  "shape", "dtype", "effect"};
        ProgramADSSAValue r;
        read_record(v, names, 0, "struct ProgramADSSAValue", [&](std::size_t k, const JsonValue* f) {
            switch (k) {
                case 0: r.name = read_string(*f); break;
                case 1: r.producer = read_u64(*f); break;
                case 2: r.version = read_u64(*f); break;
                case 3: r.shape = read_u64_list(*f); break;
                case 4: r.dtype = read_string(*f); break;
                default: r.effect = read_u64(*f); break;
            }
        });
        return r;
    }

    ProgramADEffect read_effect(const JsonValue& v) const {
        static constexpr std::array<std::string_view, 7> names = {
            "index", "kind", "target", "inputs", "version", "ordering", "operation"};
        ProgramADEffect r;
        read_record(v, names, 1u << 6, "struct ProgramADEffect", [&](std::size_t k, const JsonValue* f) {
            switch (k) {
                case 0: r.index = read_u64(*f); break;
                case 1: r.kind = read_string(*f); break;
                case 2: r.target = read_string(*f); break;
                case 3: r.inputs = read_string_list(*f); break;
                case 4: r.version = read_u64(*f); break;
                case 5: r.ordering = read_u64(*f); break;
                default: r.operation = read_optional_string(f); break;
            }
        });
        return r;
    }

    ProgramADAliasEdge read_alias_edge(const JsonValue& v) const {
        static constexpr std::array<std::string_view, 4> names = {"source", "target", "kind",
                                                                  "version"};
        ProgramADAliasEdge r;
        read_record(v, names, 0, "struct ProgramADAliasEdge", [&](std::size_t k, const JsonValue* f) {
            switch (k) {
                case 0: r.source = read_string(*f); break;
                case 1: r.target = read_string(*f); break;
                case 2: r.kind = read_string(*f); break;
                default: r.version = read_u64(*f); break;
            }
        });
        return r;
    }

    ProgramADControlRegion read_control_region(const JsonValue& v) const {
        static constexpr std::array<std::string_view, 5> names = {"index", "kind", "predicate",
                                                                  "entered", "source_line"};
        ProgramADControlRegion r;
        read_record(v, names, (1u << 2) | (1u << 4), "struct ProgramADControlRegion",
                    [&](std::size_t k, const JsonValue* f) {
                        switch (k) {
                            case 0: r.index = read_u64(*f); break;
                            case 1: r.kind = read_string(*f); break;
                            case 2: r.predicate = read_optional_string(f); break;
                            case 3: r.entered = read_bool(*f); break;
                            default: r.source_line = read_optional_u64(f); break;
                        }
                    });
        return r;
    }

    ProgramADPhiNode read_phi_node(const JsonValue& v) const {
        static constexpr std::array<std::string_view, 6> names = {
            "index", "target", "incoming", "control_region", "selected", "source_line"};
        ProgramADPhiNode r;
        read_record(v, names, (1u << 3) | (1u << 4) | (1u << 5), "struct ProgramADPhiNode",
                    [&](std::size_t k, const JsonValue* f) {
                        switch (k) {
                            case 0: r.index = read_u64(*f); break;
                            case 1: r.target = read_string(*f); break;
                            case 2: r.incoming = read_string_list(*f); break;
                            case 3: r.control_region = read_optional_u64(f); break;
                            case 4: r.selected = read_optional_string(f); break;
                            default: r.source_line = read_optional_u64(f); break;
                        }
                    });
        return r;
    }

    void read_document(const JsonValue& v, ProgramADEffectIR& r) const {
        static constexpr std::array<std::string_view, 7> names = {
            "format", "ssa_values", "effects", "alias_edges", "control_regions", "phi_nodes",
            "bytecode_offsets"};
        read_object_fields(v, names, 0, [&](std::size_t k, const JsonValue* f) {
            switch (k) {
                case 0: r.format = read_string(*f); break;
                case 1:
                    r.ssa_values = read_list<ProgramADSSAValue>(
                        *f, [&](const JsonValue& e) { return read_ssa_value(e); });
                    break;
                case 2:
                    r.effects = read_list<ProgramADEffect>(
                        *f, [&](const JsonValue& e) { return read_effect(e); });
                    break;
                case 3:
                    r.alias_edges = read_list<ProgramADAliasEdge>(
                        *f, [&](const JsonValue& e) { return read_alias_edge(e); });
                    break;
                case 4:
                    r.control_regions = read_list<ProgramADControlRegion>(
                        *f, [&](const JsonValue& e) { return read_control_region(e); });
                    break;
                case 5:
                    r.phi_nodes = read_list<ProgramADPhiNode>(
                        *f, [&](const JsonValue& e) { return read_phi_node(e); });
                    break;
                default: r.bytecode_offsets = read_u64_list(*f); break;
            }
        });
    }

private:
    const JsonDocument& doc_;
    IrTextStore& store_;
};

// ------------------------------------------------------ canonical reader

/// The canonical reader met something it leaves to the exact reader.
struct Irregular {};

template <std::size_t N>
bool is_key(std::string_view key, const char (&name)[N]) noexcept {
    if (key.size() != N - 1) return false;
    for (std::size_t k = 0; k + 1 < N; ++k)
        if (key[k] != name[k]) return false;
    return true;
}

/// Bytes that end a plain run inside a JSON string: quote, backslash, controls.
constexpr std::array<bool, 256> string_stops = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

/// Reads a document written in the canonical form that hosts produce: every
/// record an object with each of its keys once and no others, every value of
/// its field's kind. It validates every byte it accepts, so on success the
/// text is valid JSON and the records equal those of the two-stage reader;
/// anything else (including every error) is handed to that reader, which
/// alone words the messages.
class CanonicalReader {
public:
    explicit CanonicalReader(std::string_view text) : t_(text) {}

    ProgramADEffectIR read() {
        ProgramADEffectIR ir;
        store_ = &ir.texts;
        unsigned seen = 0;
        read_object([&](std::string_view key) {
            int k = document_field(key);
            if (k < 0 || (seen & (1u << k))) irregular();
            seen |= 1u << k;
            // Room for as many records as the rest of the text could hold (a
            // canonical record takes at least `min_bytes`), up to a bound, so
            // that typical lists never move their records while growing.
            auto reserve = [&](auto& list, std::size_t min_bytes) {
                list.reserve(std::min<std::size_t>((t_.size() - p_) / min_bytes + 1, 1u << 16));
            };
            switch (k) {
                case 0: ir.format = read_text(); break;
                case 1: reserve(ir.ssa_values, 70); read_array([&] { read_ssa_value(ir.ssa_values.emplace_back()); }); break;
                case 2: reserve(ir.effects, 70); read_array([&] { read_effect(ir.effects.emplace_back()); }); break;
                case 3: read_array([&] { read_alias_edge(ir.alias_edges.emplace_back()); }); break;
                case 4: read_array([&] { read_control_region(ir.control_regions.emplace_back()); }); break;
                case 5: read_array([&] { read_phi_node(ir.phi_nodes.emplace_back()); }); break;
                default:
                    read_array([&] { ir.bytecode_offsets.push_back(read_u64()); });
                    break;
            }
        });
        if (seen != 0x7Fu) irregular();
        skip_whitespace();
        if (p_ != t_.size()) irregular();
        return ir;
    }

private:
    [[noreturn]] static void irregular() { throw Irregular{}; }

    static int document_field(std::string_view key) noexcept {
        if (is_key(key, "effects")) return 2;
        if (is_key(key, "ssa_values")) return 1;
        if (is_key(key, "format")) return 0;
        if (is_key(key, "alias_edges")) return 3;
        if (is_key(key, "control_regions")) return 4;
        if (is_key(key, "phi_nodes")) return 5;
        if (is_key(key, "bytecode_offsets")) return 6;
        return -1;
    }

    // Positions are kept in locals inside the loops: stores through the
    // text's char pointer would otherwise force every update back to memory.
    [[gnu::always_inline]] void skip_whitespace() noexcept {
        std::size_t p = p_;
        const std::size_t n = t_.size();
        const char* t = t_.data();
        while (p < n && (t[p] == ' ' || t[p] == '\n' || t[p] == '\t' || t[p] == '\r')) ++p;
        p_ = p;
    }
    [[gnu::always_inline]] void expect(char c) {
        if (p_ < t_.size() && t_[p_] == c) {
            ++p_;
            return;
        }
        skip_whitespace();
        if (p_ >= t_.size() || t_[p_] != c) irregular();
        ++p_;
    }
    [[gnu::always_inline]] bool consume(char c) {
        if (p_ < t_.size() && t_[p_] == c) {
            ++p_;
            return true;
        }
        skip_whitespace();
        if (p_ < t_.size() && t_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    template <std::size_t N>
    bool consume_word(const char (&w)[N]) {
        skip_whitespace();
        if (t_.size() - p_ < N - 1) return false;
        for (std::size_t k = 0; k + 1 < N; ++k)
            if (t_[p_ + k] != w[k]) return false;
        p_ += N - 1;
        return true;
    }

    template <class F>
    void read_array(F&& element) {
        expect('[');
        if (consume(']')) return;
        do {
            element();
        } while (consume(','));
        expect(']');
    }

    template <class F>
    void read_object(F&& member) {
        expect('{');
        if (consume('}')) return;
        do {
            std::string_view key = read_key();
            expect(':');
            member(key);
        } while (consume(','));
        expect('}');
    }

    /// Keys of the schema need no escapes; an escaped key is left to the exact reader.
    std::string_view read_key() {
        expect('"');
        std::size_t start = p_;
        std::size_t end = plain_run_end(p_);
        if (end >= t_.size() || t_[end] != '"') irregular();
        p_ = end + 1;
        return t_.substr(start, end - start);
    }

    std::uint32_t read_hex4() {
        if (t_.size() - p_ < 4) irregular();
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = t_[p_++];
            int h = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (h < 0) irregular();
            v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        return v;
    }

    /// First position at or after `from` that holds a quote, a backslash or a
    /// control byte (or the end of the text).
    [[gnu::always_inline]] std::size_t plain_run_end(std::size_t from) const noexcept {
        const auto* bytes = reinterpret_cast<const unsigned char*>(t_.data());
        const std::size_t n = t_.size();
#if defined(__SSE2__)
        // Sixteen bytes per step: the loop exit no longer depends on each byte.
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i last_control = _mm_set1_epi8(0x1F);
        while (n - from >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
            const __m128i stops = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
            if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(mask));
            from += 16;
        }
#endif
        while (from < n && !string_stops[bytes[from]]) ++from;
        return from;
    }

    /// A string token: a view of the text when it has no escapes, else its
    /// decoded form kept in the document's store.
    [[gnu::always_inline]] IrText read_text() {
        expect('"');
        std::size_t end = plain_run_end(p_);
        if (end < t_.size() && t_[end] == '"') {
            IrText view(t_.data() + p_, end - p_);
            p_ = end + 1;
            return view;
        }
        return read_escaped_text();
    }
    /// The rest of a string token that is not one plain run.
    [[gnu::noinline]] IrText read_escaped_text() {
        std::string& out = decoded_;
        std::size_t run = p_;
        out.clear();
        while (true) {
            if (p_ >= t_.size()) irregular();
            auto c = static_cast<unsigned char>(t_[p_]);
            if (c == '"') {
                out.append(t_.data() + run, p_ - run);
                ++p_;
                return store_->keep(out);
            }
            if (c < 0x20) irregular();
            if (c != '\\') {
                ++p_;
                continue;
            }
            out.append(t_.data() + run, p_ - run);
            ++p_;
            if (p_ >= t_.size()) irregular();
            char e = t_[p_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t n = read_hex4();
                    if (n >= 0xDC00 && n <= 0xDFFF) irregular();
                    if (n >= 0xD800 && n <= 0xDBFF) {
                        if (t_.substr(p_, 2) != "\\u") irregular();
                        p_ += 2;
                        std::uint32_t n2 = read_hex4();
                        if (n2 < 0xDC00 || n2 > 0xDFFF) irregular();
                        n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
                    }
                    program_ad_json::append_utf8(out, n);
                    break;
                }
                default: irregular();
            }
            run = p_;
        }
    }
    std::optional<IrText> read_optional_string() {
        if (consume_word("null")) return std::nullopt;
        return read_text();
    }

    /// A plain unsigned integer token that fits in 64 bits.
    [[gnu::always_inline]] std::uint64_t read_u64() {
        skip_whitespace();
        const std::size_t start = p_;
        const std::size_t n = t_.size();
        const char* t = t_.data();
        if (n - start >= 8) {
            // Up to seven digits from one 8-byte load, without a branch per digit.
            std::uint64_t word;
            std::memcpy(&word, t + start, 8);
            const std::uint64_t x = word - 0x3030303030303030ull;
            // High bit of each byte that is not a digit; borrows and carries
            // only run upwards, so the lowest such byte is found exactly.
            const std::uint64_t other = (x | (x + 0x7676767676767676ull)) & 0x8080808080808080ull;
            if (other != 0) {
                const int digits = __builtin_ctzll(other) / 8;
                if (digits == 0 || (digits > 1 && t[start] == '0')) irregular();
                const char next = t[start + digits];
                if (next == '.' || next == 'e' || next == 'E') irregular();
                std::uint64_t v = x << (8 * (8 - digits));  // leading zero digits fill the word
                v = v * 10 + (v >> 8);
                v = ((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
                     ((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
                    32;
                p_ = start + static_cast<std::size_t>(digits);
                return v;
            }
        }
        return read_long_u64(start);
    }
    /// An integer token of eight or more digits, or near the end of the text.
    [[gnu::noinline]] std::uint64_t read_long_u64(std::size_t start) {
        const std::size_t n = t_.size();
        const char* t = t_.data();
        std::size_t p = start;
        std::uint64_t v = 0;
        while (p < n && t[p] >= '0' && t[p] <= '9') {
            auto digit = static_cast<std::uint64_t>(t[p] - '0');
            // 19 digits always fit; the twentieth may overflow
            if (p - start >= 19 && v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                irregular();
            v = v * 10 + digit;
            ++p;
        }
        if (p == start || (p - start > 1 && t[start] == '0')) irregular();
        if (p < n && (t[p] == '.' || t[p] == 'e' || t[p] == 'E')) irregular();
        p_ = p;
        return v;
    }
    std::optional<std::uint64_t> read_optional_u64() {
        if (consume_word("null")) return std::nullopt;
        return read_u64();
    }
    bool read_bool() {
        if (consume_word("true")) return true;
        if (consume_word("false")) return false;
        irregular();
    }
    IrTextList read_string_list() {
        list_.clear();
        read_array([&] { list_.push_back(read_text()); });
        return store_->keep_list(list_);
    }

    /// The bytes around the values of one kind of record, taken from the first
    /// record of its list: `gap[i]` runs from the end of the previous value
    /// (or from the opening brace) to the start of value i, and `close` from
    /// the end of the last value through the closing brace. Hosts write every
    /// record of a list alike, so later records are mostly matched against
    /// these bytes instead of being tokenised; equal bytes in the same place
    /// read the same, so the check is as strict as the tokenising one.
    struct Layout {
        static constexpr int max_fields = 8;
        static constexpr std::size_t max_gap = 48;
        int count = -1;  // -1: not learned yet
        std::array<std::int8_t, max_fields> field{};
        std::array<std::uint8_t, max_fields> gap_size{};
        std::array<const char*, max_fields> gap{};
        std::uint8_t close_size = 0;
        const char* close = nullptr;
    };

    [[gnu::always_inline]] bool match(const char* bytes, std::size_t n) noexcept {
        if (t_.size() - p_ < n || !program_ad::same_bytes(t_.data() + p_, bytes, n)) return false;
        p_ += n;
        return true;
    }

    /// Reads one record object; `field(key)` returns the field number or -1.
    template <class Index, class Read>
    void read_record(Layout& layout, unsigned all_fields, unsigned optional_fields, Index&& field,
                     Read&& read_field) {
        skip_whitespace();
        unsigned seen = 0;
        int i = 0;
        if (layout.count > 0) {
            for (; i < layout.count; ++i) {
                if (!match(layout.gap[i], layout.gap_size[i])) break;
                const int k = layout.field[i];
                seen |= 1u << k;
                read_field(k);
            }
            if (i == layout.count && match(layout.close, layout.close_size)) {
                if ((seen | optional_fields) != all_fields) irregular();
                return;
            }
        }
        // Token by token from where the layout stopped matching; the first
        // record of a list is read this way and its layout kept.
        const bool learn = layout.count < 0;
        Layout seen_layout;
        std::size_t gap_start = p_;
        auto note_gap = [&](int n) {
            if (!learn) return;
            std::size_t size = p_ - gap_start;
            if (n >= Layout::max_fields || size > Layout::max_gap) {
                seen_layout.count = -2;
                return;
            }
            seen_layout.gap[n] = t_.data() + gap_start;
            seen_layout.gap_size[n] = static_cast<std::uint8_t>(size);
        };
        bool more;
        if (i == 0) {
            expect('{');
            more = !consume('}');
        } else {
            more = consume(',');
            if (!more) expect('}');
        }
        int n = i;
        if (more) {
            do {
                std::string_view key = read_key();
                expect(':');
                int k = field(key);
                if (k < 0 || (seen & (1u << k))) irregular();
                seen |= 1u << k;
                skip_whitespace();
                note_gap(n);
                if (learn && n < Layout::max_fields) seen_layout.field[n] = static_cast<std::int8_t>(k);
                read_field(k);
                gap_start = p_;
                ++n;
            } while (consume(','));
            expect('}');
        }
        if ((seen | optional_fields) != all_fields) irregular();
        if (learn && seen_layout.count != -2 && n > 0 && p_ - gap_start <= Layout::max_gap) {
            seen_layout.count = n;
            seen_layout.close = t_.data() + gap_start;
            seen_layout.close_size = static_cast<std::uint8_t>(p_ - gap_start);
            layout = seen_layout;
        }
    }

    [[gnu::flatten]] void read_ssa_value(ProgramADSSAValue& r) {
        read_record(
            ssa_layout_,
            0x3Fu, 0u,
            [](std::string_view key) {
                if (is_key(key, "name")) return 0;
                if (is_key(key, "producer")) return 1;
                if (is_key(key, "version")) return 2;
                if (is_key(key, "shape")) return 3;
                if (is_key(key, "dtype")) return 4;
                if (is_key(key, "effect")) return 5;
                return -1;
            },
            [&](int k) {
                switch (k) {
                    case 0: r.name = read_text(); break;
                    case 1: r.producer = read_u64(); break;
                    case 2: r.version = read_u64(); break;
                    case 3: read_array([&] { r.shape.push_back(read_u64()); }); break;
                    case 4: r.dtype = read_text(); break;
                    default: r.effect = read_u64(); break;
                }
            });
    }

    [[gnu::flatten]] void read_effect(ProgramADEffect& r) {
        read_record(
            effect_layout_,
            0x7Fu, 1u << 6,
            [](std::string_view key) {
                if (is_key(key, "index")) return 0;
                if (is_key(key, "kind")) return 1;
                if (is_key(key, "target")) return 2;
                if (is_key(key, "inputs")) return 3;
                if (is_key(key, "version")) return 4;
                if (is_key(key, "ordering")) return 5;
                if (is_key(key, "operation")) return 6;
                return -1;
            },
            [&](int k) {
                switch (k) {
                    case 0: r.index = read_u64(); break;
                    case 1: r.kind = read_text(); break;
                    case 2: r.target = read_text(); break;
                    case 3: r.inputs = read_string_list(); break;
                    case 4: r.version = read_u64(); break;
                    case 5: r.ordering = read_u64(); break;
                    default: r.operation = read_optional_string(); break;
                }
            });
    }

    void read_alias_edge(ProgramADAliasEdge& r) {
        read_record(
            alias_layout_,
            0xFu, 0u,
            [](std::string_view key) {
                if (is_key(key, "source")) return 0;
                if (is_key(key, "target")) return 1;
                if (is_key(key, "kind")) return 2;
                if (is_key(key, "version")) return 3;
                return -1;
            },
            [&](int k) {
                switch (k) {
                    case 0: r.source = read_text(); break;
                    case 1: r.target = read_text(); break;
                    case 2: r.kind = read_text(); break;
                    default: r.version = read_u64(); break;
                }
            });
    }

    void read_control_region(ProgramADControlRegion& r) {
        read_record(
            region_layout_,
            0x1Fu, (1u << 2) | (1u << 4),
            [](std::string_view key) {
                if (is_key(key, "index")) return 0;
                if (is_key(key, "kind")) return 1;
                if (is_key(key, "predicate")) return 2;
                if (is_key(key, "entered")) return 3;
                if (is_key(key, "source_line")) return 4;
                return -1;
            },
            [&](int k) {
                switch (k) {
                    case 0: r.index = read_u64(); break;
                    case 1: r.kind = read_text(); break;
                    case 2: r.predicate = read_optional_string(); break;
                    case 3: r.entered = read_bool(); break;
                    default: r.source_line = read_optional_u64(); break;
                }
            });
    }

    void read_phi_node(ProgramADPhiNode& r) {
        read_record(
            phi_layout_,
            0x3Fu, (1u << 3) | (1u << 4) | (1u << 5),
            [](std::string_view key) {
                if (is_key(key, "index")) return 0;
                if (is_key(key, "target")) return 1;
                if (is_key(key, "incoming")) return 2;
                if (is_key(key, "control_region")) return 3;
                if (is_key(key, "selected")) return 4;
                if (is_key(key, "source_line")) return 5;
                return -1;
            },
            [&](int k) {
                switch (k) {
                    case 0: r.index = read_u64(); break;
                    case 1: r.target = read_text(); break;
                    case 2: r.incoming = read_string_list(); break;
                    case 3: r.control_region = read_optional_u64(); break;
                    case 4: r.selected = read_optional_string(); break;
                    default: r.source_line = read_optional_u64(); break;
                }
            });
    }

    std::string_view t_;
    std::size_t p_ = 0;
    Layout ssa_layout_, effect_layout_, alias_layout_, region_layout_, phi_layout_;
    IrTextStore* store_ = nullptr;
    std::string decoded_;   // scratch for texts spelled with escapes
    std::vector<IrText> list_;  // scratch for one list of texts
};

// ----------------------------------------------------------- record rules

std::string non_empty_message(std::string_view subject) {
    return "program AD IR " + std::string(subject) + " must be non-empty";
}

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
        if (c.source_line && *c.source_line == 0)
            return "program AD IR control_regions source_line must be positive when present";
    }
    for (const auto& p : ir.phi_nodes) {
        if (p.target.empty()) return non_empty_message("phi_nodes target");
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

bool starts_with(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view s, std::string_view suffix) noexcept {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

Outcome<ProgramADEffectIR> read_exactly(std::string_view text);

}  // namespace

IrText IrTextStore::keep(std::string_view text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
    IrText kept(copy.get(), text.size());
    texts_.push_back(std::move(copy));
    return kept;
}

void IrTextStore::new_chunk(std::size_t count) {
    // Chunks grow with the document but stay below the size that the
    // allocator maps afresh for every request (unless one list needs more).
    const std::size_t size = std::max<std::size_t>({count, std::min<std::size_t>(2 * last_chunk_, 4096), 64});
    std::size_t bytes = 0;
    if (!checked_mul(size, sizeof(IrText), bytes)) throw std::bad_alloc();
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    next_ = reinterpret_cast<IrText*>(chunks_.back().get());
    left_ = size;
    last_chunk_ = size;
}

Outcome<ProgramADEffectIR> parse_program_ad_effect_ir(std::string_view text) {
    if (is_blank_text(text)) return Failure{"program AD IR serialization must be non-empty"};
    ProgramADEffectIR ir;
    try {
        ir = CanonicalReader(text).read();
    } catch (const Irregular&) {
        auto exact = read_exactly(text);
        if (!exact) return exact;
        ir = std::move(exact).value();
    }
    if (ir.format != effect_ir_format)
        return Failure{"program AD IR format must be program_ad_effect_ir.v1"};
    if (auto violation = record_rule_violation(ir)) return Failure{std::move(*violation)};
    return ir;
}

namespace {

/// Steps 2 to 5 through the JSON tree: every syntax and schema message.
Outcome<ProgramADEffectIR> read_exactly(std::string_view text) {
    JsonDocument doc;
    std::string syntax_error;
    if (!program_ad_json::parse_json(text, doc, syntax_error))
        return Failure{"program AD IR serialization is invalid JSON: " + syntax_error};
    const JsonValue& root = doc.root();
    if (root.kind != JsonKind::object)
        return Failure{"program AD IR serialization must decode to an object"};
    static constexpr std::string_view list_keys[] = {"ssa_values",      "effects",
                                                     "alias_edges",     "control_regions",
                                                     "phi_nodes",       "bytecode_offsets"};
    for (std::string_view key : list_keys) {
        const JsonValue* v = doc.find(root, key);
        if (v == nullptr) return Failure{"program AD IR " + std::string(key) + " must be present"};
        if (v->kind != JsonKind::array)
            return Failure{"program AD IR " + std::string(key) + " must be a list"};
    }
    ProgramADEffectIR ir;
    try {
        RecordReader(doc, ir.texts).read_document(root, ir);
    } catch (SchemaFailure& f) {
        return Failure{"program AD IR serialization does not match schema: " + f.message};
    }
    return ir;
}

}  // namespace

// ------------------------------------------------------- admission rules

bool has_replay_unsafe_alias(std::span<const ProgramADAliasEdge> alias_edges) noexcept {
    for (const auto& edge : alias_edges) {
        if (edge.kind == "view_alias") continue;
        if (edge.kind == "expression_rebinding_alias" && starts_with(edge.source, "expr:") &&
            starts_with(edge.target, "name:"))
            continue;
        if (edge.kind == "alias_analysis" && edge.source == "assignment_binding" &&
            starts_with(edge.target, "source:"))
            continue;
        return true;
    }
    return false;
}

std::optional<std::string> validate_executed_branch_metadata(const ProgramADEffectIR& ir) {
    program_ad::NameTable<bool> branch_labels;
    for (const auto& effect : ir.effects) {
        if (!effect.operation || !starts_with(*effect.operation, "branch:")) continue;
        if (effect.kind != "control_branch")
            return format("branch effect {} must have kind control_branch", effect.index);
        if (!effect.inputs.empty())
            return format("branch effect {} must not carry differentiable inputs", effect.index);
        branch_labels.try_emplace(*effect.operation, true);
    }
    if (ir.control_regions.empty() && ir.phi_nodes.empty()) return std::nullopt;
    if (ir.control_regions.empty() || ir.phi_nodes.empty())
        return "runtime branch metadata must include both control regions and phi nodes";

    std::unordered_set<std::uint64_t, program_ad::IndexHash> skipped;
    std::unordered_map<std::uint64_t, bool, program_ad::IndexHash> executed;
    for (const auto& region : ir.control_regions) {
        if (region.kind == "source_control_flow") {
            skipped.insert(region.index);
            continue;
        }
        if (region.kind != "runtime_branch")
            return "only executed runtime_branch metadata is supported by bounded native branch replay";
        if (!region.predicate) return "runtime branch metadata must include a predicate";
        const IrText predicate = *region.predicate;
        if (!starts_with(predicate, "branch:"))
            return "runtime branch predicate must reference a branch operation";
        if (!branch_labels.contains(predicate))
            return "runtime branch predicate must match a control_branch effect";
        bool direction;
        if (ends_with(predicate, ":True")) {
            direction = true;
        } else if (ends_with(predicate, ":False")) {
            direction = false;
        } else {
            return "branch operation must end with :True or :False";
        }
        if (region.entered != direction) return "runtime branch predicate and entered flag disagree";
        executed[region.index] = direction;
    }

    std::unordered_map<std::uint64_t, std::uint64_t, program_ad::IndexHash> phi_counts;
    for (const auto& phi : ir.phi_nodes) {
        if (!phi.control_region) return "runtime branch phi metadata must reference a control region";
        std::uint64_t region = *phi.control_region;
        if (skipped.contains(region)) continue;
        auto it = executed.find(region);
        if (it == executed.end())
            return "runtime branch phi metadata must reference a runtime_branch region";
        if (!phi.selected) return "runtime branch phi metadata must record selected path";
        if (*phi.selected != (it->second ? "executed_true" : "executed_false"))
            return "runtime branch phi selected path disagrees with executed branch";
        bool has_true = std::find(phi.incoming.begin(), phi.incoming.end(), "executed_true") !=
                        phi.incoming.end();
        bool has_false = std::find(phi.incoming.begin(), phi.incoming.end(), "executed_false") !=
                         phi.incoming.end();
        if (!has_true || !has_false)
            return "runtime branch phi incoming paths must include executed_true and executed_false";
        ++phi_counts[region];
    }
    for (const auto& [region, direction] : executed) {
        (void)direction;
        auto it = phi_counts.find(region);
        if (it == phi_counts.end() || it->second != 1)
            return "each runtime branch region must have exactly one phi node";
    }
    return std::nullopt;
}

// ------------------------------------------------------------ the driver

ProgramADNativeInterpreterResult ProgramADNativeInterpreterResult::make_supported(
    std::uint64_t effect_count, double value) {
    ProgramADNativeInterpreterResult r;
    r.supported = true;
    r.value = value;
    r.effect_count = effect_count;
    r.supported_effect_count = effect_count;
    return r;
}

ProgramADNativeInterpreterResult ProgramADNativeInterpreterResult::make_unsupported(
    std::uint64_t effect_count, std::uint64_t supported_effect_count,
    std::vector<std::string> blocked_reasons) {
    ProgramADNativeInterpreterResult r;
    r.effect_count = effect_count;
    r.supported_effect_count = supported_effect_count;
    r.blocked_reasons = std::move(blocked_reasons);
    return r;
}

std::string ProgramADNativeInterpreterResult::to_json() const {
    program_ad_json::CompactWriter w;
    w.buffer().reserve(forward_claim_boundary.size() + 160);
    w.begin_object();
    w.key("supported");
    w.value_bool(supported);
    w.key("value");
    if (value) {
        w.value_number(*value);
    } else {
        w.value_null();
    }
    w.key("effect_count");
    w.value_unsigned(effect_count);
    w.key("supported_effect_count");
    w.value_unsigned(supported_effect_count);
    w.key("blocked_reasons");
    w.begin_array();
    for (const auto& reason : blocked_reasons) w.value_string(reason);
    w.end_array();
    w.key("claim_boundary");
    w.value_string(forward_claim_boundary);
    w.end_object();
    return w.take();
}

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

Outcome<ProgramADNativeInterpreterResult> interpret_program_ad_effect_ir_forward(
    std::string_view serialization, std::span<const double> inputs) {
    using Result = ProgramADNativeInterpreterResult;
    auto read = parse_program_ad_effect_ir(serialization);
    if (!read) return Failure{std::move(read).error()};
    const ProgramADEffectIR& ir = read.value();
    const std::uint64_t effect_count = ir.effects.size();
    auto blocked = [&](std::uint64_t evaluated, std::string reason) {
        std::vector<std::string> reasons;
        reasons.push_back(std::move(reason));
        return Result::make_unsupported(effect_count, evaluated, std::move(reasons));
    };

    if (ir.effects.empty()) return blocked(0, "program AD IR contains no effects");
    for (double x : inputs) {
        if (!std::isfinite(x)) return blocked(0, "Native Program AD interpreter inputs must be finite");
    }
    if (has_replay_unsafe_alias(ir.alias_edges))
        return blocked(0, "non-view alias-bearing Program AD IR is outside the bounded native scalar interpreter");
    if (auto message = validate_executed_branch_metadata(ir)) return blocked(0, std::move(*message));

    const std::vector<std::size_t> order = evaluation_order(ir.effects);
    std::uint64_t parameter_count = 0;
    for (const auto& effect : ir.effects) {
        if (is_label(effect.kind, "parameter")) ++parameter_count;
    }
    if (parameter_count != inputs.size())
        return blocked(0, format("Program AD IR parameter count {} does not match input count {}",
                                 parameter_count, static_cast<std::uint64_t>(inputs.size())));
    FlatValueTable values(order.size());
    std::size_t cursor = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const ProgramADEffect& effect = ir.effects[order[k]];
        if (!effect.operation)
            return blocked(k, format("effect {} target {} has no opcode-bearing operation metadata",
                                     effect.index, effect.target));
        // Parameters are counted by kind but bound by operation; an effect on
        // which the two disagree would shift the inputs onto the wrong
        // parameters, so it ends the replay (the reverse case is refused by
        // the parameter rule itself).
        if (is_label(effect.kind, "parameter") && !is_label(*effect.operation, "parameter"))
            return blocked(k, format("effect {} kind parameter must have operation parameter",
                                     effect.index));
        auto value = evaluate_effect(effect, *effect.operation, inputs, cursor, values);
        if (!value) return blocked(k, std::move(value).error());
        values.assign(effect.target, value.value());
    }

    const ProgramADEffect& final_effect = ir.effects[order.back()];
    if (final_effect_is_indexed_multi_output_linalg(final_effect))
        return blocked(effect_count,
                       "indexed multi-output linalg result (inverse/solve) is outside bounded native replay");
    double value = *values.find(final_effect.target);
    if (!std::isfinite(value))
        return blocked(effect_count, "Native Program AD interpreter final value is not finite");
    return Result::make_supported(effect_count, value);
}

// ------------------------------------------------------ module functions

namespace {

constexpr std::string_view metadata_claim_boundary = "metadata_only_no_program_execution";

std::string metadata_summary_json(const ProgramADEffectIR& ir) {
    program_ad_json::CompactWriter w;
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

std::string py_program_ad_effect_ir_metadata_summary(std::string_view serialization) {
    auto read = parse_program_ad_effect_ir(serialization);
    if (!read) throw_value_error(std::move(read).error());
    return metadata_summary_json(read.value());
}

std::string py_program_ad_effect_ir_interpret_forward(std::string_view serialization,
                                                      std::vector<double> inputs) {
    auto result = interpret_program_ad_effect_ir_forward(serialization, inputs);
    if (!result) throw_value_error(std::move(result).error());
    return result.value().to_json();
}

}  // namespace

}  // namespace oqe::program_ad_ir

OQE_FUNCTION(program_ad_effect_ir_metadata_summary, "(serialization)",
             oqe::program_ad_ir::py_program_ad_effect_ir_metadata_summary,
             "binding wrapper returning a JSON metadata summary for a Program AD IR payload.");

OQE_FUNCTION(program_ad_effect_ir_interpret_forward, "(serialization, inputs)",
             oqe::program_ad_ir::py_program_ad_effect_ir_interpret_forward,
             "binding wrapper returning JSON for bounded native scalar Program AD interpretation.");

// Internal to the readers of JSON records (the effect IR document, the
// registry snapshot): mapping a JSON tree onto records through their schemas
// (record_schema.hpp), with the schema messages of both. A record object's
// keys are visited in ascending byte order, the last of repeated keys
// counting; keys that the record does not define are ignored.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "program_ad/ir/json.hpp"
#include "program_ad/ir/record_schema.hpp"
#include "program_ad/ir/records.hpp"
#include "program_ad/ir/text_forms.hpp"

namespace oqe::program_ad {

/// How a schema message shows a found value.
inline std::string found_value(const JsonDocument& doc, const JsonValue& v) {
    std::string out;
    switch (v.kind) {
        case JsonKind::null: return "null";
        case JsonKind::boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
        case JsonKind::unsigned_integer:
            out = "integer `";
            append_unsigned(out, v.u);
            break;
        case JsonKind::signed_integer:
            out = "integer `-";
            append_unsigned(out, 0 - static_cast<std::uint64_t>(v.i));
            break;
        case JsonKind::floating:
            out = "floating point `";
            append_double_form(out, v.d);
            break;
        case JsonKind::string:
            out = "string ";
            append_quoted(out, doc.text(v));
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

    /// An object of counts, read like a record object: keys in ascending
    /// byte order, the last of repeated keys counting.
    std::vector<std::pair<IrText, std::uint64_t>> read_u64_map(const JsonValue& v) const {
        if (v.kind != JsonKind::object) invalid_type(v, "a map");
        auto members = doc_.members(v);
        std::vector<std::size_t> keys;
        keys.reserve(members.size() / 2);
        for (std::size_t m = 0; m < members.size(); m += 2) keys.push_back(m);
        std::stable_sort(keys.begin(), keys.end(), [&](std::size_t a, std::size_t b) {
            return doc_.text(members[a]) < doc_.text(members[b]);
        });
        std::vector<std::pair<IrText, std::uint64_t>> out;
        out.reserve(keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            // Of equal keys, stable sorting leaves the last one last.
            if (k + 1 < keys.size() && doc_.text(members[keys[k]]) == doc_.text(members[keys[k + 1]]))
                continue;
            const std::size_t m = keys[k];
            out.emplace_back(read_string(members[m]), read_u64(members[m + 1]));
        }
        return out;
    }

    /// A field's value (nullptr: an absent optional field) as a schema reads it.
    struct Field {
        const RecordReader& in;
        const JsonValue* v;
        IrText text() const { return in.read_string(*v); }
        std::optional<IrText> optional_text() const { return in.read_optional_string(v); }
        std::uint64_t u64() const { return in.read_u64(*v); }
        std::optional<std::uint64_t> optional_u64() const { return in.read_optional_u64(v); }
        bool boolean() const { return in.read_bool(*v); }
        IrTextList text_list() const { return in.read_string_list(*v); }
        std::vector<std::uint64_t> u64_list() const { return in.read_u64_list(*v); }
        std::vector<std::pair<IrText, std::uint64_t>> u64_map() const { return in.read_u64_map(*v); }
        template <class Record>
        std::vector<Record> records() const { return in.read_records<Record>(*v); }
    };

    template <class Record>
    std::vector<Record> read_records(const JsonValue& v) const {
        return read_list<Record>(v, [&](const JsonValue& e) { return read<Record>(e); });
    }

    /// Reads a record written as an object or as an array of its fields.
    /// `names` lists the keys in field order; `read_field(k, value)` reads
    /// field k from a value that may be null or absent (nullptr) only for
    /// optional fields, listed in `optional_fields`.
    template <const auto& names, class F>
    void read_record(const JsonValue& v, std::uint32_t optional_fields, std::string_view struct_name,
                     F&& read_field) const {
        constexpr std::size_t N = names.size();
        if (v.kind == JsonKind::array) {
            auto values = doc_.elements(v);
            for (std::size_t k = 0; k < N; ++k) {
                if (k >= values.size()) {
                    std::string m = "invalid length ";
                    append_unsigned(m, values.size());
                    m += ", expected ";
                    m += struct_name;
                    m += " with ";
                    append_unsigned(m, N);
                    m += " elements";
                    throw SchemaFailure{std::move(m)};
                }
                read_field(k, &values[k]);
            }
            if (values.size() > N) {
                std::string m = "invalid length ";
                append_unsigned(m, values.size());
                m += ", expected fewer elements in array";
                throw SchemaFailure{std::move(m)};
            }
            return;
        }
        if (v.kind != JsonKind::object) invalid_type(v, struct_name);
        read_object_fields<names>(v, optional_fields, read_field);
    }

    /// `names`: the record's keys in field order, a constant whose byte
    /// order of visit is worked out once.
    template <const auto& names, class F>
    void read_object_fields(const JsonValue& v, std::uint32_t optional_fields, F&& read_field) const {
        constexpr std::size_t N = names.size();
        static constexpr std::array<std::size_t, N> order = sorted_field_order(names);
        std::array<const JsonValue*, N> slots{};
        auto members = doc_.members(v);
        for (std::size_t m = 0; m < members.size(); m += 2) {
            std::string_view key = doc_.text(members[m]);
            for (std::size_t k = 0; k < N; ++k) {
                // Length and end bytes first: most names differ there.
                if (key.size() == names[k].size() && !key.empty() && key.back() == names[k].back() &&
                    key == names[k]) {
                    slots[k] = &members[m + 1];
                    break;
                }
            }
        }
        for (std::size_t k : order) {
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

    /// Reads one record through its schema.
    template <class Record>
    Record read(const JsonValue& v) const {
        using Schema = RecordSchema<Record>;
        Record r;
        read_record<Schema::names>(v, Schema::optional_fields, Schema::struct_name,
                    [&](std::size_t k, const JsonValue* f) { Schema::read(Field{*this, f}, r, static_cast<int>(k)); });
        return r;
    }

private:
    const JsonDocument& doc_;
    IrTextStore& store_;
};

}  // namespace oqe::program_ad

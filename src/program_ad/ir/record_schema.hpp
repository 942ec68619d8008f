// Internal to the reader: one schema per record, read by both the exact and
// the canonical reader. A schema names the record (for messages), lists its
// keys in field order, marks the optional fields (null or absent reads as
// none) and reads field k through a source that offers one reading per
// field kind:
//
//   text(), optional_text(), u64(), optional_u64(), boolean(), text_list(),
//   u64_list()
#pragma once

#include <array>
#include <string_view>

#include "program_ad/ir/records.hpp"

namespace oqe::program_ad {

template <class Record>
struct RecordSchema;

template <>
struct RecordSchema<ProgramADSSAValue> {
    static constexpr std::string_view struct_name = "struct ProgramADSSAValue";
    static constexpr std::array<std::string_view, 6> names = {"name", "producer", "version",
                                                              "shape", "dtype", "effect"};
    static constexpr unsigned optional_fields = 0;
    template <class Source>
    static void read(Source&& in, ProgramADSSAValue& r, int k) {
        switch (k) {
            case 0: r.name = in.text(); break;
            case 1: r.producer = in.u64(); break;
            case 2: r.version = in.u64(); break;
            case 3: r.shape = in.u64_list(); break;
            case 4: r.dtype = in.text(); break;
            default: r.effect = in.u64(); break;
        }
    }
};

template <>
struct RecordSchema<ProgramADEffect> {
    static constexpr std::string_view struct_name = "struct ProgramADEffect";
    static constexpr std::array<std::string_view, 7> names = {
        "index", "kind", "target", "inputs", "version", "ordering", "operation"};
    static constexpr unsigned optional_fields = 1u << 6;
    template <class Source>
    static void read(Source&& in, ProgramADEffect& r, int k) {
        switch (k) {
            case 0: r.index = in.u64(); break;
            case 1: r.kind = in.text(); break;
            case 2: r.target = in.text(); break;
            case 3: r.inputs = in.text_list(); break;
            case 4: r.version = in.u64(); break;
            case 5: r.ordering = in.u64(); break;
            default:
                // Parsed while the text is at hand; a label's refusal waits
                // for the interpreter that reaches the effect.
                r.operation = in.optional_text();
                r.op = r.operation ? parse_operation(*r.operation) : Operation{};
                break;
        }
    }
};

template <>
struct RecordSchema<ProgramADAliasEdge> {
    static constexpr std::string_view struct_name = "struct ProgramADAliasEdge";
    static constexpr std::array<std::string_view, 4> names = {"source", "target", "kind", "version"};
    static constexpr unsigned optional_fields = 0;
    template <class Source>
    static void read(Source&& in, ProgramADAliasEdge& r, int k) {
        switch (k) {
            case 0: r.source = in.text(); break;
            case 1: r.target = in.text(); break;
            case 2: r.kind = in.text(); break;
            default: r.version = in.u64(); break;
        }
    }
};

template <>
struct RecordSchema<ProgramADControlRegion> {
    static constexpr std::string_view struct_name = "struct ProgramADControlRegion";
    static constexpr std::array<std::string_view, 5> names = {"index", "kind", "predicate", "entered",
                                                              "source_line"};
    static constexpr unsigned optional_fields = (1u << 2) | (1u << 4);
    template <class Source>
    static void read(Source&& in, ProgramADControlRegion& r, int k) {
        switch (k) {
            case 0: r.index = in.u64(); break;
            case 1: r.kind = in.text(); break;
            case 2: r.predicate = in.optional_text(); break;
            case 3: r.entered = in.boolean(); break;
            default: r.source_line = in.optional_u64(); break;
        }
    }
};

template <>
struct RecordSchema<ProgramADPhiNode> {
    static constexpr std::string_view struct_name = "struct ProgramADPhiNode";
    static constexpr std::array<std::string_view, 6> names = {
        "index", "target", "incoming", "control_region", "selected", "source_line"};
    static constexpr unsigned optional_fields = (1u << 3) | (1u << 4) | (1u << 5);
    template <class Source>
    static void read(Source&& in, ProgramADPhiNode& r, int k) {
        switch (k) {
            case 0: r.index = in.u64(); break;
            case 1: r.target = in.text(); break;
            case 2: r.incoming = in.text_list(); break;
            case 3: r.control_region = in.optional_u64(); break;
            case 4: r.selected = in.optional_text(); break;
            default: r.source_line = in.optional_u64(); break;
        }
    }
};

/// The document's own keys in field order: the format and the six lists.
inline constexpr std::array<std::string_view, 7> document_keys = {
    "format", "ssa_values", "effects", "alias_edges", "control_regions", "phi_nodes", "bytecode_offsets"};

/// Field number of `key` in `names`, or -1.
template <std::size_t N>
constexpr int field_number(const std::array<std::string_view, N>& names, std::string_view key) noexcept {
    for (std::size_t k = 0; k < N; ++k)
        if (names[k] == key) return static_cast<int>(k);
    return -1;
}

}  // namespace oqe::program_ad

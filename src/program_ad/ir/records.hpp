// The records of a "program_ad_effect_ir.v1" document: plain C++ over texts
// that view the serialization. The only meaning attached while reading is
// each effect's typed operation; the admission rules and the interpreters
// give the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "program_ad/ir/operation.hpp"

namespace oqe::program_ad {

/// A text of a record: a view into the serialization it was read from, or
/// into the document's own store when the serialization spells it with
/// escapes. Either way the serialization must outlive the records.
using IrText = std::string_view;
/// A list of texts, kept contiguously in the document's store.
using IrTextList = std::span<const IrText>;

/// Owns what the records view besides the serialization: decoded texts and
/// the runs of list entries. Nothing it hands out moves while it lives, moves
/// included, so records stay valid when the document is moved.
class IrTextStore {
public:
    IrTextStore() = default;
    IrTextStore(IrTextStore&&) noexcept = default;
    IrTextStore& operator=(IrTextStore&&) noexcept = default;
    IrTextStore(const IrTextStore&) = delete;
    IrTextStore& operator=(const IrTextStore&) = delete;

    /// A stored copy of `text`.
    IrText keep(std::string_view text);
    /// A stored contiguous copy of `items`.
    IrTextList keep_list(std::span<const IrText> items) {
        if (items.empty()) return {};
        if (items.size() > left_) new_chunk(items.size());
        IrText* first = std::uninitialized_copy(items.begin(), items.end(), next_) - items.size();
        next_ += items.size();
        left_ -= items.size();
        return IrTextList(first, items.size());
    }

private:
    /// Starts a chunk with room for at least `count` entries.
    void new_chunk(std::size_t count);

    std::vector<std::unique_ptr<char[]>> texts_;
    std::vector<std::unique_ptr<char[]>> chunks_;  // raw storage of list entries
    IrText* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t last_chunk_ = 0;
};

struct ProgramADSSAValue {
    IrText name;
    std::uint64_t producer = 0;
    std::uint64_t version = 0;
    std::vector<std::uint64_t> shape;  // empty for a scalar; zero dimensions pass the reader
    IrText dtype;
    std::uint64_t effect = 0;
};

struct ProgramADEffect {
    std::uint64_t index = 0;  // printed in messages; not a position
    IrText kind;
    IrText target;
    IrTextList inputs;  // operand names or number literals, in operand order
    std::uint64_t version = 0;
    std::uint64_t ordering = 0;  // replay order, ties kept in document order
    std::optional<IrText> operation;
    Operation op;  // `operation` parsed once by the reader; family none without one
};

struct ProgramADAliasEdge {
    IrText source;
    IrText target;
    IrText kind;
    std::uint64_t version = 0;
};

struct ProgramADControlRegion {
    std::uint64_t index = 0;
    IrText kind;
    std::optional<IrText> predicate;
    bool entered = false;
    std::optional<std::uint64_t> source_line;
};

struct ProgramADPhiNode {
    std::uint64_t index = 0;
    IrText target;
    IrTextList incoming;
    std::optional<std::uint64_t> control_region;
    std::optional<IrText> selected;
    std::optional<std::uint64_t> source_line;
};

/// A read document. Its records view the serialization, which must outlive
/// it; it can be moved but not copied.
struct ProgramADEffectIR {
    IrText format;
    std::vector<ProgramADSSAValue> ssa_values;
    std::vector<ProgramADEffect> effects;
    std::vector<ProgramADAliasEdge> alias_edges;
    std::vector<ProgramADControlRegion> control_regions;
    std::vector<ProgramADPhiNode> phi_nodes;
    std::vector<std::uint64_t> bytecode_offsets;
    IrTextStore texts;

    ProgramADEffectIR() = default;
    ProgramADEffectIR(ProgramADEffectIR&&) noexcept = default;
    ProgramADEffectIR& operator=(ProgramADEffectIR&&) noexcept = default;
};

inline constexpr std::string_view effect_ir_format = "program_ad_effect_ir.v1";

}  // namespace oqe::program_ad

// Program AD effect IR: the records of a "program_ad_effect_ir.v1" document,
// its reader, the replay admission rules and the forward scalar interpreter.
//
// Everything here is plain C++ over owned texts and lists; nothing knows
// Python. Failures are owned texts passed up unchanged: only the reader's
// text becomes an exception (at the binding wrapper), every other refusal
// becomes a blocked reason of a fail-closed result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace oqe::program_ad_ir {

// ------------------------------------------------------------- outcomes

/// An error text: a reader message or a blocked reason, passed up unchanged.
struct Failure {
    std::string text;
};

/// A value, or the failure that stopped its computation.
template <class T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    const std::string& error() const& { return std::get<1>(state_).text; }
    std::string&& error() && { return std::move(std::get<1>(state_).text); }

private:
    std::variant<T, Failure> state_;
};

// -------------------------------------------------------------- records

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

// --------------------------------------------------------------- reader

/// Reads and validates a document. The failure is the first failing check:
/// emptiness, JSON syntax (with byte-based line and column), top-level kind,
/// the six list keys, the record schema, the format name, the record rules.
/// Checks form only; meaning is left to the admission rules and interpreters.
/// The records view `text`, which must outlive them.
Outcome<ProgramADEffectIR> parse_program_ad_effect_ir(std::string_view text);

// ------------------------------------------------------ admission rules

/// True when some edge is not one of the three replay-safe alias forms.
bool has_replay_unsafe_alias(std::span<const ProgramADAliasEdge> alias_edges) noexcept;

/// Nothing when the branch effects, control regions and phi nodes describe
/// executed branches only; otherwise the message of the first violated rule.
std::optional<std::string> validate_executed_branch_metadata(const ProgramADEffectIR& ir);

// ------------------------------------------- forward scalar interpreter

inline constexpr std::string_view forward_claim_boundary =
    "bounded_native_program_ad_ir_scalar_static_signal_static_interpolation_static_stencil_"
    "static_cumulative_and_static_linalg_primitives_dynamic_boundary_fail_closed_audit_"
    "executed_branch_view_assignment_and_expression_alias_metadata_only_no_llvm_jit";

struct ProgramADNativeInterpreterResult {
    bool supported = false;
    std::optional<double> value;
    std::uint64_t effect_count = 0;
    std::uint64_t supported_effect_count = 0;
    std::vector<std::string> blocked_reasons;

    static ProgramADNativeInterpreterResult make_supported(std::uint64_t effect_count,
                                                           double value);
    static ProgramADNativeInterpreterResult make_unsupported(
        std::uint64_t effect_count, std::uint64_t supported_effect_count,
        std::vector<std::string> blocked_reasons);

    /// Compact JSON, keys in field order, ending with the claim boundary.
    std::string to_json() const;
};

/// The driver: reads the document (a reader failure is the only Failure),
/// then answers with a supported or a fail-closed result.
Outcome<ProgramADNativeInterpreterResult> interpret_program_ad_effect_ir_forward(
    std::string_view serialization, std::span<const double> inputs);

/// Positions of the effects in evaluation order: ascending `ordering`,
/// equal orderings in document order.
std::vector<std::size_t> evaluation_order(std::span<const ProgramADEffect> effects);

/// 1.0 for a label ending ":True", 0.0 for ":False", else a failure.
Outcome<double> evaluate_branch_effect(const ProgramADEffect& effect, std::string_view operation);

/// A decimal number literal: optional sign, then digits with at most one
/// point and an optional exponent, or inf / infinity / nan in any case.
/// Overflow reads as an infinity and underflow as zero; no blanks allowed.
std::optional<double> parse_scalar_literal(std::string_view text) noexcept;

/// True for labels beginning "linalg:inv:", "linalg:solve:" or "linalg:pinv:".
bool final_effect_is_indexed_multi_output_linalg(const ProgramADEffect& effect) noexcept;

}  // namespace oqe::program_ad_ir

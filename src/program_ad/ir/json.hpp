// The Program AD component's own JSON: a strict reader into a flat tree and a
// compact writer. Both work on byte ranges (NUL-safe) and never recurse deeper
// than the reader's nesting limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oqe::program_ad {

// ------------------------------------------------------------- reading

enum class JsonKind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,  // non-negative, fits in 64 bits, no fraction or exponent
    signed_integer,    // negative, fits in 64 bits, no fraction or exponent
    floating,          // every other number, "-0" included
    string,
    array,
    object,
};

/// One value of the tree. Containers own a contiguous run of the document's
/// nodes: an array its elements, an object its members as key, value pairs.
struct JsonValue {
    JsonKind kind = JsonKind::null;
    bool boolean = false;
    bool decoded = false;  // string text lives in the document's decode buffer
    union {
        std::uint64_t u;
        std::int64_t i;
        double d;
        std::size_t first;  // string: byte offset; container: first child node
    };
    std::size_t count = 0;  // string: byte length; array: elements; object: members

    JsonValue() : u(0) {}
};

/// A parsed text. Views into the source text, which must outlive it.
class JsonDocument {
public:
    const JsonValue& root() const noexcept { return nodes_[root_]; }

    std::string_view text(const JsonValue& v) const noexcept {
        const char* base = v.decoded ? decoded_.data() : source_.data();
        return {base + v.first, v.count};
    }
    std::span<const JsonValue> elements(const JsonValue& v) const noexcept {
        return {nodes_.data() + v.first, v.count};
    }
    /// Object members as alternating key and value nodes (2 * count entries),
    /// in document order, repeated keys included.
    std::span<const JsonValue> members(const JsonValue& v) const noexcept {
        return {nodes_.data() + v.first, 2 * v.count};
    }
    /// The value of the last member named `key`, or nullptr.
    const JsonValue* find(const JsonValue& object, std::string_view key) const noexcept;

private:
    friend class JsonParser;
    std::string_view source_;
    std::string decoded_;
    std::vector<JsonValue> nodes_;
    std::size_t root_ = 0;
};

/// Reads `text` as one strict JSON value (objects and arrays nest at most 127
/// deep). On failure returns false and sets `error` to "{message} at line {}
/// column {}", line and column counted in bytes.
bool parse_json(std::string_view text, JsonDocument& out, std::string& error);

/// The value of a hexadecimal digit, or -1.
int hex_value(char c) noexcept;

/// The byte that a one-character escape stands for (the character after the
/// backslash: " \\ / b f n r t), or -1 (for 'u' and for invalid escapes).
int simple_escape(char e) noexcept;

// ------------------------------------------------------------- writing

/// Shortest round-trip digits; positional for decimal exponents -5..15 with
/// a fractional part always shown (1.0), else d.ddde±x. Infinite and NaN
/// values are written as null.
void append_number(std::string& out, double v);

/// Same digits as append_number, but without the null case (for messages).
void append_double_form(std::string& out, double v);

void append_unsigned(std::string& out, std::uint64_t v);

/// One code point (below U+110000, not a surrogate) as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

/// A JSON string: quote and backslash escaped, \b \f \n \r \t, other bytes
/// below 0x20 as \u00xx, everything else unchanged.
void append_string(std::string& out, std::string_view s);

/// The bytes append_string writes for `s`, quotes excluded.
std::uint64_t written_string_size(std::string_view s) noexcept;

/// Builds one compact JSON text; commas are placed automatically.
class CompactWriter {
public:
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view k) {
        separate();
        append_string(out_, k);
        out_ += ':';
        after_key_ = true;
    }
    void value_string(std::string_view s) { separate(); append_string(out_, s); }
    void value_number(double v) { separate(); append_number(out_, v); }
    void value_unsigned(std::uint64_t v) { separate(); append_unsigned(out_, v); }
    void value_bool(bool b) { separate(); out_ += b ? "true" : "false"; }
    void value_null() { separate(); out_ += "null"; }

    /// Separates a value that the caller then appends to the returned
    /// buffer, already in its JSON form.
    std::string& raw_value() {
        separate();
        return out_;
    }

    std::string take() { return std::move(out_); }
    std::string& buffer() noexcept { return out_; }

private:
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_.empty()) {
            if (!first_.back()) out_ += ',';
            first_.back() = false;
        }
    }
    void open(char c) {
        separate();
        out_ += c;
        first_.push_back(true);
    }
    void close(char c) {
        out_ += c;
        first_.pop_back();
    }

    std::string out_;
    std::vector<bool> first_;
    bool after_key_ = false;
};

}  // namespace oqe::program_ad

// Strict JSON reader into a flat tree, and the compact writer.
//
// The reader is a recursive descent over bytes bounded to 127 nested levels.
// The tree is a single vector holding one copy of every node (24 bytes, at
// most one per two bytes of text): a first pass counts each container's
// direct children, the vector is reserved once for them all, and each
// container's run is placed when it opens and filled as its children are read.
// The counting pass splits the text into tokens as the parser does up to the
// first byte the parser refuses, so the parser never finds more children or
// containers than were counted; a run that would overflow is an internal
// failure. Positions are reported as line and byte column of the byte at which
// the failure is detected (or the end of the text).
#include "program_ad/ir/json.hpp"
#include "program_ad/ir/number_literal.hpp"
#include "core/errors.hpp"
#include "core/sizes.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

namespace oqe::program_ad {

namespace {

constexpr int max_depth = 127;

/// A syntax failure: its message and the number of bytes read up to and
/// including the failing byte.
struct SyntaxFailure {
    const char* message;
    std::size_t consumed;
};

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_whitespace(char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

/// A byte that no scalar (number or literal) run outside strings holds.
bool ends_scalar(char c) noexcept {
    switch (c) {
        case '"': case '[': case ']': case '{': case '}': case ',': case ':': return true;
        default: return is_whitespace(c);
    }
}

/// Whether any of the eight bytes of `w` is `b` (no false positives).
bool has_byte(std::uint64_t w, char b) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const std::uint64_t x = w ^ (ones * static_cast<unsigned char>(b));
    return ((x - ones) & ~x & highs) != 0;
}

/// Each container's direct child nodes, in order of opening, held while the
/// tree is built: one byte each, and each count from 255 up beside them by
/// index, so they add at most about half a byte per byte of text to the tree.
class ChildCounts {
public:
    std::size_t nodes = 1;    // every run and the root
    std::size_t decoded = 0;  // bytes inside strings that hold a backslash

    ChildCounts() = default;
    /// Room for every container of `text_size` bytes at once: each but the
    /// ones left open takes two bytes, so the counts never move while growing.
    explicit ChildCounts(std::size_t text_size) { small_.reserve(text_size / 2 + max_depth); }

    std::size_t open() {
        small_.push_back(0);
        return small_.size() - 1;
    }

    void close(std::size_t index, std::size_t count) {
        if (!checked_add(nodes, count, nodes)) throw std::bad_alloc();
        if (count < wide) {
            small_[index] = static_cast<std::uint8_t>(count);
            return;
        }
        small_[index] = wide;
        large_.emplace_back(index, count);
    }

    /// Puts the large counts in order of opening.
    void finish() { std::sort(large_.begin(), large_.end()); }

    /// The count of the next container in order of opening; false past the last.
    bool next(std::size_t& count) {
        if (next_small_ == small_.size()) return false;
        const std::size_t index = next_small_++;
        if (small_[index] != wide) {
            count = small_[index];
            return true;
        }
        if (next_large_ == large_.size() || large_[next_large_].first != index)
            panic("JSON reader lost the count of a container with many children");
        count = large_[next_large_++].second;
        return true;
    }

private:
    static constexpr std::uint8_t wide = 255;
    std::vector<std::uint8_t> small_;
    std::vector<std::pair<std::size_t, std::size_t>> large_;  // (index, count), count >= wide
    std::size_t next_small_ = 0;
    std::size_t next_large_ = 0;
};

/// Splits the text into tokens as the parser does: a string ends at the
/// first unescaped quote (a backslash escapes the next byte, whatever it is),
/// and every maximal run of other bytes outside strings that are not white
/// space or one of []{},: is one scalar. Each token inside a container is one
/// of its nodes (an object's key and value are two). The pass stops where the
/// root value ends, where nesting would pass the limit, or at a byte that
/// cannot start or follow a value there, all of which the parser refuses at
/// that byte or earlier; whatever it counts beyond the parser's first refusal
/// is room never used.
ChildCounts count_children(std::string_view text) {
    ChildCounts counts(text.size());
    std::size_t index[max_depth];     // the open containers, innermost last
    std::size_t children[max_depth];  // and their child nodes so far
    int depth = 0;
    const std::size_t n = text.size();
    std::size_t pos = 0;
    while (pos < n) {
        const char c = text[pos];
        if (is_whitespace(c)) {
            ++pos;
            continue;
        }
        if (c == ']' || c == '}' || c == ',' || c == ':') {
            if (depth == 0) break;
            ++pos;
            if (c == ']' || c == '}') {
                --depth;
                counts.close(index[depth], children[depth]);
                if (depth == 0) break;
            }
            continue;
        }
        if (depth > 0) ++children[depth - 1];
        if (c == '[' || c == '{') {
            if (depth == max_depth) break;
            index[depth] = counts.open();
            children[depth] = 0;
            ++depth;
            ++pos;
            continue;
        }
        if (c == '"') {
            const std::size_t start = ++pos;
            bool escaped = false;
            while (true) {
                while (pos + 8 <= n) {
                    std::uint64_t w;
                    std::memcpy(&w, text.data() + pos, 8);
                    if (has_byte(w, '"') || has_byte(w, '\\')) break;
                    pos += 8;
                }
                while (pos < n && text[pos] != '"' && text[pos] != '\\') ++pos;
                if (pos >= n || text[pos] == '"') break;
                escaped = true;
                pos += 2;
            }
            if (pos >= n) break;
            if (escaped && !checked_add(counts.decoded, pos - start, counts.decoded)) throw std::bad_alloc();
            ++pos;
        } else {
            while (pos < n && !ends_scalar(text[pos])) ++pos;
        }
        if (depth == 0) break;
    }
    // Containers the text leaves open still get room for what they hold.
    while (depth > 0) {
        --depth;
        counts.close(index[depth], children[depth]);
    }
    counts.finish();
    return counts;
}

}  // namespace

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int simple_escape(char e) noexcept {
    switch (e) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return -1;
    }
}

class JsonParser {
public:
    JsonParser(std::string_view text, JsonDocument& doc) : text_(text), doc_(doc) {}

    void run() {
        counts_ = count_children(text_);
        reserved_ = counts_.nodes;
        doc_.source_ = text_;
        doc_.decoded_ = std::string();
        doc_.decoded_.reserve(counts_.decoded);
        doc_.nodes_ = std::vector<JsonValue>();
        doc_.nodes_.reserve(result_count(sizeof(JsonValue), reserved_));
        doc_.nodes_.resize(1);
        doc_.root_ = 0;
        JsonValue root;
        parse_value(root);
        skip_whitespace();
        if (pos_ != text_.size()) fail("trailing characters", pos_ + 1);
        doc_.nodes_[0] = root;
    }

private:
    [[noreturn]] static void fail(const char* message, std::size_t consumed) {
        throw SyntaxFailure{message, consumed};
    }
    [[noreturn]] void fail_at_end(const char* message) const { fail(message, text_.size()); }

    bool at_end() const noexcept { return pos_ >= text_.size(); }

    void skip_whitespace() noexcept {
        while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
    }

    void parse_value(JsonValue& out) {
        skip_whitespace();
        if (at_end()) fail_at_end("EOF while parsing a value");
        switch (text_[pos_]) {
            case 'n':
                ++pos_;
                parse_ident("ull");
                out.kind = JsonKind::null;
                return;
            case 't':
                ++pos_;
                parse_ident("rue");
                out.kind = JsonKind::boolean;
                out.boolean = true;
                return;
            case 'f':
                ++pos_;
                parse_ident("alse");
                out.kind = JsonKind::boolean;
                out.boolean = false;
                return;
            case '-':
                parse_number(out);
                return;
            case '"':
                ++pos_;
                parse_string(out);
                return;
            case '[':
                parse_array(out);
                return;
            case '{':
                parse_object(out);
                return;
            default:
                if (is_digit(text_[pos_])) {
                    parse_number(out);
                    return;
                }
                fail("expected value", pos_ + 1);
        }
    }

    void parse_ident(std::string_view rest) {
        for (char expected : rest) {
            if (at_end()) fail_at_end("EOF while parsing a value");
            if (text_[pos_++] != expected) fail("expected ident", pos_);
        }
    }

    void parse_number(JsonValue& out) {
        const std::size_t start = pos_;
        const bool negative = text_[pos_] == '-';
        if (negative) ++pos_;
        if (at_end()) fail_at_end("EOF while parsing a value");
        char c = text_[pos_++];
        std::uint64_t significand = 0;
        bool wide = false;  // the integer part does not fit in 64 bits
        if (c == '0') {
            if (!at_end() && is_digit(text_[pos_])) fail("invalid number", pos_ + 1);
        } else if (c >= '1' && c <= '9') {
            significand = static_cast<std::uint64_t>(c - '0');
            while (!at_end() && is_digit(text_[pos_])) {
                auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
                if (!wide && (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10))
                    wide = true;
                if (!wide) significand = significand * 10 + digit;
                ++pos_;
            }
        } else {
            fail("invalid number", pos_);
        }
        bool integral = true;
        if (!at_end() && text_[pos_] == '.') {
            integral = false;
            ++pos_;
            std::size_t digits_start = pos_;
            while (!at_end() && is_digit(text_[pos_])) ++pos_;
            if (pos_ == digits_start) {
                if (at_end()) fail_at_end("EOF while parsing a value");
                fail("invalid number", pos_ + 1);
            }
        }
        if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (at_end()) fail_at_end("EOF while parsing a value");
            if (!is_digit(text_[pos_++])) fail("invalid number", pos_);
            while (!at_end() && is_digit(text_[pos_])) ++pos_;
        }
        if (integral && !wide) {
            if (!negative) {
                out.kind = JsonKind::unsigned_integer;
                out.u = significand;
                return;
            }
            if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
                out.kind = JsonKind::signed_integer;
                out.i = static_cast<std::int64_t>(0 - significand);
                return;
            }
            out.kind = JsonKind::floating;
            out.d = -static_cast<double>(significand);
            return;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        double value = 0.0;
        auto res = std::from_chars(first, last, value);
        if (res.ec == std::errc::result_out_of_range) {
            std::string_view digits(first + (negative ? 1 : 0), last - first - (negative ? 1 : 0));
            if (decimal_overflows(digits)) fail("number out of range", pos_);
            value = negative ? -0.0 : 0.0;
        } else if (res.ec != std::errc() || res.ptr != last) {
            fail("invalid number", pos_);
        }
        if (std::isinf(value)) fail("number out of range", pos_);
        out.kind = JsonKind::floating;
        out.d = value;
    }

    std::uint32_t read_hex4() {
        if (text_.size() - pos_ < 4) fail_at_end("EOF while parsing a string");
        std::uint32_t v = 0;
        bool ok = true;
        for (int k = 0; k < 4; ++k) {
            int h = hex_value(text_[pos_ + k]);
            if (h < 0) ok = false;
            v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
        }
        pos_ += 4;
        if (!ok) fail("invalid escape", pos_);
        return v;
    }

    /// pos_ is just past the opening quote; leaves it past the closing one.
    void parse_string(JsonValue& out) {
        out.kind = JsonKind::string;
        const std::size_t start = pos_;
        // Eight bytes at a time while none is a quote, a backslash or a
        // control character.
        while (pos_ + 8 <= text_.size()) {
            std::uint64_t w;
            std::memcpy(&w, text_.data() + pos_, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            const std::uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
            const std::uint64_t special = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) |
                                          ((w - ones * 0x20) & ~w);
            if (special & highs) break;
            pos_ += 8;
        }
        while (true) {
            if (at_end()) fail_at_end("EOF while parsing a string");
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                out.first = start;
                out.count = pos_ - start;
                ++pos_;
                return;
            }
            if (c == '\\') break;
            if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1);
            ++pos_;
        }
        std::string& buf = doc_.decoded_;
        const std::size_t offset = buf.size();
        buf.append(text_.data() + start, pos_ - start);
        while (true) {
            if (at_end()) fail_at_end("EOF while parsing a string");
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                break;
            }
            if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1);
            if (c != '\\') {
                std::size_t run = pos_;
                while (run < text_.size()) {
                    auto r = static_cast<unsigned char>(text_[run]);
                    if (r == '"' || r == '\\' || r < 0x20) break;
                    ++run;
                }
                buf.append(text_.data() + pos_, run - pos_);
                pos_ = run;
                continue;
            }
            ++pos_;
            if (at_end()) fail_at_end("EOF while parsing a string");
            char e = text_[pos_++];
            if (e == 'u') {
                buf_append_escape(buf);
            } else if (const int c = simple_escape(e); c >= 0) {
                buf += static_cast<char>(c);
            } else {
                fail("invalid escape", pos_);
            }
        }
        out.decoded = true;
        out.first = offset;
        out.count = buf.size() - offset;
    }

    void buf_append_escape(std::string& buf) {
        std::uint32_t n = read_hex4();
        if (n >= 0xDC00 && n <= 0xDFFF) fail("lone leading surrogate in hex escape", pos_);
        if (n < 0xD800 || n > 0xDBFF) {
            append_utf8(buf, n);
            return;
        }
        if (at_end()) fail_at_end("EOF while parsing a string");
        if (text_[pos_++] != '\\') fail("unexpected end of hex escape", pos_);
        if (at_end()) fail_at_end("EOF while parsing a string");
        if (text_[pos_++] != 'u') fail("unexpected end of hex escape", pos_);
        std::uint32_t n2 = read_hex4();
        if (n2 < 0xDC00 || n2 > 0xDFFF) fail("lone leading surrogate in hex escape", pos_);
        append_utf8(buf, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    }

    void enter() {
        if (++depth_ > max_depth) fail("recursion limit exceeded", pos_ + 1);
        ++pos_;
    }

    /// The run of the container just entered, next in order of opening, placed
    /// after every run so far, inside the reservation.
    struct Run {
        std::size_t first;
        std::size_t size;
        std::size_t filled = 0;
    };

    Run open_run() {
        std::size_t size = 0;
        if (!counts_.next(size)) panic("JSON reader opened a container its counting pass did not see");
        const std::size_t first = placed_;
        if (size > reserved_ - first) panic("JSON reader ran past the nodes it reserved");
        placed_ = first + size;
        return {first, size};
    }

    /// The vector grows only up to the nodes written, always within its
    /// reservation, so a text refused early never touches the room it was
    /// counted for, and nothing moves.
    void place(Run& run, const JsonValue& child) {
        if (run.filled == run.size) panic("JSON reader found more children than its counting pass");
        const std::size_t at = run.first + run.filled++;
        auto& nodes = doc_.nodes_;
        if (at >= nodes.size()) nodes.resize(at + 1);
        nodes[at] = child;
    }

    void parse_array(JsonValue& out) {
        enter();
        out.kind = JsonKind::array;
        Run run = open_run();
        bool first = true;
        while (true) {
            skip_whitespace();
            if (at_end()) fail_at_end("EOF while parsing a list");
            char c = text_[pos_];
            if (c == ']') {
                ++pos_;
                break;
            }
            if (!first) {
                if (c != ',') fail("expected `,` or `]`", pos_ + 1);
                ++pos_;
                skip_whitespace();
                if (at_end()) fail_at_end("EOF while parsing a value");
                if (text_[pos_] == ']') fail("trailing comma", pos_ + 1);
            }
            first = false;
            JsonValue element;
            parse_value(element);
            place(run, element);
        }
        out.first = run.first;
        out.count = run.filled;
        --depth_;
    }

    void parse_object(JsonValue& out) {
        enter();
        out.kind = JsonKind::object;
        Run run = open_run();
        bool first = true;
        while (true) {
            skip_whitespace();
            if (at_end()) fail_at_end("EOF while parsing an object");
            char c = text_[pos_];
            if (c == '}') {
                ++pos_;
                break;
            }
            if (!first) {
                if (c != ',') fail("expected `,` or `}`", pos_ + 1);
                ++pos_;
                skip_whitespace();
                if (at_end()) fail_at_end("EOF while parsing a value");
                c = text_[pos_];
                if (c == '}') fail("trailing comma", pos_ + 1);
            }
            first = false;
            if (c != '"') fail("key must be a string", pos_ + 1);
            ++pos_;
            JsonValue key;
            parse_string(key);
            skip_whitespace();
            if (at_end()) fail_at_end("EOF while parsing an object");
            if (text_[pos_] != ':') fail("expected `:`", pos_ + 1);
            ++pos_;
            JsonValue value;
            parse_value(value);
            place(run, key);
            place(run, value);
        }
        out.first = run.first;
        out.count = run.filled / 2;
        --depth_;
    }

    std::string_view text_;
    JsonDocument& doc_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    ChildCounts counts_;
    std::size_t reserved_ = 0;  // the nodes the document's vector holds room for
    std::size_t placed_ = 1;    // the nodes taken by the root and the runs so far
};

const JsonValue* JsonDocument::find(const JsonValue& object, std::string_view key) const noexcept {
    auto m = members(object);
    for (std::size_t k = m.size(); k >= 2; k -= 2) {
        if (text(m[k - 2]) == key) return &m[k - 1];
    }
    return nullptr;
}

bool parse_json(std::string_view text, JsonDocument& out, std::string& error) {
    try {
        JsonParser(text, out).run();
        return true;
    } catch (const SyntaxFailure& f) {
        // Line and column of the last byte read: a failing line feed itself
        // counts as the start of the next line (column 0).
        std::size_t consumed = f.consumed < text.size() ? f.consumed : text.size();
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t k = 0; k < consumed; ++k) {
            if (text[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        error = f.message;
        error += " at line ";
        append_unsigned(error, line);
        error += " column ";
        append_unsigned(error, consumed - line_start);
        return false;
    }
}

// ------------------------------------------------------------- writing

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}


void append_unsigned(std::string& out, std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void append_double_form(std::string& out, double v) {
    if (append_non_finite(out, v)) return;
    // Shortest round-trip digits; scientific form outside [1e-5, 1e16), e.g. "-1.25e-07".
    const ShortestDigits d = shortest_digits(v);
    const char* digits = d.digits;
    const std::size_t n = d.count;
    const int exponent = d.exponent;
    if (d.negative) out += '-';
    if (exponent >= -5 && exponent <= 15) {
        if (exponent >= 0) {
            auto whole = static_cast<std::size_t>(exponent) + 1;
            if (n <= whole) {
                out.append(digits, n);
                out.append(whole - n, '0');
                out += ".0";
            } else {
                out.append(digits, whole);
                out += '.';
                out.append(digits + whole, n - whole);
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits, n);
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits + 1, n - 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    append_unsigned(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
}

void append_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    append_double_form(out, v);
}

void append_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        auto c = static_cast<unsigned char>(s[k]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, k - run);
        run = k + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

std::uint64_t written_string_size(std::string_view s) noexcept {
    std::uint64_t size = s.size();
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        const bool short_escape = c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
        size += short_escape ? 1 : 5;
    }
    return size;
}

}  // namespace oqe::program_ad

// Strict JSON reader into a flat tree, and the compact writer.
//
// The reader is a recursive descent over bytes bounded to 127 nested levels.
// A container's children are collected on a scratch stack and moved into the
// document as one contiguous run when the container closes, so the tree is a
// single vector. Positions are reported as line and byte column of the byte at
// which the failure is detected (or the end of the text).
#include "program_ad/ir/json.hpp"
#include "program_ad/ir/number_literal.hpp"
#include "core/errors.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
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
        doc_.source_ = text_;
        doc_.decoded_.clear();
        doc_.nodes_.clear();
        doc_.nodes_.reserve(text_.size() / 16 + 1);
        JsonValue root;
        parse_value(root);
        skip_whitespace();
        if (pos_ != text_.size()) fail("trailing characters", pos_ + 1);
        doc_.nodes_.push_back(root);
        doc_.root_ = doc_.nodes_.size() - 1;
    }

private:
    [[noreturn]] static void fail(const char* message, std::size_t consumed) {
        throw SyntaxFailure{message, consumed};
    }
    [[noreturn]] void fail_at_end(const char* message) const { fail(message, text_.size()); }

    bool at_end() const noexcept { return pos_ >= text_.size(); }

    void skip_whitespace() noexcept {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++pos_;
        }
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

    void close_container(JsonValue& out, std::size_t mark, std::size_t count) {
        auto& nodes = doc_.nodes_;
        out.first = nodes.size();
        out.count = count;
        nodes.insert(nodes.end(), stack_.begin() + static_cast<std::ptrdiff_t>(mark), stack_.end());
        stack_.resize(mark);
        --depth_;
    }

    void parse_array(JsonValue& out) {
        enter();
        out.kind = JsonKind::array;
        const std::size_t mark = stack_.size();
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
            stack_.push_back(element);
        }
        close_container(out, mark, stack_.size() - mark);
    }

    void parse_object(JsonValue& out) {
        enter();
        out.kind = JsonKind::object;
        const std::size_t mark = stack_.size();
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
            stack_.push_back(key);
            stack_.push_back(value);
        }
        close_container(out, mark, (stack_.size() - mark) / 2);
    }

    std::string_view text_;
    JsonDocument& doc_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::vector<JsonValue> stack_;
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

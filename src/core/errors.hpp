// Typed failures raised below the C boundary, and the message formatter.
//
// Kernels and validators throw these; the one boundary in binding.cpp turns
// them into Python exceptions. Nothing here knows Python.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

namespace oqe {

/// A validation failure: becomes ValueError with exactly this text.
struct ValueError {
    std::string message;
};

/// The array layer's refusal of a non-contiguous array read in place:
/// TypeError "The given array is not contiguous or is misaligned.".
struct NotContiguousError {};

/// A Python exception is already set; the boundary just returns NULL.
struct PythonErrorSet {};

/// A state that correct validation rules out: PanicException.
struct Panic {
    std::string text;
    std::source_location where;
};

[[noreturn]] inline void throw_value_error(std::string message) {
    throw ValueError{std::move(message)};
}

[[noreturn]] inline void panic(std::string text,
                               std::source_location where = std::source_location::current()) {
    throw Panic{std::move(text), where};
}

/// Appends NaN, inf or -inf for a non-finite v and returns true; appends
/// nothing for a finite one.
inline bool append_non_finite(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

/// The shortest round-trip digits of a finite double and the decimal
/// exponent of the first: 1234.5 -> "12345", 3. They come from the
/// scientific form, since fixed notation would give the exact binary value
/// of doubles from 2^53 up.
struct ShortestDigits {
    bool negative = false;
    char digits[20];
    std::size_t count = 0;
    int exponent = 0;
};

inline ShortestDigits shortest_digits(double v) {
    ShortestDigits d;
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    if (sci.front() == '-') {
        d.negative = true;
        sci.remove_prefix(1);
    }
    std::size_t k = 0;
    for (; k < sci.size() && sci[k] != 'e'; ++k) {
        if (sci[k] != '.') d.digits[d.count++] = sci[k];
    }
    std::from_chars(sci.data() + k + (sci[k + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    d.exponent);
    return d;
}

/// Shortest decimal that reads back to the same double, never with an
/// exponent: 1.0 -> "1", -0.0 -> "-0", 1e-12 -> "0.000000000001", NaN, inf, -inf.
inline void append_shortest_decimal(std::string& out, double v) {
    if (append_non_finite(out, v)) return;
    const ShortestDigits d = shortest_digits(v);
    if (d.negative) out += '-';
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out.append(d.digits, d.count);
        return;
    }
    auto whole = static_cast<std::size_t>(d.exponent) + 1;
    if (d.count <= whole) {
        out.append(d.digits, d.count);
        out.append(whole - d.count, '0');
    } else {
        out.append(d.digits, whole);
        out += '.';
        out.append(d.digits + whole, d.count - whole);
    }
}

inline std::string shortest_decimal(double v) {
    std::string s;
    append_shortest_decimal(s, v);
    return s;
}

namespace detail {

inline void append_arg(std::string& out, std::string_view s) { out += s; }
inline void append_arg(std::string& out, const char* s) { out += s; }
inline void append_arg(std::string& out, const std::string& s) { out += s; }
inline void append_arg(std::string& out, char c) { out += c; }
inline void append_arg(std::string& out, double v) { append_shortest_decimal(out, v); }
template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
inline void append_arg(std::string& out, T v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

template <class... Args>
void append_indexed(std::string& out, std::size_t index, const Args&... args) {
    std::size_t k = 0;
    ((k++ == index ? append_arg(out, args) : void()), ...);
}

}  // namespace detail

/// Fills "{}" placeholders in order and "{N}" with the N-th argument.
/// Doubles print as shortest decimals, integers plainly.
template <class... Args>
std::string format(std::string_view tmpl, const Args&... args) {
    std::string out;
    out.reserve(tmpl.size() + 16 * sizeof...(Args));
    std::size_t next = 0;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        char c = tmpl[i];
        if (c == '{') {
            std::size_t close = tmpl.find('}', i);
            if (close != std::string_view::npos) {
                std::string_view inner = tmpl.substr(i + 1, close - i - 1);
                std::size_t index = next;
                bool ok = true;
                if (inner.empty()) {
                    ++next;
                } else {
                    auto r = std::from_chars(inner.data(), inner.data() + inner.size(), index);
                    ok = r.ec == std::errc() && r.ptr == inner.data() + inner.size();
                }
                if (ok) {
                    detail::append_indexed(out, index, args...);
                    i = close;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

template <class... Args>
[[noreturn]] void fail(std::string_view tmpl, const Args&... args) {
    throw_value_error(format(tmpl, args...));
}

}  // namespace oqe

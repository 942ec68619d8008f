// The canonical reader: documents in the spelling that hosts write (each
// record an object with its own keys once, every value of its field's kind)
// read in one pass straight into the records.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "program_ad/ir/json.hpp"
#include "program_ad/ir/name_table.hpp"
#include "program_ad/ir/reader_stages.hpp"
#include "program_ad/ir/record_schema.hpp"

namespace oqe::program_ad {

namespace {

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
            int k = field_number(document_keys, key);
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
                case 1: reserve(ir.ssa_values, 70); read_array([&] { read_one(ssa_layout_, ir.ssa_values.emplace_back()); }); break;
                case 2: reserve(ir.effects, 70); read_array([&] { read_one(effect_layout_, ir.effects.emplace_back()); }); break;
                case 3: read_array([&] { read_one(alias_layout_, ir.alias_edges.emplace_back()); }); break;
                case 4: read_array([&] { read_one(region_layout_, ir.control_regions.emplace_back()); }); break;
                case 5: read_array([&] { read_one(phi_layout_, ir.phi_nodes.emplace_back()); }); break;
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
            const int h = hex_value(c);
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
            if (const int c = simple_escape(e); c >= 0) {
                out += static_cast<char>(c);
                run = p_;
                continue;
            }
            if (e != 'u') irregular();
            std::uint32_t n = read_hex4();
            if (n >= 0xDC00 && n <= 0xDFFF) irregular();
            if (n >= 0xD800 && n <= 0xDBFF) {
                if (t_.substr(p_, 2) != "\\u") irregular();
                p_ += 2;
                std::uint32_t n2 = read_hex4();
                if (n2 < 0xDC00 || n2 > 0xDFFF) irregular();
                n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
            }
            append_utf8(out, n);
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
        if (t_.size() - p_ < n || !same_bytes(t_.data() + p_, bytes, n)) return false;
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

    /// The field readings that a schema calls.
    struct Source {
        CanonicalReader& in;
        IrText text() { return in.read_text(); }
        std::optional<IrText> optional_text() { return in.read_optional_string(); }
        std::uint64_t u64() { return in.read_u64(); }
        std::optional<std::uint64_t> optional_u64() { return in.read_optional_u64(); }
        bool boolean() { return in.read_bool(); }
        IrTextList text_list() { return in.read_string_list(); }
        std::vector<std::uint64_t> u64_list() {
            std::vector<std::uint64_t> out;
            in.read_array([&] { out.push_back(in.read_u64()); });
            return out;
        }
    };

    /// Reads one record through its schema.
    template <class Record>
    [[gnu::flatten]] void read_one(Layout& layout, Record& r) {
        using Schema = RecordSchema<Record>;
        read_record(
            layout, (1u << Schema::names.size()) - 1, Schema::optional_fields,
            [](std::string_view key) { return field_number(Schema::names, key); },
            [&](int k) { Schema::read(Source{*this}, r, k); });
    }

    std::string_view t_;
    std::size_t p_ = 0;
    Layout ssa_layout_, effect_layout_, alias_layout_, region_layout_, phi_layout_;
    IrTextStore* store_ = nullptr;
    std::string decoded_;   // scratch for texts spelled with escapes
    std::vector<IrText> list_;  // scratch for one list of texts
};

}  // namespace

ProgramADEffectIR read_canonical(std::string_view text) { return CanonicalReader(text).read(); }

}  // namespace oqe::program_ad

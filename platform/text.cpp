#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <vector>

namespace platform {

namespace {

// Unicode code points of code page 437 bytes 0x80 to 0xFF.
const unsigned short CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Each entry is a NUL-terminated UTF-8 string; four bytes suffice because no code point in the
// table needs more than three. Byte 0x80 maps to 0x00C7 and becomes C3 87; byte 0x9E maps to
// 0x20A7 and becomes E2 82 A7.
struct GlyphTable {
    char text[128][4];
    GlyphTable() {
        for (int i = 0; i < 128; ++i) {
            unsigned cp = CP437_HIGH[i];
            char* t = text[i];
            if (cp < 0x800) {
                t[0] = static_cast<char>(0xC0 | (cp >> 6));
                t[1] = static_cast<char>(0x80 | (cp & 0x3F));
                t[2] = 0;
            } else {
                t[0] = static_cast<char>(0xE0 | (cp >> 12));
                t[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                t[2] = static_cast<char>(0x80 | (cp & 0x3F));
                t[3] = 0;
            }
        }
    }
};

const GlyphTable& glyphs() {
    // Built on the first call and kept until the program ends, so pointers into it stay valid for
    // callers to hold.
    static const GlyphTable table;
    return table;
}

// Length of the UTF-8 sequence at s (at most n bytes), 0 when invalid.
size_t utf8_seq(const unsigned char* s, size_t n, unsigned& cp) {
    // The first byte is read before n is looked at, so callers must pass at least one byte.
    unsigned char c = s[0];
    size_t len;
    unsigned min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        // C0 and C1 are not accepted as lead bytes, since they could only begin overlong forms of
        // ASCII.
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Tested before the loop, which therefore never reads past n; a sequence cut off by the end of
    // the text is invalid.
    if (len > n) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0, below its
    // minimum of 0x800, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

const char* cp437_glyph(unsigned char c) { return c < 0x80 ? "" : glyphs().text[c - 0x80]; }

bool valid_utf8(const unsigned char* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned cp;
        size_t len = utf8_seq(s + i, n - i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string text_for(const Display& d, const char* s, size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    // One bad byte changes how the whole string is shown: C3 A9 alone passes through as one
    // character, but C3 A9 FF becomes three glyphs.
    if (!(d.terminal && d.utf8) || valid_utf8(u, n)) return std::string(s, n);
    std::string out;
    out.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (u[i] < 0x80) {
            out += static_cast<char>(u[i]);
        } else {
            out += cp437_glyph(u[i]);
        }
    }
    return out;
}

namespace {

// The character at the start of `s` (n > 0 bytes) as `d` shows text:
// returns its length in bytes and sets `columns`.  On a UTF-8 display the
// text is UTF-8, elsewhere in the locale's encoding; a byte the encoding
// does not read is a character of one column.
size_t next_char(const Display& d, const char* s, size_t n, std::mbstate_t& state,
                 size_t& columns) {
    if (d.utf8) {
        unsigned cp = 0;
        size_t len = utf8_seq(reinterpret_cast<const unsigned char*>(s), n, cp);
        columns = len == 0 ? 1 : char_columns(cp);
        return len == 0 ? 1 : len;
    }
    wchar_t w;
    size_t len = std::mbrtowc(&w, s, n, &state);
    if (len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2)) {
        state = std::mbstate_t{};
        columns = 1;
        return 1;
    }
    columns = char_columns(static_cast<unsigned>(w));
    return len == 0 ? 1 : len;
}

}  // namespace

size_t text_columns(const Display& d, const char* s, size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    if (d.utf8 && !valid_utf8(u, n)) return n;  // ASCII and code page 437 glyphs
    int saved = errno;  // mbrtowc sets it on a byte it cannot read
    size_t cols = 0;
    std::mbstate_t state{};
    for (size_t i = 0; i < n;) {
        size_t c = 0;
        i += next_char(d, s + i, n - i, state, c);
        cols += c;
    }
    errno = saved;
    return cols;
}

std::string text_within(const Display& d, const std::string& text, size_t columns) {
    // The text in pieces that are cut whole: a character with the
    // characters of no width that follow it.
    struct Piece {
        size_t at, len, columns;
    };
    int saved = errno;
    std::vector<Piece> pieces;
    size_t total = 0;
    std::mbstate_t state{};
    for (size_t i = 0; i < text.size();) {
        size_t c = 0;
        size_t len = next_char(d, text.data() + i, text.size() - i, state, c);
        if (c == 0 && !pieces.empty()) {
            pieces.back().len += len;
        } else {
            pieces.push_back({i, len, c});
        }
        total += c;
        i += len;
    }
    errno = saved;
    if (total <= columns) return text;
    const size_t MARK = 3;  // "..."
    if (columns < MARK) return std::string(columns, '.');
    size_t room = columns - MARK;
    size_t head = 0, head_cols = 0;
    while (head < pieces.size() && head_cols + pieces[head].columns <= (room + 1) / 2) {
        head_cols += pieces[head++].columns;
    }
    size_t tail = pieces.size(), tail_cols = 0;
    while (tail > head && tail_cols + pieces[tail - 1].columns <= room - head_cols) {
        tail_cols += pieces[--tail].columns;
    }
    size_t head_end = head == 0 ? 0 : pieces[head - 1].at + pieces[head - 1].len;
    size_t tail_at = tail == pieces.size() ? text.size() : pieces[tail].at;
    return text.substr(0, head_end) + "..." + text.substr(tail_at);
}

size_t name_chars(const std::string& s) {
    const auto* u = reinterpret_cast<const unsigned char*>(s.data());
    if (!valid_utf8(u, s.size())) return s.size();
    size_t chars = 0;
    // Counts the bytes that begin a character, skipping continuation bytes: C3 A9 61 gives 2.
    for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
    return chars;
}

std::string name_cut(const std::string& s, size_t chars) {
    const auto* u = reinterpret_cast<const unsigned char*>(s.data());
    if (!valid_utf8(u, s.size())) return s.substr(0, chars);
    size_t i = 0;
    // Steps over whole sequences, so i always rests on a character boundary: cutting C3 A9 61 to
    // one character keeps two bytes. A larger count than the name has returns all of it.
    for (size_t k = 0; k < chars && i < s.size(); ++k) {
        unsigned cp = 0;
        i += utf8_seq(u + i, s.size() - i, cp);
    }
    return s.substr(0, i);
}

namespace {

bool layout_byte(unsigned char c) { return c == '\t' || c == '\r' || c == '\n'; }

// Characters a terminal does not show that change how the text around them
// reads: the bidi marks, embeddings, overrides and isolates, the zero width
// space and the word joiner family, the Mongolian vowel separator, the
// deprecated format characters, the line and paragraph separators, the byte
// order mark and the interlinear annotation marks.  The zero width joiner
// and non-joiner (U+200C, U+200D) and the soft hyphen are not among them:
// Persian, the Indic scripts and emoji need them.
bool invisible_format(unsigned cp) {
    return cp == 0x061C || cp == 0x180E || cp == 0x200B || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
           (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// Valid UTF-8 text for a UTF-8 terminal: every control character (C0, DEL,
// C1; TAB, CR and LF kept when `keep_layout`) and every invisible format
// character becomes '?', and so does a character of no width of its own (a
// combining mark, a variation selector, a joiner) that no visible character
// of the text comes before: the terminal would put it on a cell the text
// never wrote.  After a kept TAB, CR or LF none does.
std::string safe_utf8(const unsigned char* u, size_t n, bool keep_layout) {
    std::string out;
    out.reserve(n);
    bool have_base = false;
    for (size_t i = 0; i < n;) {
        unsigned cp = 0;
        size_t len = utf8_seq(u + i, n - i, cp);
        bool stand_in;
        if (keep_layout && cp < 0x80 && layout_byte(static_cast<unsigned char>(cp))) {
            stand_in = false;
            have_base = false;
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || invisible_format(cp)) {
            stand_in = true;
        } else if (char_columns(cp) == 0) {
            stand_in = !have_base;
        } else {
            stand_in = false;
            have_base = true;
        }
        if (stand_in) {
            out += '?';
        } else {
            out.append(reinterpret_cast<const char*>(u + i), len);
        }
        i += len;
    }
    return out;
}

// The bytes with every control byte replaced by '?' (see safe_name), the
// layout bytes TAB, CR and LF kept when `keep_layout`.
std::string without_controls(const char* s, size_t n, const Display& d, bool keep_layout) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    if (d.terminal && d.utf8 && valid_utf8(u, n)) return safe_utf8(u, n, keep_layout);
    std::string out(s, n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = u[i];
        if (keep_layout && layout_byte(c)) continue;
        if (c < 0x20 || c == 0x7F) {
            out[i] = '?';
        } else if (d.terminal && !d.utf8 && c >= 0x80 && c <= 0x9F) {
            out[i] = '?';
        }
    }
    return out;
}

}  // namespace

std::string safe_name(const char* s, size_t n, const Display& d) {
    return d.terminal ? without_controls(s, n, d, false) : std::string(s, n);
}

std::string safe_text(const char* s, size_t n, const Display& d) {
    return d.terminal ? without_controls(s, n, d, true) : std::string(s, n);
}

size_t show_name(FILE* f, const Display& d, const char* s, size_t n) {
    // The cleaned text is what gets measured as well as written, since its length can differ from
    // n.
    std::string safe = safe_name(s, n, d);
    return show_text(f, d, safe);
}

std::string name_for(const Display& d, const char* s, size_t n) {
    std::string safe = safe_name(s, n, d);
    // Replacing controls does not change whether the text is valid UTF-8, so text_for makes the
    // same choice as it would for the original bytes.
    return text_for(d, safe.data(), safe.size());
}

std::string name_within(const Display& d, const char* s, size_t n, size_t columns) {
    return text_within(d, name_for(d, s, n), columns);
}

}  // namespace platform

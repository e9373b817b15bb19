// Showing archive and program text to a person.
//
// Streams that are not terminals get the exact bytes.  On a terminal whose
// character set is UTF-8, text that is not valid UTF-8 is shown with each
// byte >= 0x80 as its code page 437 glyph.  Names read from archives are
// shown through show_name, which turns control bytes into '?' so that no
// archive can drive the user's terminal, and invisible characters that
// change how the text around them reads into '?' as well, so that no name
// can read as another.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

struct Display {
    bool terminal = false;      // the stream is a terminal
    bool utf8 = false;          // ... whose character set is UTF-8
};

// How `f` should be written to: isatty and the locale's character set.
// Leaves errno as it found it.
Display display_for(FILE* f);

// The width of the terminal `f` writes to, in columns, as it is now (a
// window may change it at any time); 0 when it is unknown (no terminal, or
// one that reports no width).  Leaves errno as it found it.
size_t terminal_columns(FILE* f);

// The bytes that show `s` on `d`: exact off a terminal and on a terminal
// that is not UTF-8; on a UTF-8 terminal text that is not valid UTF-8 has
// each byte >= 0x80 as its code page 437 glyph.
std::string text_for(const Display& d, const char* s, size_t n);

// Writes text_for(d, s, n); returns what a backspace count needs: on a
// terminal the display columns the text takes (see text_columns), off a
// terminal the number of bytes written.
size_t show_text(FILE* f, const Display& d, const char* s, size_t n);
inline size_t show_text(FILE* f, const Display& d, const std::string& s) {
    return show_text(f, d, s.data(), s.size());
}

// Erases the rest of the terminal's line after what was written to `f`
// (ESC [ K where the terminal takes it, blanks where it does not); nothing
// off a terminal.
void erase_line_end(FILE* f, const Display& d);

// The display columns of `s` as a terminal shows it on `d`: a wide
// character 2, a combining mark 0, a code page 437 glyph 1; characters in
// the locale's encoding (mbrtowc, wcwidth); a byte the encoding does not
// read counts 1.
size_t text_columns(const Display& d, const char* s, size_t n);
// The display columns of the one character `cp` (a code point, or a wide
// character of the locale's encoding); one the system cannot size
// (unassigned, say) takes one, as terminals show it.
size_t char_columns(unsigned cp);

// The bytes of a name as a terminal may get them, every control byte
// replaced by '?': below 0x20 and 0x7F; 0x80 to 0x9F also on a terminal
// that is not UTF-8.  On a UTF-8 terminal a valid UTF-8 name loses the
// same way its C1 controls (U+0080 to U+009F), its invisible format
// characters (the bidi marks, embeddings, overrides and isolates U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069; the zero width space
// U+200B and U+2060 to U+2064; U+180E, U+206A to U+206F; the line and
// paragraph separators U+2028, U+2029; U+FEFF; U+FFF9 to U+FFFB; not the
// zero width joiner and non-joiner nor the soft hyphen), and each character
// of no width of its own (a combining mark, a variation selector; a joiner
// too) that no visible character of the name comes before.  Off a terminal
// the bytes are returned unchanged.
std::string safe_name(const char* s, size_t n, const Display& d);

// Text such as a comment, for a terminal: as safe_name, except that TAB,
// CR and LF stay (a character of no width right after one of them has no
// visible character before it).  Off a terminal the bytes are returned
// unchanged.
std::string safe_text(const char* s, size_t n, const Display& d);

// safe_name, then show_text; returns what show_text returns.
size_t show_name(FILE* f, const Display& d, const char* s, size_t n);
inline size_t show_name(FILE* f, const Display& d, const std::string& s) {
    return show_name(f, d, s.data(), s.size());
}
// The bytes show_name writes.
std::string name_for(const Display& d, const char* s, size_t n);
inline std::string name_for(const Display& d, const std::string& s) {
    return name_for(d, s.data(), s.size());
}
// The bytes name_for writes, in at most `columns` display columns: a name
// that is wider loses its middle, which "..." stands for (cut between
// characters, a character of no width kept with the one before it).
std::string name_within(const Display& d, const char* s, size_t n, size_t columns);
// Text as it is written to `d` (see text_for), in at most `columns`
// display columns, cut as name_within cuts it.
std::string text_within(const Display& d, const std::string& text, size_t columns);

// Characters of a file name, as the DOS length rules count them: when the
// name is valid UTF-8 a character is one UTF-8 sequence, otherwise one
// byte.  A cut by these counts never ends in half a UTF-8 character.
size_t name_chars(const std::string& s);
// The name cut to at most `chars` characters.
std::string name_cut(const std::string& s, size_t chars);

// Whether the bytes are valid UTF-8 (no overlongs, no surrogates).
bool valid_utf8(const unsigned char* s, size_t n);

// The UTF-8 form of a code page 437 byte >= 0x80.
const char* cp437_glyph(unsigned char c);

}  // namespace platform

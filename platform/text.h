// Showing archive and program text to a person.
//
// Streams that are not terminals get the exact bytes.  On a terminal whose
// character set is UTF-8, text that is not valid UTF-8 is shown with each
// byte >= 0x80 as its code page 437 glyph.  Names read from archives are
// shown through show_name, which turns control bytes into '?' so that no
// archive can drive the user's terminal.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

struct Display {
    bool terminal = false;      // the stream is a terminal
    bool utf8 = false;          // ... whose character set is UTF-8
};

// How `f` should be written to (isatty and the locale's character set).
Display display_for(FILE* f);

// Writes text; returns the number of characters shown.
size_t show_text(FILE* f, const Display& d, const char* s, size_t n);
inline size_t show_text(FILE* f, const Display& d, const std::string& s) {
    return show_text(f, d, s.data(), s.size());
}

// The bytes of a name with every control byte replaced by '?': below
// 0x20 and 0x7F always; 0x80 to 0x9F also on a terminal that is not
// UTF-8; on a UTF-8 terminal a valid UTF-8 name loses its C1 controls
// (U+0080 to U+009F) the same way.
std::string safe_name(const char* s, size_t n, const Display& d);

// Text such as a comment, for a terminal: as safe_name, except that TAB,
// CR and LF stay.  Off a terminal the bytes are returned unchanged.
std::string safe_text(const char* s, size_t n, const Display& d);

// safe_name, then show_text; returns the characters shown.
size_t show_name(FILE* f, const Display& d, const char* s, size_t n);

// Whether the bytes are valid UTF-8 (no overlongs, no surrogates).
bool valid_utf8(const unsigned char* s, size_t n);

// The UTF-8 form of a code page 437 byte >= 0x80.
const char* cp437_glyph(unsigned char c);

}  // namespace platform

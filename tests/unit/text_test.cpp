// Showing names and screens: control bytes, code page 437, UTF-8.
#include <gtest/gtest.h>

#include <clocale>

#include "run_fixture.h"
#include "platform/text.h"

namespace {

// With both flags false, names and text are expected to come out byte for byte.
const platform::Display PIPE{false, false};
const platform::Display UTF8_TERMINAL{true, true};
const platform::Display OTHER_TERMINAL{true, false};

// Character widths as a UTF-8 terminal's locale gives them, while it lives.
struct Utf8Locale {
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    Utf8Locale() { std::setlocale(LC_CTYPE, "C.UTF-8"); }
    ~Utf8Locale() { std::setlocale(LC_CTYPE, saved.c_str()); }
};

TEST(SafeName, ControlBytesBecomeQuestionMarks) {
    // The literals are split after some escapes because a hex escape takes every hex digit that
    // follows: "\x9b31m" would read 9b31 as one number.
    struct Case {
        std::string name;
        platform::Display display;
        std::string shown;
    };
    const Case cases[] = {
        {"PLAIN.TXT", PIPE, "PLAIN.TXT"},
        {"\x1b]0;owned\x07X", PIPE, "\x1b]0;owned\x07X"},  // exact bytes off a terminal
        {"\x1b]0;owned\x07X", OTHER_TERMINAL, "?]0;owned?X"},
        {"A\x7f" "B\tC", UTF8_TERMINAL, "A?B?C"},
        {"\x9b" "31m", OTHER_TERMINAL, "?31m"},
        {"\x9b" "31m", PIPE, "\x9b" "31m"},            // exact bytes off a terminal
        {"\x9b" "31m", UTF8_TERMINAL, "\x9b" "31m"},   // not UTF-8: shown as CP437
        {"caf\xc3\xa9", UTF8_TERMINAL, "caf\xc3\xa9"},
        {"x\xc2\x9b" "1m", UTF8_TERMINAL, "x?1m"},     // a C1 control in UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::safe_name(c.name.data(), c.name.size(), c.display), c.shown);
    }
}

TEST(SafeName, InvisibleCharactersBecomeQuestionMarks) {
    Utf8Locale utf8;
    struct Case {
        std::string name;
        platform::Display display;
        std::string shown;
    };
    const Case cases[] = {
        {"Xa\u202etxt.exe", UTF8_TERMINAL, "Xa?txt.exe"},        // right-to-left override
        {"Xa\u202etxt.exe", PIPE, "Xa\u202etxt.exe"},            // exact bytes off a terminal
        {"\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069", UTF8_TERMINAL,
         "???????????"},                                          // bidi marks and isolates
        {"a\u200bb\u2060c\u2064d\u180ee\u206af\u206fg", UTF8_TERMINAL, "a?b?c?d?e?f?g"},
        {"a\u2028b\u2029c\ufeffd\ufff9e\ufffbf", UTF8_TERMINAL, "a?b?c?d?e?f"},
        {"\u0301\u0302x\u0301", UTF8_TERMINAL, "??x\u0301"},  // marks before any base
        {"\U000e0100\u20ddx\ufe0f", UTF8_TERMINAL, "??x\ufe0f"},
        {"\x01\u0301", UTF8_TERMINAL, "??"},                     // a stand-in is no base
        {"\u0645\u200c\u06cc \U0001f468\u200d\U0001f469", UTF8_TERMINAL,
         "\u0645\u200c\u06cc \U0001f468\u200d\U0001f469"},   // joiners inside stay
        {"\u200dx", UTF8_TERMINAL, "?x"},                        // ... but not before any base
        {"\u00ad\u0301-a\u00ad", UTF8_TERMINAL, "\u00ad\u0301-a\u00ad"},  // the soft hyphen
        {"\xe2\x80\xae" "\xff", UTF8_TERMINAL, "\xe2\x80\xae" "\xff"},  // not UTF-8: CP437
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::safe_name(c.name.data(), c.name.size(), c.display), c.shown) << c.name;
    }
    // A comment keeps its layout; after a line break or tab a mark has no
    // base of the text before it on the screen.
    std::string text = "a\u0301\n\u0301b\t\u0302c\u202e\r\n";
    EXPECT_EQ(platform::safe_text(text.data(), text.size(), UTF8_TERMINAL),
              "a\u0301\n?b\t?c?\r\n");
}

TEST(NameWithin, CutByColumnsInTheMiddle) {
    Utf8Locale utf8;
    struct Case {
        std::string name;
        platform::Display display;
        size_t columns;
        std::string shown;
    };
    const Case cases[] = {
        {"SHORT.TXT", UTF8_TERMINAL, 9, "SHORT.TXT"},                   // fits: whole
        {"abcdefghijklmnopqrstuvwxyz", UTF8_TERMINAL, 13, "abcde...vwxyz"},
        {"abcdefghijklmnopqrstuvwxyz", UTF8_TERMINAL, 14, "abcdef...vwxyz"},
        // Wide characters: never half of one; the tail takes what the head left.
        {"\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57", UTF8_TERMINAL, 11,
         "\u6f22\u5b57...\u6f22\u5b57"},
        {"\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57", UTF8_TERMINAL, 10,
         "\u6f22\u5b57...\u5b57"},
        {"\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57", UTF8_TERMINAL, 9,
         "\u6f22...\u6f22\u5b57"},
        // A mark stays with the character it is on.
        {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", UTF8_TERMINAL, 5,
         "e\u0301...e\u0301"},
        // The name as shown: stand-ins and code page 437 glyphs count.
        {"\x1b[31m-long-name", UTF8_TERMINAL, 9, "?[3...ame"},
        {"\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xbb", UTF8_TERMINAL, 7, "\u2554\u2550...\u2550\u2557"},
        {"caf\xe9-long-name", OTHER_TERMINAL, 8, "caf...me"},        // the locale's bytes
        {"abcdef", UTF8_TERMINAL, 2, ".."},
    };
    for (const Case& c : cases) {
        std::string shown =
            platform::name_within(c.display, c.name.data(), c.name.size(), c.columns);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_LE(platform::text_columns(c.display, shown.data(), shown.size()), c.columns)
            << c.name;
    }
}

// keep counts characters if the whole name is valid UTF-8, and bytes if it is not.
// "ABCDEF\xc3\xa9-" has 9 bytes but 8 characters, so a cut to 7 keeps 8 bytes. The stray \xff in
// "ABCDE\xc3\xa9\xff" makes it 8 single bytes, so a cut to 6 may split the pair.
TEST(NameCut, NeverEndsInHalfAUtf8Character) {
    struct Case {
        std::string name;
        size_t chars;       // characters the name has
        size_t keep;        // cut to this many characters ...
        std::string cut;    // ... gives this
    };
    const Case cases[] = {
        {"BACKUPS", 7, 7, "BACKUPS"},
        {"ABCDEFGH", 8, 7, "ABCDEFG"},
        {"ABCDEF\xc3\xa9-", 8, 7, "ABCDEF\xc3\xa9"},            // UTF-8: characters
        {"\xe6\xbc\xa2\xe5\xad\x97X", 3, 1, "\xe6\xbc\xa2"},
        {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 2, 1, "\xf0\x9f\x98\x80"},
        {"ABCDEF\xe9\xe9", 8, 7, "ABCDEF\xe9"},                 // not UTF-8: bytes, as DOS
        {"ABCDE\xc3\xa9\xff", 8, 6, "ABCDE\xc3"},              // one invalid byte: all bytes
        {"", 0, 7, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::name_chars(c.name), c.chars) << c.name;
        EXPECT_EQ(platform::name_cut(c.name, c.keep), c.cut) << c.name;
    }
}

TEST(ShowText, CodePage437OnAUtf8Terminal) {
    // Each call gets its own capture, since text() returns all that was written to it so far.
    Captured out;
    std::string box = "\xC9\xCD\xBB";
    // The result counts characters shown, not bytes written: three box bytes give 3, though their
    // UTF-8 takes 9 bytes.
    EXPECT_EQ(platform::show_text(out.f, UTF8_TERMINAL, box), 3u);
    EXPECT_EQ(out.text(), "\u2554\u2550\u2557");

    Captured pipe;
    EXPECT_EQ(platform::show_text(pipe.f, PIPE, box), 3u);
    EXPECT_EQ(pipe.text(), box);

    Captured utf8;
    // Text that is already valid UTF-8 is not translated again: 6 bytes go out unchanged and count
    // as 5 characters.
    EXPECT_EQ(platform::show_text(utf8.f, UTF8_TERMINAL, std::string("na\xc3\xafve")), 5u);
    EXPECT_EQ(utf8.text(), "na\xc3\xafve");
}

TEST(ShowText, EveryHighByteHasAGlyph) {
    // c is an int because an unsigned char would wrap from 0xFF to 0 and the loop would not end.
    for (int c = 0x80; c <= 0xFF; ++c) {
        std::string g = platform::cp437_glyph(static_cast<unsigned char>(c));
        EXPECT_TRUE(platform::valid_utf8(reinterpret_cast<const unsigned char*>(g.data()), g.size()))
            << c;
        EXPECT_GE(g.size(), 2u) << c;
    }
    EXPECT_STREQ(platform::cp437_glyph(0xB2), "\u2593");
    EXPECT_STREQ(platform::cp437_glyph(0xFE), "\u25A0");
    EXPECT_STREQ(platform::cp437_glyph(0x80), "\u00C7");
}

}  // namespace

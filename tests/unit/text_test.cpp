// Showing names and screens: control bytes, code page 437, UTF-8.
#include <gtest/gtest.h>

#include "run_fixture.h"
#include "platform/text.h"

namespace {

// With both flags false, names and text are expected to come out byte for byte.
const platform::Display PIPE{false, false};
const platform::Display UTF8_TERMINAL{true, true};
const platform::Display OTHER_TERMINAL{true, false};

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

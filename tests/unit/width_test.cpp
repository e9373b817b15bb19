/*
 * Holds platform::unicode_columns to a fixed table of code points and the terminal columns each
 * should take, with no locale set first. Neighbouring rows pin where a width changes: 0x115F takes
 * 2, 0x1160 takes 0, and 0x11FF takes 0 before 0x1200 takes 1.
 */
#include <gtest/gtest.h>

#include "platform/width.h"

namespace {

struct WidthCase {
    // May lie past the last code point: the 0x110000 row expects an answer of 1, not a failure.
    unsigned cp;
    // 0 for a character that adds no column of its own, 2 for a wide one.
    size_t columns;
    const char* what;
};

// The table's kinds of character, and the edges of its ranges.
const WidthCase WIDTH_CASES[] = {
    {'A', 1, "ASCII"},
    {0x00E9, 1, "e with acute"},
    {0x0301, 0, "combining acute"},
    {0x20DD, 0, "enclosing circle (Me)"},
    {0x65E5, 2, "CJK ideograph"},
    {0x672C, 2, "CJK ideograph"},
    {0x3000, 2, "ideographic space (full-width)"},
    {0xFF21, 2, "full-width A"},
    {0xFF61, 1, "half-width katakana stop"},
    {0xAC00, 2, "Hangul syllable"},
    {0x1100, 2, "Hangul first letter, first"},
    {0x115F, 2, "Hangul first letter, last"},
    {0x1160, 0, "Hangul vowel, first"},
    {0x11FF, 0, "Hangul final letter, last"},
    {0x1200, 1, "Ethiopic after the jamo"},
    {0xD7B0, 0, "Hangul vowel of extension B"},
    {0x00AD, 1, "soft hyphen"},
    {0x200B, 0, "zero width space"},
    {0x200D, 0, "zero width joiner"},
    {0xFE0F, 0, "variation selector"},
    {0xE0001, 0, "language tag"},
    {0x0600, 1, "Arabic number sign (prepended mark, shown)"},
    {0x2554, 1, "box drawing (code page 437)"},
    {0x1F600, 2, "emoji"},
    {0x1F1E6, 1, "regional indicator"},
    {0x0378, 1, "unassigned"},
    {0x2FFFD, 2, "unassigned in the ideographs' plane"},
    {0xE000, 1, "private use"},
    {0x10FFFF, 1, "last code point"},
    {0x110000, 1, "beyond Unicode"},
};

TEST(Width, EachKindOfCharacter) {
    for (const WidthCase& c : WIDTH_CASES) {
        // EXPECT, not ASSERT, so one wrong width doesn't hide the rows after it. The hex has no
        // padding: 0x0301 is reported as U+301.
        EXPECT_EQ(platform::unicode_columns(c.cp), c.columns) << c.what << " U+" << std::hex
                                                               << c.cp;
    }
}

}  // namespace

// The command line: path pieces, the size argument, the usage screen.
#include <gtest/gtest.h>

#include "run_fixture.h"
#include "splitter/command_line.h"

namespace {

TEST(SplitPath, DosPieces) {
    struct Case {
        const char* path;
        const char* drive;
        const char* dir;
        const char* name;
        const char* ext;
    };
    // The last dot after the folder starts the extension, so a dot in a folder name does not count
    // and x.tar.lzhx splits after x.tar. Names are cut to eight characters and extensions to the
    // dot and three, which turns BIGARCHIVE into BIGARCHI and .lzhx into .lzh. Both slashes end a
    // folder, and the folder keeps its last one.
    const Case cases[] = {
        {"FOO.LZH", "", "", "FOO", ".LZH"},
        {"foo", "", "", "foo", ""},
        {"A:\\DISK", "A:", "\\", "DISK", ""},
        {"A:", "A:", "", "", ""},
        {"C:\\X\\ARC.VEK", "C:", "\\X\\", "ARC", ".VEK"},
        {"dir/sub/BIGARCHIVE.ZIP", "", "dir/sub/", "BIGARCHI", ".ZIP"},
        {"a.b/name", "", "a.b/", "name", ""},
        {"PART.XYZ", "", "", "PART", ".XYZ"},
        {"x.tar.lzhx", "", "", "x.tar", ".lzh"},
        {"..\\ARC", "", "..\\", "ARC", ""},
        {"name.", "", "", "name", "."},
    };
    for (const Case& c : cases) {
        PathParts p = split_path(c.path);
        EXPECT_EQ(p.drive, c.drive) << c.path;
        EXPECT_EQ(p.dir, c.dir) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.ext, c.ext) << c.path;
    }
}

TEST(SizeArgument, KeywordsNumbersAndRefusals) {
    struct Case {
        const char* arg;
        uint32_t size;   // when accepted
        int status;      // -1: accepted
    };
    // An argument that is not a whole keyword is read as a number up to the first character that
    // does not fit: 1000K gives 1000, 1.44MB gives 1 and abc gives 0. Values past 32 bits stop at
    // 4294967295. Numbers below zero are refused, but -0 is accepted as 0.
    const Case cases[] = {
        {"1.44M", 1457664, -1}, {"1.44m", 1457664, -1}, {"1.4M", 1457664, -1},
        {"1.4m", 1457664, -1},  {"720K", 730112, -1},   {"720k", 730112, -1},
        {"1.2M", 1457664, -1},  {"1.2m", 1457664, -1},  {"360K", 362496, -1},
        {"360k", 362496, -1},   {"1000K", 1000, -1},    {"1.44MB", 1, -1},
        {"720", 720, -1},       {"  +42", 42, -1},      {"abc", 0, -1},
        {"0", 0, -1},           {"-0", 0, -1},          {"4294967295", 4294967295u, -1},
        {"4294967296", 4294967295u, -1},                {"99999999999999999999", 4294967295u, -1},
        {"-5", 0, 1},           {" -1.44M", 0, 1},      {"-99999999999", 0, 1},
    };
    for (const Case& c : cases) {
        RunFixture f;
        // Stays -1 when resolve_size returns. A refusal does not return but throws RunEnd, whose
        // status replaces it.
        int status = -1;
        uint32_t size = 0;
        try {
            size = resolve_size(*f, c.arg);
        } catch (const RunEnd& e) {
            status = e.status;
        }
        EXPECT_EQ(status, c.status) << c.arg;
        if (c.status < 0) {
            EXPECT_EQ(size, c.size) << c.arg;
        } else {
            EXPECT_EQ(f.out.text(), "Error: Invalid file size\n") << c.arg;
        }
    }
}

TEST(UsageScreen, ExactBytes) {
    std::string s = usage_screen();
    ASSERT_EQ(s.size(), 21u * 80u);
    // Each line is 79 characters and a newline, so line n, counted from 0, starts at n * 80. The
    // offsets below rely on this.
    for (size_t line = 0; line < 21; ++line) EXPECT_EQ(s[line * 80 + 79], '\n') << line;
    EXPECT_EQ(s.substr(0, 20), "KESTRAN version 1.00");
    EXPECT_EQ(s.substr(80, 79),
              "===== << An Archive File Sizing Utility Program >> ========= 01/01/96 =========");
    EXPECT_EQ(s.substr(160, 79), "\xC9" + std::string(77, '\xCD') + "\xBB");
    EXPECT_EQ(s.substr(240, 79), "\xC8" + std::string(77, '\xCD') + "\xBC");
    EXPECT_EQ(s.substr(480, 79), std::string(79, '\xB2'));
    EXPECT_EQ(s.substr(13 * 80, 80), std::string(79, ' ') + "\n");
    // The text is 58 characters, padded to 79. With no length given, substr runs to the end, so
    // anything after the last line would fail too.
    EXPECT_EQ(s.substr(20 * 80), "   This program will NOT work on Self-Extracting archives." +
                                     std::string(79 - 58, ' ') + "\n");
}

}  // namespace

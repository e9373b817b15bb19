// The LZH catalogue: positions and sizes, header levels, limits, damage.
#include <gtest/gtest.h>

#include <cstring>

#include "lzh_builder.h"
#include "run_fixture.h"
#include "splitter/catalogue/catalogue.h"

namespace {

struct Failure {
    std::string expression, message;
};

// Catalogues `bytes` as LZH; returns the failed check, if any.
Failure catalogue(RunFixture& f, const Bytes& bytes) {
    f.read_from(bytes);
    try {
        catalogue_archive(*f);
    } catch (const CheckFailure& c) {
        return {c.expression, c.message};
    }
    return {};
}

TEST(LzhCatalogue, TwoLevel1MembersAreBackToBack) {
    Bytes a = lzh1_member("A.TXT", filled(300));
    Bytes b = lzh1_member("SECOND.BIN", filled(5000));
    for (bool closed : {true, false}) {
        RunFixture f;
        Bytes archive = concat({a, b});
        if (closed) archive.push_back(0);
        EXPECT_EQ(catalogue(f, archive).expression, "");
        ASSERT_EQ(f->count, 2);
        EXPECT_EQ(f->file[0]->position, 0u);
        EXPECT_EQ(f->file[0]->size, a.size());
        EXPECT_EQ(f->file[1]->position, a.size());
        EXPECT_EQ(f->file[1]->size, b.size());
        EXPECT_STREQ(f->file[0]->name, "A.TXT");
        EXPECT_STREQ(f->file[1]->name, "SECOND.BIN");
        EXPECT_EQ(f->file[1]->volume, 0);
    }
}

TEST(LzhCatalogue, EveryHeaderLevelGivesTheMemberExtent) {
    Bytes m0 = lzh0_member("LEVEL0.TXT", filled(77));
    Bytes m1 = lzh1_member("LEVEL1.TXT", filled(1234));
    Bytes m2 = lzh2_member("LEVEL2.TXT", filled(4321));
    RunFixture f;
    EXPECT_EQ(catalogue(f, concat({m0, m1, m2, m0, Bytes{0}})).expression, "");
    ASSERT_EQ(f->count, 4);
    const size_t sizes[] = {m0.size(), m1.size(), m2.size(), m0.size()};
    const char* names[] = {"LEVEL0.TXT", "LEVEL1.TXT", "LEVEL2.TXT", "LEVEL0.TXT"};
    uint32_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f->file[i]->position, pos) << i;
        EXPECT_EQ(f->file[i]->size, sizes[i]) << i;
        EXPECT_STREQ(f->file[i]->name, names[i]) << i;
        pos += static_cast<uint32_t>(sizes[i]);
    }
}

TEST(LzhCatalogue, SkippedFieldsDoNotMatter) {
    // Whatever the original size, time, attribute and CRC hold, the extent
    // is h + 2 + packed size.
    Bytes a = lzh1_member("X", filled(10));
    for (size_t i = 11; i < 20; ++i) a[i] = 0xFF;
    a[23] = a[24] = 0xEE;
    RunFixture f;
    EXPECT_EQ(catalogue(f, concat({a, a, Bytes{0}})).expression, "");
    ASSERT_EQ(f->count, 2);
    EXPECT_EQ(f->file[1]->position, a.size());
}

TEST(LzhCatalogue, EmptyAndQuietEndings) {
    struct Case {
        const char* what;
        Bytes bytes;
        int count;
    };
    Bytes m = lzh1_member("M.TXT", filled(50));
    const Case cases[] = {
        {"first byte 0", Bytes{0}, 0},
        {"empty file", Bytes{}, 0},
        {"one byte after a member", concat({m, Bytes{0x20}}), 1},
        {"bytes after the end byte", concat({m, Bytes{0}, m}), 1},
    };
    for (const Case& c : cases) {
        RunFixture f;
        EXPECT_EQ(catalogue(f, c.bytes).expression, "") << c.what;
        EXPECT_EQ(f->count, c.count) << c.what;
    }
}

TEST(LzhCatalogue, DamageIsRefused) {
    Bytes good = lzh1_member("GOOD", filled(20));
    Bytes bad_method = lzh1_member("BAD", filled(20), "-pm0-");
    Bytes level4 = lzh1_member("L4", filled(20));
    level4[20] = 4;
    Bytes name_past_header = lzh1_member("NAME", filled(20));
    name_past_header[21] = 200;
    Bytes level2_short = lzh2_member("S", filled(5));
    put16(level2_short, 0, 20);
    Bytes level2_bad_ext = lzh2_member("E", filled(5));
    put16(level2_bad_ext, 24, 2000);
    Bytes huge = lzh1_member("HUGE", Bytes{}, "-lh5-", 0xFFFFFFFF);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* expression;
    };
    const Case cases[] = {
        {"method id", concat({good, bad_method}), "!strncmp(temp,\"-lh\",3)"},
        {"header level 4", level4, "level<=3"},
        {"name past the header", name_past_header, "25+n<=hsize"},
        {"level-2 header too short", level2_short, "hsize>=26"},
        {"level-2 extended header past the header", level2_bad_ext,
         "extsize>=3&&pos+extsize<=hsize"},
        {"extent past 4 GiB", concat({good, huge}), "srcpos+size<=0x100000000"},
        {"header cut after its first two bytes", concat({good, Bytes(good.begin(), good.begin() + 2)}),
         "fread(header,1,n,fp)==n"},
        {"header cut in the name", concat({good, Bytes(good.begin(), good.begin() + 23)}),
         "fread(header,1,n,fp)==n"},
        {"header cut after the name", concat({good, Bytes(good.begin(), good.begin() + 27)}),
         "srcpos+size<=filesize"},
        {"data cut", concat({good, Bytes(good.begin(), good.end() - 1)}), "srcpos+size<=filesize"},
    };
    for (const Case& c : cases) {
        RunFixture f;
        Failure got = catalogue(f, c.bytes);
        EXPECT_EQ(got.expression, c.expression) << c.what;
        EXPECT_EQ(got.message, "LZH file has problems\n") << c.what;
    }
}

TEST(LzhCatalogue, MethodIdNeedsOnlyItsFirstThreeCharacters) {
    RunFixture f;
    Bytes odd = lzh1_member("ODD", filled(3), "-lhzz");
    EXPECT_EQ(catalogue(f, concat({odd, odd, Bytes{0}})).expression, "");
    EXPECT_EQ(f->count, 2);
}

TEST(LzhCatalogue, NamesAreHeldWholeAndEndAtAZeroByte) {
    std::string long_name(230, 'n');
    std::string with_zero("AB\0CD", 5);
    RunFixture f;
    Bytes a = lzh1_member(long_name, filled(4));
    Bytes b = lzh1_member(with_zero, filled(4));
    EXPECT_EQ(catalogue(f, concat({a, b, Bytes{0}})).expression, "");
    ASSERT_EQ(f->count, 2);
    EXPECT_EQ(std::string(f->file[0]->name), long_name);
    EXPECT_STREQ(f->file[1]->name, "AB");
    EXPECT_EQ(f->file[1]->position, a.size());  // the walk passed all five bytes
}

TEST(LzhCatalogue, TableLimit) {
    Bytes m = lzh1_member("M", Bytes{});
    for (int members : {3999, 4000}) {
        Bytes archive;
        for (int i = 0; i < members; ++i) archive.insert(archive.end(), m.begin(), m.end());
        archive.push_back(0);
        RunFixture f;
        Failure got = catalogue(f, archive);
        if (members == 3999) {
            EXPECT_EQ(got.expression, "");
            EXPECT_EQ(f->count, 3999);
        } else {
            EXPECT_EQ(got.expression, "count<MAX_SUB_FILES");
            EXPECT_EQ(got.message, "Sorry - Too many files in LZH\n");
        }
    }
}

}  // namespace

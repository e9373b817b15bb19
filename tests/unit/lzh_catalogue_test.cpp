// The LZH catalogue: positions and sizes, header levels, limits, damage.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "lzh_builder.h"
#include "run_fixture.h"
#include "scratch_dir.h"
#include "splitter/catalogue/catalogue.h"

namespace {

Failure catalogue(RunFixture& f, const Bytes& bytes) { return catalogue_bytes(f, bytes); }

// A.TXT takes 27 + 5 + 300 = 332 bytes, so SECOND.BIN must start at 332. The closing zero byte is
// optional: the end of the file ends the walk just as well.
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

// A level-2 member with one padding byte after its extended headers, as
// LHa pads a header whose length would end in a zero byte.
Bytes padded(Bytes member) {
    // The length field must be the true one here, as it is used to find where the data starts.
    // OS9PAD.TXT has a header of 26 + 13 = 39 bytes; the zero goes in at offset 39 and the field
    // becomes 40. A member built with short_by would get the byte inside its header.
    size_t total = platform::get16(member.data());
    member.insert(member.begin() + static_cast<std::ptrdiff_t>(total), 0);
    put16(member, 0, static_cast<uint16_t>(total + 1));
    return member;
}

// Levels 0 to 3, and the level-2 header of LHa for OS-9/68k whose length
// is 2 bytes short (and two of that system whose length is right).
TEST(LzhCatalogue, EveryHeaderLevelGivesTheMemberExtent) {
    struct Member {
        Bytes bytes;
        const char* name;
    };
    // OS9.TXT has a header of 26 + 10 = 36 bytes but says 34. Its extent must still be 36 + 300 =
    // 336, or the member after it is looked for 2 bytes early. OS9FULL.TXT and OS9PAD.TXT say
    // their true lengths, so the OS id alone must not add the 2 bytes.
    const Member members[] = {
        {lzh0_member("LEVEL0.TXT", filled(77)), "LEVEL0.TXT"},
        {lzh1_member("LEVEL1.TXT", filled(1234)), "LEVEL1.TXT"},
        {lzh2_member("LEVEL2.TXT", filled(4321)), "LEVEL2.TXT"},
        {lzh0_member("LEVEL0.TXT", filled(77)), "LEVEL0.TXT"},
        {lzh3_member("LEVEL3.TXT", filled(500)), "LEVEL3.TXT"},
        {lzh2_member("OS9.TXT", filled(300), 'K', 2), "OS9.TXT"},
        {lzh3_member("PADDED", filled(20), 70000), "PADDED"},  // past a 16-bit length
        {lzh2_member("OS9.TXT", filled(300), 'K', 2), "OS9.TXT"},
        {lzh2_member("OS9FULL.TXT", filled(300), 'K'), "OS9FULL.TXT"},
        {padded(lzh2_member("OS9PAD.TXT", filled(300), 'K')), "OS9PAD.TXT"},
    };
    Bytes archive;
    for (const Member& m : members) archive = concat({archive, m.bytes});
    archive.push_back(0);
    RunFixture f;
    EXPECT_EQ(catalogue(f, archive).expression, "");
    ASSERT_EQ(f->count, 10);
    // The expected position is the sum of the sizes before it, so one wrong extent also shows in
    // the members that follow.
    uint32_t pos = 0;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(f->file[i]->position, pos) << i;
        EXPECT_EQ(f->file[i]->size, members[i].bytes.size()) << i;
        EXPECT_STREQ(f->file[i]->name, members[i].name) << i;
        pos += static_cast<uint32_t>(members[i].bytes.size());
    }
}

// Where a header's own length ends its extended headers: one that ends
// exactly there is read, one byte past is damage; a level-3 header may
// be 1 MiB long and no longer.
TEST(LzhCatalogue, ExtendedHeadersEndWithTheHeader) {
    Bytes l2_fits = lzh2_member("FIT", filled(5));
    Bytes l2_past = l2_fits;
    // The extended header starts at 26 and takes 3 + 3 = 6 bytes, ending at 32, the header's
    // length. With 7 it would end at 33.
    put16(l2_past, 24, 3 + 3 + 1);
    Bytes l3_fits = lzh3_member("FIT", filled(5));
    Bytes l3_past = l3_fits;
    // The same at level 3, where the sizes are 32 bits wide: 32 + 8 = 40 fits exactly, 32 + 9 = 41
    // does not.
    put32(l3_past, 28, 5 + 3 + 1);
    // The 32 is the base and the 8 the name header of a three-letter name, so the total is exactly
    // 1048576.
    Bytes l3_max = lzh3_member("MAX", filled(5), (1u << 20) - 32 - 8);
    // The padding is the same as above; the fourth letter of the name makes the one byte too many.
    Bytes l3_over = lzh3_member("OVER", filled(5), (1u << 20) - 32 - 8);
    // The OS-9 allowance belongs to OS id K only.
    Bytes short_not_os9 = lzh2_member("S", filled(5), 'U', 2);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* expression;
    };
    const Case cases[] = {
        {"level-2 extended header ends at the header's end", l2_fits, ""},
        {"level-2 extended header one byte past", l2_past, "extsize>=3&&pos+extsize<=hsize"},
        {"level-3 extended header ends at the header's end", l3_fits, ""},
        {"level-3 extended header one byte past", l3_past, "extsize>=5&&pos+extsize<=hsize"},
        {"level-3 header of 1 MiB", l3_max, ""},
        {"level-3 header of 1 MiB and a byte", l3_over, "hsize<=0x100000"},
        {"level-2 header 2 bytes short, not OS-9", short_not_os9,
         "extsize>=3&&pos+extsize<=hsize"},
    };
    for (const Case& c : cases) {
        RunFixture f;
        // Each member is put in twice, so that the second one's position shows where the first was
        // taken to end.
        Failure got = catalogue(f, concat({c.bytes, c.bytes, Bytes{0}}));
        EXPECT_EQ(got.expression, c.expression) << c.what;
        if (*c.expression == '\0') {
            EXPECT_EQ(f->count, 2) << c.what;
            EXPECT_EQ(f->file[1]->position, c.bytes.size()) << c.what;
        } else {
            EXPECT_EQ(got.message, "LZH file has problems\n") << c.what;
        }
    }
}

// A member may end exactly at 4 GiB, not a byte later.  The source is a
// sparse file of 4 GiB and one byte, the last a zero that ends it.
TEST(LzhCatalogue, AMemberMayEndAt4GiB) {
    const uint64_t four_gib = uint64_t(1) << 32;
    Bytes first = lzh1_member("FIRST", filled(10));
    ScratchDir d;
    for (uint32_t more : {0u, 1u}) {
        SCOPED_TRACE(more);
        // The header of a level-1 member with the four-letter name LAST.
        uint64_t header = 27 + 4;
        // FIRST takes 42 bytes and the header of LAST 31, which leaves 4294967223 for the packed
        // size, or one more in the second round. Both still fit the 32-bit field, so only the end
        // of the member passes the limit.
        uint64_t packed = four_gib - first.size() - header + more;
        Bytes archive = concat({first, lzh1_member("LAST", Bytes{}, "-lh5-", int64_t(packed))});
        std::string path = d.file("big" + std::to_string(more));
        write_file(path, archive);
        std::error_code grown;
        // The member was written without data; growing the file supplies it as a hole. The extra
        // byte matters in both rounds: it is the closing zero in the first, and in the second it
        // keeps the member inside the file, so that the 4 GiB check fails and not the one against
        // the file's size.
        std::filesystem::resize_file(path, four_gib + 1, grown);
        ASSERT_FALSE(grown) << grown.message();
        RunFixture f;
        ASSERT_TRUE(platform::in_open(f->fp, path));
        Failure got;
        try {
            catalogue_archive(*f);
        } catch (const CheckFailure& c) {
            got = {c.expression, c.message};
        }
        if (more == 0) {
            EXPECT_EQ(got.expression, "");
            ASSERT_EQ(f->count, 2);
            // Widened before adding, as a sum of 4 GiB would be 0 in 32 bits.
            EXPECT_EQ(uint64_t(f->file[1]->position) + f->file[1]->size, four_gib);
        } else {
            EXPECT_EQ(got.expression, "srcpos+size<=0x100000000");
        }
    }
}

TEST(LzhCatalogue, SkippedFieldsDoNotMatter) {
    // Whatever the original size, time, attribute and CRC hold, the extent
    // is h + 2 + packed size.
    Bytes a = lzh1_member("X", filled(10));
    // Bytes 11 to 19 hold the original size, time and attribute; with a one-letter name the CRC is
    // at 23 and 24. The header's checksum in byte 1 is left as it was and no longer matches, so
    // this also relies on the catalogue not checking it.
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
    // These endings are no failure. A single byte left over is too little to begin a header, even
    // when it is not zero, and nothing after the end byte is looked at.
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
    // The name would need 25 + 200 bytes, while the header says 29.
    name_past_header[21] = 200;
    Bytes level2_short = lzh2_member("S", filled(5));
    put16(level2_short, 0, 20);
    Bytes level2_bad_ext = lzh2_member("E", filled(5));
    put16(level2_bad_ext, 24, 2000);
    Bytes huge = lzh1_member("HUGE", Bytes{}, "-lh5-", 0xFFFFFFFF);
    Bytes word2 = lzh3_member("W", filled(5));
    put16(word2, 0, 2);
    Bytes l3_short = lzh3_member("S", filled(5));
    // Cut before the total is changed below, so the short copy still says 38 bytes and fails for
    // the bytes it lacks.
    Bytes l3_cut(l3_short.begin(), l3_short.begin() + 30);
    put32(l3_short, 24, 31);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* expression;
    };
    // The expressions also fix which check comes first. The extent past 4 GiB also runs past the
    // end of the file, yet the 4 GiB check must be the one named. With 27 bytes of the second GOOD
    // the name is complete, so reading succeeds and the extent fails instead: 51 + 51 = 102 is
    // past the file's 78 bytes.
    const Case cases[] = {
        {"method id", concat({good, bad_method}), "!strncmp(temp,\"-lh\",3)"},
        {"header level 4", level4, "level<=3"},
        {"name past the header", name_past_header, "25+n<=hsize"},
        {"level-2 header too short", level2_short, "hsize>=26"},
        {"level-2 extended header past the header", level2_bad_ext,
         "extsize>=3&&pos+extsize<=hsize"},
        {"extent past 4 GiB", concat({good, huge}), "srcpos+size<=0x100000000"},
        {"level-3 word size 2", word2, "wordsize==4"},
        {"level-3 header shorter than 32 bytes", l3_short, "hsize>=32"},
        {"level-3 header cut in its extended headers",
         l3_cut, "fread(header,1,n,fp)==n"},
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
    // The longest name a level-1 header of this form can hold: 25 + 230 = 255 fills its one-byte
    // length.
    std::string long_name(230, 'n');
    // The length is given because the text would otherwise end at its zero byte.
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
    // The largest count that fits and the first that does not.
    for (int members : {3999, 4000}) {
        Bytes archive;
        // Appended in place; concat would copy the whole archive again for each member.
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

/*
 * Checks the VEK header layout, its checksum and size arithmetic, and the reader that takes
 * headers from a stream. The fixed bytes of worked_example serve as the reference, and the fixture
 * builder is compared with them so that tests using built archives rest on the same layout. The
 * reader is run over memory streams, from a whole archive down to an empty one.
 */
#include <gtest/gtest.h>

#include "tests/unit/vek_fixtures.h"
#include "vekformat/vek_format.h"

using fixtures::Bytes;

// The 133 bytes are 2 of prefix, a block of 30, 100 of data and the end marker. The extent of 132
// leaves the marker out. The block's bytes add up to 1027, which is 3 modulo 256.
TEST(VekFormat, WorkedExampleHeaderSumAndExtent) {
    Bytes a = fixtures::worked_example();
    ASSERT_EQ(a.size(), 133u);
    EXPECT_EQ(a[vek::OFF_HDRLEN], 30);
    EXPECT_EQ(vek::header_sum(&a[vek::PREFIX_LEN], 30), 0x03);
    EXPECT_EQ(vek::get32(&a[vek::OFF_PACKSIZE]), 100u);
    EXPECT_EQ(vek::get32(&a[vek::OFF_UNPACKSIZE]), 200u);
    EXPECT_EQ(vek::member_extent(30, 100), 132u);
    EXPECT_TRUE(vek::method_ok(&a[vek::OFF_METHOD]));
    // The fixture builder lays out the same header.
    Bytes built = fixtures::vek_member("A.TXT", 100, "-lh5-", 200);
    // Offsets 0 to 20 run up to the end of the name. The tails after it differ, zeros here and a
    // pattern in the built one, and so the sums differ too and are skipped.
    for (size_t i = 0; i < 21; ++i) {
        if (i != vek::OFF_HDRSUM) {
            EXPECT_EQ(built[i], a[i]) << "offset " << i;
        }
    }
    EXPECT_EQ(vek::blk_hdrtail(30), 19u);
}

TEST(VekFormat, HeaderSumWrapsModulo256) {
    Bytes ff(255, 0xFF);
    // 255 times 255 is 65025, which is 254 * 256 + 1.
    EXPECT_EQ(vek::header_sum(ff.data(), ff.size()), 0x01);
    EXPECT_EQ(vek::header_sum(ff.data(), 0), 0x00);
    Bytes two = {0x80, 0x80};
    EXPECT_EQ(vek::header_sum(two.data(), 2), 0x00);
}

TEST(VekFormat, ExtentNeverWraps) {
    // In 32 bits this sum would wrap to 256, and a reader would step to a place inside the
    // archive.
    EXPECT_EQ(vek::member_extent(255, 0xFFFFFFFFu), uint64_t(0xFFFFFFFFu) + 257);
}

TEST(VekFormat, LittleEndianFields) {
    unsigned char b[4];
    vek::put32(b, 0x11223344u);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(vek::get32(b), 0x11223344u);
    vek::put16(b, 0xBEEF);
    EXPECT_EQ(b[0], 0xEF);
    EXPECT_EQ(vek::get16(b), 0xBEEF);
}

// The first argument is the offset just after the end marker, the second the archive's length.
TEST(VekFormat, CommentPresentExactlyWhenBytesFollowTheEndMarker) {
    EXPECT_FALSE(vek::has_comment_at(1, 1));       // the single byte 0
    EXPECT_TRUE(vek::has_comment_at(1, 6));        // 0 then "hello"
    EXPECT_FALSE(vek::has_comment_at(133, 133));
    EXPECT_TRUE(vek::has_comment_at(133, 134));
}

TEST(VekFormat, MethodIdNeedsOnlyTheFirstThreeCharacters) {
    struct Case {
        const char* id;
        bool ok;
    } cases[] = {{"-lh5-", true}, {"-lh0-", true}, {"-lhXY", true}, {"-lz5-", false},
                 {"-LH5-", false}, {"lh5--", false}, {"\0lh5-", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(vek::method_ok(reinterpret_cast<const unsigned char*>(c.id)), c.ok) << c.id;
    }
}

TEST(VekFormat, ReadHeaderStopsAtEveryKindOfEnding) {
    Bytes a = fixtures::worked_example();
    vek::VekHeader h;
    platform::InStream s;

    platform::in_open_memory(s, a.data(), a.size());
    ASSERT_EQ(vek::read_header(s, h), vek::HeaderRead::MEMBER);
    // 2 bytes of prefix and 30 of block: the stream is left at the member's data, so the caller
    // can skip packsize bytes to reach the next header.
    EXPECT_EQ(s.pos, 32u);
    EXPECT_EQ(h.hdrlen, 30);
    EXPECT_EQ(h.hdrsum, 0x03);
    EXPECT_EQ(vek::block_packsize(h), 100u);
    EXPECT_EQ(Bytes(h.block, h.block + 30), Bytes(a.begin() + 2, a.begin() + 32));
    platform::in_seek_cur(s, 100);
    EXPECT_EQ(vek::read_header(s, h), vek::HeaderRead::END);
    EXPECT_EQ(s.pos, 133u);

    // Cut short before the length byte, after it, after the sum, in the block.
    for (size_t len : {size_t(0), size_t(1), size_t(2), size_t(31)}) {
        platform::in_open_memory(s, a.data(), len);
        EXPECT_EQ(vek::read_header(s, h), vek::HeaderRead::CUT_SHORT) << len;
    }

    // A block too short to hold packsize reads it as 0, not as stale bytes.
    Bytes tiny = {3, 0, 9, 9, 9};
    // A correct sum, so that only the short block sets this header apart.
    tiny[1] = vek::header_sum(&tiny[2], 3);
    // Reading the worked example first leaves a packsize of 100 in h. The 3-byte block ends before
    // packsize begins at block offset 5, so old contents would show as 100.
    platform::in_open_memory(s, a.data(), a.size());
    ASSERT_EQ(vek::read_header(s, h), vek::HeaderRead::MEMBER);
    platform::in_open_memory(s, tiny.data(), tiny.size());
    ASSERT_EQ(vek::read_header(s, h), vek::HeaderRead::MEMBER);
    EXPECT_EQ(vek::block_packsize(h), 0u);
}

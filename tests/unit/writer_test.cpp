// The member copy and the LZH volume ending, against real files.
#include <gtest/gtest.h>

#include <cstring>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "arj_builder.h"
#include "lzh_builder.h"
#ifndef _WIN32
#include "platform/posix.h"
#endif
#include "zip_builder.h"
#include "run_fixture.h"
#include "scratch_dir.h"
#include "splitter/volumes/planner.h"
#include "splitter/volumes/writer.h"

namespace {

// Copies [from, from + count) of `source` (a file) into a new volume, a
// file or (to_memory) a block of memory.
std::string copy_piece(const ScratchDir& d, const Bytes& source, uint64_t from, uint32_t count,
                       Bytes* result, bool to_memory = false) {
    RunFixture f;
    write_file(d.file("src"), source);
    EXPECT_TRUE(platform::in_open(f->fp, d.file("src")));
    std::string volume = d.file("vol" + std::to_string(from) + "-" + std::to_string(count));
    result->clear();
    if (to_memory) {
        platform::out_open_memory(f->sfp, *result);
    } else {
        EXPECT_TRUE(platform::out_create(f->sfp, volume));
    }
    std::string failed;
    try {
        copy_bytes(*f, from, count, f->sfp);
    } catch (const CheckFailure& c) {
        failed = c.expression;
    }
    EXPECT_TRUE(platform::out_close(f->sfp));
    if (!to_memory) *result = read_file(volume);
    return failed;
}

TEST(MemberCopy, CopiesExactlyTheRange) {
    ScratchDir d;
    Bytes source = filled(3 * 1024 * 1024 + 17, 3);
    struct Case {
        uint64_t from;
        uint32_t count;
    };
    // Around the 2048-byte pieces, the output buffer, the large buffer
    // (ranges that move within a page) and the kernel copy (ranges that
    // keep their place in it).
    const Case cases[] = {{0, 0},         {5, 100},        {0, 2048},       {1, 2049},
                          {7, 32760},     {9, 32761},      {100, 65536},    {3, 1000000},
                          {4096, 300000}, {1, 256 * 1024 + 65536 + 5},
                          {0, 3 * 1024 * 1024 + 17}};
    // A volume in memory takes the same ranges through the stream buffer.
    for (bool to_memory : {false, true}) {
        for (const Case& c : cases) {
            Bytes got;
            EXPECT_EQ(copy_piece(d, source, c.from, c.count, &got, to_memory), "") << c.count;
            ASSERT_EQ(got.size(), c.count);
            EXPECT_TRUE(
                std::equal(got.begin(), got.end(), source.begin() + static_cast<long>(c.from)))
                << c.from << "+" << c.count << (to_memory ? " in memory" : "");
        }
    }
}

TEST(MemberCopy, AShortSourceFailsTheRightPiece) {
    ScratchDir d;
    Bytes source = filled(10000);
    struct Case {
        uint64_t from;
        uint32_t count;
        const char* expression;
    };
    const Case cases[] = {
        {9000, 2048, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ"},   // a full piece runs short
        {9000, 1500, "fread(buffer,1,bcount,fp)==bcount"},     // the last piece runs short
        {5000, 6000, "fread(buffer,1,bcount,fp)==bcount"},     // 2048, 2048, then 1904 short
        {8000, 3000, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ"},   // the first 2048 are short
        {0, 200000, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ"},
        {1, 200000, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ"},    // through the large buffer
        {20000, 10, "fread(buffer,1,bcount,fp)==bcount"},
    };
    for (const Case& c : cases) {
        Bytes got;
        EXPECT_EQ(copy_piece(d, source, c.from, c.count, &got), c.expression)
            << c.from << "+" << c.count;
    }
}

// A volume's members in table order; those that lie back to back in the
// source (0-3000-5048-5148 here) go over as one range.
struct Placed {
    uint32_t position, size;
    uint8_t volume;
    const char* name;
};
const Placed RUN_TABLE[] = {
    {0, 3000, 1, "AAA"}, {3000, 2048, 1, "BB"}, {9000, 100, 2, "C"},
    {5048, 100, 1, "DDDD"}, {20000, 10, 1, "E"},
};

// Writes volume 1 of RUN_TABLE from `source` (a file) into memory; the
// failed check's expression, or "".
std::string write_run_volume(const ScratchDir& d, const Bytes& source, Bytes* volume,
                             std::string* shown) {
    RunFixture f;
    write_file(d.file("src"), source);
    EXPECT_TRUE(platform::in_open(f->fp, d.file("src")));
    for (const Placed& p : RUN_TABLE) {
        auto* e = new SubFileEntry;
        e->position = p.position;
        e->size = p.size;
        e->volume = p.volume;
        e->name = strdup(p.name);
        f->file[static_cast<size_t>(f->count++)] = e;
    }
    volume->clear();
    platform::out_open_memory(f->sfp, *volume);
    std::string failed;
    try {
        write_volume(*f, 1, f->sfp);
    } catch (const CheckFailure& c) {
        failed = c.expression;
        EXPECT_STREQ(c.message, "Read error\n");
    }
    platform::out_close(f->sfp);
    *shown = f.out.text();
    return failed;
}

TEST(MemberCopy, MembersBackToBackGoOverTogetherAndFailWhereTheyFail) {
    ScratchDir d;
    Bytes source = filled(20010, 5);
    Bytes volume;
    std::string shown;
    EXPECT_EQ(write_run_volume(d, source, &volume, &shown), "");
    Bytes want(source.begin(), source.begin() + 5148);
    want.insert(want.end(), source.begin() + 20000, source.end());
    want.push_back(0);
    EXPECT_EQ(volume, want);
    EXPECT_EQ(shown, "AAA\b\b\bBB\b\bDDDD\b\b\b\bE\b");

    // A source cut short inside the run: the piece of the member it cuts.
    struct Case {
        size_t length;
        const char* expression;
    };
    const Case cases[] = {
        {2000, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ"},  // AAA's first 2048
        {2900, "fread(buffer,1,bcount,fp)==bcount"},    // AAA's last 952
        {3000, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ"},  // BB, exactly one piece
        {5100, "fread(buffer,1,bcount,fp)==bcount"},    // DDDD
        {20005, "fread(buffer,1,bcount,fp)==bcount"},   // E, a range of its own
    };
    for (const Case& c : cases) {
        Bytes cut(source.begin(), source.begin() + static_cast<long>(c.length));
        EXPECT_EQ(write_run_volume(d, cut, &volume, &shown), c.expression) << c.length;
    }
}

TEST(MemberCopy, AFullDiskIsAWriteError) {
#ifdef _WIN32
    GTEST_SKIP() << "no device that is always full on Windows";
#else
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    ScratchDir d;
    write_file(d.file("src"), filled(100000));
    struct Case {
        uint64_t from;
        uint32_t count;
    };
    // The output buffer, the kernel copy and the large buffer.
    const Case cases[] = {{0, 100}, {0, 90000}, {1, 90000}};
    for (const Case& c : cases) {
        RunFixture f;
        ASSERT_TRUE(platform::in_open(f->fp, d.file("src")));
        platform::out_open_fd(f->sfp, open("/dev/full", O_WRONLY));
        std::string failed;
        try {
            copy_bytes(*f, c.from, c.count, f->sfp);
            platform::out_flush(f->sfp);
            CHECK(!f->sfp.error, "!ferror(sfp)", "Write error\n");
        } catch (const CheckFailure& e) {
            failed = e.expression;
            EXPECT_STREQ(e.message, "Write error\n");
            EXPECT_EQ(e.error, ENOSPC);
        }
        EXPECT_NE(failed, "") << c.from << "+" << c.count;
    }
#endif
}

// Writing a volume only reads the table: each volume written again, and
// the volumes in reverse order, come out as the first time in order (the
// ARJ main header in every one, the ZIP offsets each volume's own).
TEST(VolumeWriter, AnyVolumeAtAnyTimeComesOutTheSame) {
    ziptest::Builder zip;
    for (int i = 0; i < 6; ++i) zip.add("Z" + std::to_string(i), std::string(300 + 50 * i, 'z'));
    zip.comment = "zip comment";
    std::vector<arjtest::Member> arj_members;
    for (int i = 0; i < 6; ++i) arj_members.push_back(arjtest::stored("A" + std::to_string(i), 300 + 50 * i));
    arjtest::MainHeader mh;
    mh.comment = "arj comment";
    Bytes lzh;
    for (int i = 0; i < 6; ++i) {
        Bytes m = lzh1_member("L" + std::to_string(i), filled(300 + 50 * i, 7));
        lzh.insert(lzh.end(), m.begin(), m.end());
    }
    lzh.push_back(0);
    struct Case {
        const char* kind;
        Bytes archive;
    };
    const Case cases[] = {{".ZIP", zip.bytes()},
                          {".ARJ", arjtest::archive(mh, arj_members)},
                          {".LZH", lzh}};
    for (const Case& c : cases) {
        RunFixture f(c.kind);
        f->Max_Size = 1000;
        f.read_from(c.archive);
        catalogue_archive(*f);
        plan_volumes(*f);
        ASSERT_GE(f->lastsub, 3) << c.kind;
        platform::in_open_memory(f->fp, f.source.data(), f.source.size());
        auto write = [&](int v) {
            Bytes vol;
            platform::OutStream out;
            platform::out_open_memory(out, vol);
            write_volume(*f, v, out);
            EXPECT_TRUE(platform::out_close(out));
            EXPECT_EQ(vol.size(), f->outpos);
            return vol;
        };
        std::vector<Bytes> in_order(static_cast<size_t>(f->lastsub) + 1);
        for (int v = 1; v <= f->lastsub; ++v) in_order[static_cast<size_t>(v)] = write(v);
        for (int v = f->lastsub; v >= 1; --v) {
            EXPECT_EQ(write(v), in_order[static_cast<size_t>(v)]) << c.kind << " volume " << v;
        }
        // Each volume, catalogued as a source of its own, is whole.
        for (int v = 1; v <= f->lastsub; ++v) {
            RunFixture again(c.kind);
            EXPECT_EQ(catalogue_bytes(again, in_order[static_cast<size_t>(v)]).expression, "")
                << c.kind << " volume " << v;
            EXPECT_GE(again->count, 1);
        }
    }
}

}  // namespace

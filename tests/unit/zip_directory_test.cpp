// ZIP volumes: each volume is its members' local parts, their directory
// entries with new offsets, and an end record of its own, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "splitter/volumes/planner.h"
#include "splitter/volumes/writer.h"
#include "tests/unit/run_fixture.h"
#include "tests/unit/scratch_dir.h"
#include "tests/unit/zip_builder.h"

using ziptest::Builder;
using ziptest::Bytes;
using ziptest::Member;

namespace {

void plan(RunFixture& f, const Bytes& zip, uint32_t max_size) {
    f->Max_Size = max_size;
    f.read_from(zip);
    catalogue_archive(*f);
    plan_volumes(*f);
}

// Writes volume v into `path`.
void write_volume_file(RunState& st, int v, const std::string& path) {
    ASSERT_TRUE(platform::out_create(st.sfp, path));
    write_volume(st, v, st.sfp);
    ASSERT_TRUE(platform::out_close(st.sfp));
}

// A source with a directory in another order than the members, a
// directory entry whose remainder is longer than the copy buffer, a
// local extra field, and an archive comment longer than the buffer.
Builder long_fields() {
    Builder b;
    Member big;
    big.name = "BIG.DAT";
    big.data = std::string(6000, 'B');
    big.local_extra = std::string(20, 'l');
    big.central_extra = std::string(3000, 'e');
    big.comment = std::string(2100, 'k');
    b.add("SMALL1", std::string(700, '1'));
    b.add(big);
    b.add("MID", std::string(4000, 'M'));
    b.add("SMALL2", std::string(300, '2'));
    Member empty;  // an entry with an empty remainder
    b.add(empty);
    b.comment = std::string(5000, 'c');
    return b;
}

TEST(ZipVolumeDirectory, VolumesAreTheirMembersAsASourceOfTheirOwn) {
    Builder b = long_fields();
    Bytes zip = b.bytes({3, 1, 4, 0, 2});
    // Room for BIG with its entries and the end record, then the rest.
    RunFixture st(".ZIP");
    plan(st, zip, 19000);
    ASSERT_GE(st->lastsub, 2);
    ScratchDir dir;
    for (int v = 1; v <= st->lastsub; ++v) {
        SCOPED_TRACE(v);
        std::string path = dir.path + "/V" + std::to_string(v) + ".ZIP";
        write_volume_file(*st, v, path);
        Builder expect;
        expect.comment = b.comment;
        for (int k = 0; k < st->count; ++k) {
            const SubFileEntry& e = *st->file[static_cast<size_t>(k)];
            if (e.volume != v) continue;
            for (const Member& m : b.members) {
                if (m.name == e.name) expect.add(m);
            }
        }
        Bytes got = read_file(path);
        EXPECT_EQ(got, expect.bytes());
        EXPECT_EQ(st->outpos, got.size());
        EXPECT_EQ(st->outpos, st->subsize[static_cast<size_t>(v)]);
    }
}

// A source that is shorter when the volumes are written than when it was
// catalogued fails at the read that meets its end, each read with its own
// check.
TEST(ZipVolumeDirectory, SourceCutShortWhileWriting) {
    Bytes full = long_fields().bytes();
    RunFixture st(".ZIP");
    plan(st, full, 19000);
    const SubFileEntry* big = nullptr;
    for (int k = 0; k < st->count; ++k) {
        if (std::string(st->file[static_cast<size_t>(k)]->name) == "BIG.DAT") {
            big = st->file[static_cast<size_t>(k)];
        }
    }
    ASSERT_NE(big, nullptr);
    int v = big->volume;
    uint32_t dirpos = big->dirpos;
    uint32_t endpos = st->endpos;
    struct Cut {
        size_t len;
        const char* expression;
    } cuts[] = {
        {dirpos + 41, "fread(buffer,1,42,fp)==42"},
        {dirpos + 46 + 2048 + 10, "fread(buffer,file[k]->size2-46,1,fp)==1"},
        {endpos + 7, "fread(buffer,1,8,fp)==8"},
        {endpos + 22 + 4999, "fread(buffer,1,fsize2,fp)==fsize2"},
    };
    ScratchDir dir;
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.expression);
        RunFixture run(".ZIP");
        plan(run, full, 19000);
        platform::in_open_memory(run->fp, full.data(), c.len);
        std::string failed;
        try {
            write_volume_file(*run, v, dir.path + "/CUT" + std::to_string(c.len) + ".ZIP");
        } catch (const CheckFailure& f) {
            failed = f.expression;
            EXPECT_STREQ(f.message, "Read error\n");
        }
        platform::out_close(run->sfp);
        EXPECT_EQ(failed, c.expression);
    }
}

}  // namespace

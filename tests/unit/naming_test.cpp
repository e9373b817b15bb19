// Volume names: prefixes, digit counts and the truncation warning.
#include <gtest/gtest.h>

#include "run_fixture.h"
#include "splitter/command_line.h"
#include "splitter/volumes/naming.h"

namespace {

// The first and last volume's names and all the screen output of one make_prefix run.
struct Named {
    std::string first, last, output;
};

// make_prefix for `archive` (as typed) and an optional target prefix,
// with `volumes` volumes; the names of the first and last volume.
Named names_for(const std::string& archive, const char* target, int volumes) {
    RunFixture f;
    // Laid out like a command line: program, archive, the prefix if there is one, then the size.
    // The prefix is therefore the third argument only when four are present.
    f->args = {"kestran", archive};
    if (target != nullptr) f->args.push_back(target);
    f->args.push_back("720K");
    // The parts are kept twice, as typed and in upper case. That is why a default prefix comes out
    // as BIGARCH even for "bigarchive.zip".
    f->typed_parts = split_path(archive);
    f->archive_name = platform::upper_ascii(archive);
    f->parts = split_path(f->archive_name);
    f->ArchiveKind = f->parts.ext;
    // Must be set before make_prefix: the number of volumes decides how many digits the names
    // need, and so how much of the prefix fits.
    f->lastsub = volumes;
    make_prefix(*f);
    auto name = [&](int n) { return f->base_path + volume_number_text(*f, n) + f->ArchiveKind; };
    return {name(1), name(volumes), f.out.text()};
}

// The base name and the number share eight characters. BIGARCHIVE keeps 7 letters for 9 volumes, 6
// for 12 and 5 for 120. The cut is silent for a default prefix and warned of for a typed one:
// LONGNAMES becomes LONGNAM with one digit. A typed prefix keeps its case and loses its extension,
// and a bare "A:" leaves the number alone as the name.
TEST(Naming, PrefixesAndDigits) {
    const std::string warning = "  **** Warning: Output filename prefix had to be truncated ****\n";
    struct Case {
        const char* archive;
        const char* target;
        int volumes;
        const char* first;
        const char* last;
        bool warns;
    };
    const Case cases[] = {
        {"BIGARCHIVE.ZIP", nullptr, 9, "BIGARCH1.ZIP", "BIGARCH9.ZIP", false},
        {"BIGARCHIVE.ZIP", nullptr, 12, "BIGARC01.ZIP", "BIGARC12.ZIP", false},
        {"BIGARCHIVE.ZIP", nullptr, 120, "BIGAR001.ZIP", "BIGAR120.ZIP", false},
        {"bigarchive.zip", nullptr, 2, "BIGARCH1.ZIP", "BIGARCH2.ZIP", false},
        {"FOO.LZH", "A:\\DISK", 3, "A:\\DISK1.LZH", "A:\\DISK3.LZH", false},
        {"FOO.ARJ", "LONGNAMES", 2, "LONGNAM1.ARJ", "LONGNAM2.ARJ", true},
        {"FOO.LZH", "PART.XYZ", 2, "PART1.LZH", "PART2.LZH", false},
        {"FOO.VEK", "A:", 3, "A:1.VEK", "A:3.VEK", false},
        {"foo.lzh", "part", 2, "part1.LZH", "part2.LZH", false},
        {"FOO.LZH", "out/dir/DISK", 10, "out/dir/DISK01.LZH", "out/dir/DISK10.LZH", false},
        {"FOO.LZH", "ABCDEFGH", 100, "ABCDE001.LZH", "ABCDE100.LZH", true},
        {"dir/ARC.LZH", nullptr, 2, "DIR/ARC1.LZH", "DIR/ARC2.LZH", false},
    };
    for (const Case& c : cases) {
        Named n = names_for(c.archive, c.target, c.volumes);
        EXPECT_EQ(n.first, c.first) << c.archive << " " << (c.target ? c.target : "");
        EXPECT_EQ(n.last, c.last) << c.archive << " " << (c.target ? c.target : "");
        // The whole output is compared, so a case without a warning must print nothing at all.
        EXPECT_EQ(n.output, c.warns ? warning : "") << c.archive;
    }
}

// Two paths come out of one call: the name in upper case throughout, and the real path with the
// folder as typed. On a file system that tells case apart, "SOME/DIR" may not exist where
// "Some/Dir" does.
TEST(Naming, DefaultPrefixWritesBesideTheSourceAsTyped) {
    RunFixture f;
    f->args = {"kestran", "Some/Dir/arc.lzh", "720K"};
    f->typed_parts = split_path("Some/Dir/arc.lzh");
    f->archive_name = "SOME/DIR/ARC.LZH";
    f->parts = split_path(f->archive_name);
    f->ArchiveKind = ".LZH";
    f->lastsub = 2;
    make_prefix(*f);
    EXPECT_EQ(f->base_path, "SOME/DIR/ARC");
    EXPECT_EQ(f->base_path_real, "Some/Dir/ARC");
}

}  // namespace

// The ZIP catalogue: members and their directory entries, and the damage
// it refuses before any volume is planned.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "tests/unit/run_fixture.h"
#include "tests/unit/scratch_dir.h"
#include "tests/unit/zip_builder.h"

using ziptest::Builder;
using ziptest::Bytes;
using ziptest::Member;

namespace {

// A catalogue run over memory: the run state, and the check that failed.
struct Catalogued {
    // Must be declared before `st`, whose initializer reads it. The fixture lives on the heap, so
    // moving a Catalogued out of a function leaves `st` pointing at the same run state.
    std::unique_ptr<RunFixture> run = std::make_unique<RunFixture>(".ZIP");
    RunState* st = run->st.get();
    std::string expression;  // of the failed check; empty when none failed
    std::string message;
};

Catalogued catalogue(const Bytes& archive) {
    Catalogued c;
    Failure got = catalogue_bytes(*c.run, archive);
    c.expression = got.expression;
    c.message = got.message;
    return c;
}

// The parts differ in length so that a mix-up shows. Local parts take 30+5+100=135, 30+9+9+7=55
// and 30+1=31 bytes, so the members start at 0, 135 and 190 and the directory at 221. The entries
// take 51, 72 and 47 bytes, which puts the end record at 391. C has no data at all, the smallest
// local part here.
Builder three_members() {
    Builder b;
    b.add("A.TXT", std::string(100, 'a'));
    Member m;
    m.name = "DIR/B.BIN";
    m.data = std::string(7, 'b');
    m.local_extra = std::string(9, 'x');
    m.central_extra = std::string(5, 'y');
    m.comment = "file comment";
    b.add(m);
    b.add("C", "");
    b.comment = "archive comment";
    return b;
}

// Each member's entry as the catalogue must leave it.
void expect_matched(const Catalogued& c, const Builder& b, const std::vector<size_t>& order) {
    // A failed ASSERT leaves this helper but not the test that called it. The two here keep the
    // loops below from indexing a table that is shorter than `b.members`.
    ASSERT_EQ(c.expression, "");
    ASSERT_EQ(c.st->count, static_cast<int>(b.members.size()));
    // Entries lie back to back from the end of the local parts, in directory order, while the
    // table stays in local order. For three_members() and order {2, 0, 1}, C's entry is at 221,
    // A's at 268 and B's at 319.
    uint32_t dirpos = static_cast<uint32_t>(b.locals.size());
    std::vector<uint32_t> dirpos_of(b.members.size());
    for (size_t i : order) {
        dirpos_of[i] = dirpos;
        dirpos += static_cast<uint32_t>(b.central(i).size());
    }
    for (size_t i = 0; i < b.members.size(); ++i) {
        const SubFileEntry& e = *c.st->file[i];
        const Member& m = b.members[i];
        // 30 and 46 are the fixed parts of a local header and of a directory entry. `size` covers
        // both the local part and the entry, so for B.BIN it is 55 + 72 = 127, with `size2` the 72
        // of the entry alone.
        uint32_t local = static_cast<uint32_t>(30 + m.name.size() + m.local_extra.size() +
                                               m.data.size());
        uint32_t size2 = static_cast<uint32_t>(46 + m.name.size() + m.central_extra.size() +
                                               m.comment.size());
        EXPECT_EQ(e.position, b.offsets[i]) << i;
        EXPECT_EQ(e.size2, size2) << i;
        EXPECT_EQ(e.size, local + size2) << i;
        EXPECT_EQ(e.dirpos, dirpos_of[i]) << i;
        // Only the catalogue has run, so no member has been given a volume yet.
        EXPECT_EQ(e.volume, 0) << i;
        EXPECT_STREQ(e.name, m.name.c_str()) << i;
    }
    // After the loop over `order`, `dirpos` has passed the last entry, which is where the end
    // record starts.
    EXPECT_EQ(c.st->endpos, dirpos);
    EXPECT_EQ(c.st->fsize2, b.comment.size());
}

TEST(ZipCatalogue, MatchesEveryEntryToItsMember) {
    Builder b = three_members();
    expect_matched(catalogue(b.bytes()), b, {0, 1, 2});
}

TEST(ZipCatalogue, DirectoryInAnotherOrder) {
    Builder b = three_members();
    for (const std::vector<size_t>& order :
         {std::vector<size_t>{2, 0, 1}, {1, 2, 0}, {2, 1, 0}, {0, 2, 1}}) {
        SCOPED_TRACE(::testing::PrintToString(order));
        expect_matched(catalogue(b.bytes(order)), b, order);
    }
}

// A directory entry belongs to the member whose local header it names,
// whatever else it says: each volume copies the entry as it stands.
TEST(ZipCatalogue, EntryUnlikeItsLocalHeaderIsMatchedByOffset) {
    Builder b = three_members();
    // 221 + 51 = 272 for the default order, in which B.BIN's entry comes second.
    const size_t at = b.locals.size() + b.central(0).size();  // B.BIN's entry
    struct Case {
        const char* what;
        size_t offset;  // in the entry
        uint32_t value;
        size_t width;
    };
    const Case patches[] = {
        {"CRC-32", 16, 0xDEADBEEF, 4},
        {"compressed size", 20, 3, 4},
        {"uncompressed size", 24, 70000, 4},
        {"method", 10, 8, 2},
    };
    for (const Case& p : patches) {
        SCOPED_TRACE(p.what);
        Bytes z = b.bytes();
        // Low byte first, as ZIP stores its numbers: 70000 (0x11170) goes in as 70 11 01 00. The
        // width keeps the two-byte method from overwriting the field after it.
        for (size_t i = 0; i < p.width; ++i) {
            z[at + p.offset + i] = static_cast<unsigned char>(p.value >> (8 * i));
        }
        // Still compared with the unpatched `b`: the member's extent has to come from its local
        // header. With the entry claiming 3 compressed bytes, `size` must still count the 7 that
        // are there.
        expect_matched(catalogue(z), b, {0, 1, 2});
    }
    // Another name in the entry, of the same length and longer: the entry
    // keeps its own length, the table the local header's name.
    for (const char* name : {"DIR\\B.BIN", "DIR\\SUB\\B.BIN", "B"}) {
        SCOPED_TRACE(name);
        Builder renamed = b;
        // Changes the directory entry only. The local header was already written into `locals` by
        // add(), and central() builds the entry from `members` when bytes() is called.
        renamed.members[1].name = name;
        Catalogued c = catalogue(renamed.bytes());
        ASSERT_EQ(c.expression, "");
        ASSERT_EQ(c.st->count, 3);
        const SubFileEntry& e = *c.st->file[1];
        const uint32_t size2 = static_cast<uint32_t>(renamed.central(1).size());
        EXPECT_EQ(e.size2, size2);
        // The distance between the two local headers is B.BIN's whole local part, 55 bytes, and
        // does not depend on the new name. Only the entry's share of `size` follows the name's
        // length.
        EXPECT_EQ(e.size, b.offsets[2] - b.offsets[1] + size2);
        EXPECT_EQ(e.dirpos, at);
        EXPECT_STREQ(e.name, "DIR/B.BIN");
        // C's entry moves with the length of the one before it, so a wrong `size2` would show here
        // too.
        EXPECT_EQ(c.st->file[2]->dirpos, at + size2);
    }
}

TEST(ZipCatalogue, EndRecordAloneAndBytesAfterTheComment) {
    Builder b;
    b.comment = std::string(5000, 'c');
    Bytes zip = b.bytes();
    ziptest::append(zip, std::string("trailing junk"));
    Catalogued c = catalogue(zip);
    EXPECT_EQ(c.expression, "");
    EXPECT_EQ(c.st->count, 0);
    EXPECT_EQ(c.st->fsize2, 5000u);
    // With no members and no directory the end record is the first thing in the source. The junk
    // after the comment must change neither this nor the comment's length.
    EXPECT_EQ(c.st->endpos, 0u);
}

TEST(ZipCatalogue, NameKeepsItsBytesAndTheWalkGoesOn) {
    Builder b;
    // These four bytes are the end record's signature. Inside a name they must be taken as name
    // bytes and not end the walk.
    b.add(std::string("PK\x05\x06", 4), "data");
    // The length argument is needed to get the NUL and the "m" into the name; a plain literal
    // would stop after "n". All three bytes count towards the header's name length, though the
    // table's name reads as "n" when taken as a C string.
    b.add(std::string("n\0m", 3), "more");
    Catalogued c = catalogue(b.bytes());
    ASSERT_EQ(c.expression, "");
    ASSERT_EQ(c.st->count, 2);
    EXPECT_EQ(std::string(c.st->file[0]->name), std::string("PK\x05\x06", 4));
    EXPECT_STREQ(c.st->file[1]->name, "n");
    // The first local part is 30 bytes of header, 4 of name and 4 of data, so the second starts at
    // 38.
    EXPECT_EQ(c.st->file[1]->position, 30u + 4 + 4);
}

// Damage: each case is a whole archive and the check that refuses it.
struct DamageCase {
    const char* what;
    Bytes zip;
    // Compared as text with the failed check's own expression, so rewording a check in the
    // catalogue means changing it here as well.
    const char* expression;
};

// Sets the flags on the first of two members, in its local header and its directory entry alike,
// since Builder writes them to both.
Bytes with_flags(uint16_t flags) {
    Builder b;
    Member m;
    m.name = "A";
    m.data = "aaaa";
    m.flags = flags;
    b.add(m).add("B", "bb");
    return b.bytes();
}

// Works on a copy, so one good archive can serve many cases. The caller must keep `at` + 4 within
// the archive, as nothing here checks it.
Bytes patch32(Bytes zip, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<unsigned char>(v >> (8 * i));
    return zip;
}

Bytes cut(Bytes zip, size_t len) {
    zip.resize(len);
    return zip;
}

std::vector<DamageCase> damage_cases() {
    Builder b = three_members();
    Bytes good = b.bytes();
    size_t dir = b.locals.size();
    // The end record is 22 bytes plus the comment, so this is its first byte: 428 - 22 - 15 = 391.
    size_t end = good.size() - 22 - b.comment.size();
    std::vector<DamageCase> cases;

    Bytes junk = {'M', 'Z', 0x90, 0x00};
    ziptest::append(junk, good);
    cases.push_back({"bytes before the first local header", junk, "1==0"});

    cases.push_back({"data descriptor flag", with_flags(0x0008), "(flags&8)==0"});
    {
        // A data descriptor after a member whose header does not say so.
        Bytes z = b.locals;
        Bytes dd;
        ziptest::put32(dd, 0x08074B50);
        ziptest::put32(dd, 0);
        ziptest::put32(dd, 0);
        ziptest::put32(dd, 0);
        ziptest::append(z, dd);
        cases.push_back({"data descriptor record", z, "1==0"});
    }
    // Offsets 18 and 22 are the compressed and uncompressed sizes in a local header, and A.TXT's
    // header is at 0. In a directory entry the uncompressed size is at 24 and the local header's
    // offset at 42.
    cases.push_back({"ZIP64 compressed size in a local header",
                     patch32(good, 18, 0xFFFFFFFF), "csize!=0xFFFFFFFF&&usize!=0xFFFFFFFF"});
    cases.push_back({"ZIP64 uncompressed size in a local header",
                     patch32(good, 22, 0xFFFFFFFF), "csize!=0xFFFFFFFF&&usize!=0xFFFFFFFF"});
    cases.push_back({"ZIP64 size in a directory entry", patch32(good, dir + 24, 0xFFFFFFFF),
                     "csize!=0xFFFFFFFF&&usize!=0xFFFFFFFF"});
    // An offset of all ones has no check of its own: it fails as any offset does that matches no
    // member.
    cases.push_back({"ZIP64 offset in a directory entry", patch32(good, dir + 42, 0xFFFFFFFF),
                     "tries<count"});
    {
        Bytes z(good.begin(), good.begin() + static_cast<long>(end));
        Bytes z64;
        ziptest::put32(z64, 0x06064B50);
        ziptest::put32(z64, 44);
        // The 64-bit size field holds 44, the record's length without its first 12 bytes, hence 56
        // in all. The zeros also fill the upper half of that field.
        z64.resize(56, 0);
        ziptest::append(z, z64);
        z.insert(z.end(), good.begin() + static_cast<long>(end), good.end());
        cases.push_back({"ZIP64 end record", z, "1==0"});
    }
    // The members start at 0, 135 and 190, so no local header is at 1.
    cases.push_back({"entry names no member", patch32(good, dir + 42, 1), "tries<count"});
    {
        Bytes z = b.central(0, 0);
        ziptest::append(z, Builder::end_record(1, 46, 0, ""));
        cases.push_back({"entry without any member", z, "tries<count"});
    }
    // Three members against two entries here, and against four in the next case. The third case
    // has three of each, so the counts agree and only C's `size2`, still 0, gives the missing
    // entry away.
    cases.push_back({"an entry missing", b.bytes({0, 2}), "count==count2"});
    cases.push_back({"an extra entry for a member", b.bytes({0, 1, 2, 1}), "count==count2"});
    cases.push_back({"two entries for one member, none for another", b.bytes({0, 1, 1}),
                     "file[k]->size2!=0"});
    // From here on the archive stops inside one record after another. A.TXT's header ends at 30,
    // its name at 35 and its data at 135, so lengths 20, 32 and 60 fall in each in turn. A cut at
    // `end` leaves whole records, but the walk still needs an end record.
    cases.push_back({"empty source", Bytes{}, "!feof(fp)"});
    cases.push_back({"cut in a signature", cut(good, 2), "!feof(fp)"});
    cases.push_back({"cut in a local header", cut(good, 20), "!feof(fp)"});
    cases.push_back({"cut in a name", cut(good, 32), "!feof(fp)"});
    cases.push_back({"cut in member data", cut(good, 60), "!feof(fp)"});
    cases.push_back({"cut in a directory entry", cut(good, dir + 10), "!feof(fp)"});
    cases.push_back({"cut in the last directory entry", cut(good, end - 3), "!feof(fp)"});
    cases.push_back({"no end record", cut(good, end), "!feof(fp)"});
    cases.push_back({"cut in the end record", cut(good, end + 21), "!feof(fp)"});
    cases.push_back({"comment cut short", cut(good, good.size() - 1), "!feof(fp)"});
    // Just below the all-ones value, so the ZIP64 check lets it through and the range check has to
    // catch it: 35 + 0xFFFFFFF0 is 19 bytes past 4 GiB.
    cases.push_back({"member past 4 GiB", patch32(good, 18, 0xFFFFFFF0),
                     "srcpos+size<=0x100000000"});
    return cases;
}

TEST(ZipCatalogue, RefusesDamage) {
    for (const DamageCase& d : damage_cases()) {
        SCOPED_TRACE(d.what);
        Catalogued c = catalogue(d.zip);
        EXPECT_EQ(c.expression, d.expression);
        EXPECT_EQ(c.message, "ZIP file is damaged\n");
    }
}

// Records that end at 4 GiB, or a byte past, or whose member and entry
// together pass 32 bits.  The last member's data (`packed` bytes) is a
// hole in a sparse file, whose directory and end record follow it.
struct FarCase {
    const char* what;
    bool two_members;        // a small member "A" before the big one "B"
    uint64_t end_at;         // where the end record starts
    std::string comment;
    const char* expression;  // of the failed check; empty when none fails
};

TEST(ZipCatalogue, RecordsNear4GiB) {
    const uint64_t four_gib = uint64_t(1) << 32;
    // The local parts and directory entries before the end record, besides
    // the big member's data: 32 + 47 for A, 31 + 47 for B.
    const uint64_t small_a = 32 + 47, small_b = 31 + 47;
    // Limits are tried on both sides. With one member, its local part and entry fill everything
    // before the end record, so `size`+`size2` equals `end_at`: at 4 GiB the entry's end still
    // fits but the sum no longer does in 32 bits. A byte further both are too large, and the check
    // on the entry's end is expected to fail first.
    const FarCase cases[] = {
        {"end record ends at 4 GiB", true, four_gib - 22, "", ""},
        {"end record a byte past", true, four_gib - 21, "", "srcpos+22<=0x100000000"},
        {"comment a byte past", true, four_gib - 22, "c", "srcpos+22+fsize2<=0x100000000"},
        {"member and entry make 4 GiB", false, four_gib, "", "size+size2<=0xFFFFFFFF"},
        {"entry ends a byte past 4 GiB", false, four_gib + 1, "", "srcpos+size2<=0x100000000"},
    };
    ScratchDir d;
    for (const FarCase& c : cases) {
        SCOPED_TRACE(c.what);
        Builder b;
        if (c.two_members) b.add("A", "x");
        b.add("B", "");
        b.comment = c.comment;
        // What is left for the hole once the other records are counted. The largest is 4 GiB + 1 -
        // 78, which still fits a 32-bit size field and stays below the all-ones ZIP64 value.
        uint64_t packed = c.end_at - small_b - (c.two_members ? small_a : 0);
        size_t big = b.members.size() - 1;
        // Built with B empty, then split where B's data belongs, which is the end of the local
        // parts because B is the last member.
        Bytes bytes = b.bytes();
        Bytes head(bytes.begin(), bytes.begin() + static_cast<long>(b.locals.size()));
        Bytes tail(bytes.begin() + static_cast<long>(b.locals.size()), bytes.end());
        // B's entry is the last in the directory: 47 bytes, just before the end record and its
        // comment.
        size_t dir_b = tail.size() - 22 - c.comment.size() - 47;
        // The real size goes into both size fields of the local header, and below into both of the
        // entry. The end record is left as built, so its directory offset does not count the hole.
        for (size_t at : {b.offsets[big] + 18, b.offsets[big] + 22}) {
            for (int i = 0; i < 4; ++i) head[at + i] = static_cast<unsigned char>(packed >> (8 * i));
        }
        for (size_t at : {dir_b + 20, dir_b + 24}) {
            for (int i = 0; i < 4; ++i) tail[at + i] = static_cast<unsigned char>(packed >> (8 * i));
        }
        std::string path = d.file("far.zip");
        write_file(path, head);
        // A hole up to the tail (off_t has 32 bits on some systems).
        std::error_code grown;
        std::filesystem::resize_file(path, head.size() + packed, grown);
        ASSERT_FALSE(grown) << grown.message();
        // Append mode puts the tail after the hole without a seek to an offset near 4 GiB.
        FILE* f = std::fopen(path.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
        ASSERT_EQ(std::fclose(f), 0);

        Catalogued got;
        // Read from the file, not through catalogue(), which would need the whole archive in
        // memory; the catch below fills in what catalogue() would have returned.
        ASSERT_TRUE(platform::in_open(got.st->fp, path));
        try {
            catalogue_archive(*got.st);
        } catch (const CheckFailure& e) {
            got.expression = e.expression;
            got.message = e.message;
        }
        EXPECT_EQ(got.expression, c.expression);
        if (*c.expression != '\0') {
            EXPECT_EQ(got.message, "ZIP file is damaged\n");
        } else {
            ASSERT_EQ(got.st->count, 2);
            EXPECT_EQ(got.st->endpos, c.end_at);
            // B's local part and entry cover everything before the end record but A's 79 bytes.
            EXPECT_EQ(got.st->file[1]->size, four_gib - 22 - small_a);
            EXPECT_EQ(got.st->file[1]->dirpos, c.end_at - 47);
        }
        // Reached after a refusal as well, because the exception is caught above. Removing the
        // file in each round keeps just one of these large sparse files at a time.
        platform::in_close(got.st->fp);
        std::remove(path.c_str());
    }
}

Bytes many_members(int n) {
    Builder b;
    char name[16];
    for (int i = 0; i < n; ++i) {
        // Four digits keep every name at five characters for up to 10000 members, which the entry
        // size of 46 + 5 in the test below relies on.
        std::snprintf(name, sizeof name, "F%04d", i);
        b.add(name, "x");
    }
    return b.bytes();
}

TEST(ZipCatalogue, HoldsAtMost4000Members) {
    Catalogued full = catalogue(many_members(4000));
    EXPECT_EQ(full.expression, "");
    EXPECT_EQ(full.st->count, 4000);
    EXPECT_EQ(full.st->file[3999]->size2, 46u + 5);

    // One member more meets a different check, with a message of its own: the archive is well
    // formed and only the table is full.
    Catalogued over = catalogue(many_members(4001));
    EXPECT_EQ(over.expression, "count<MAX_SUB_FILES");
    EXPECT_EQ(over.message, "Sorry - Too many files in ZIP\n");
}

}  // namespace

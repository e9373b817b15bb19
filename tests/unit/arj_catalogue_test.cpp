// The ARJ catalogue over in-memory archives.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "tests/unit/run_fixture.h"
#include "tests/unit/arj_builder.h"

using arjtest::Bytes;
using arjtest::Member;

namespace {

// A catalogue run over memory: the run state, and the check that failed.
struct Catalogued {
    // The fixture lives on the heap so that a Catalogued can be returned and moved while the
    // fixture stays where it is.
    std::unique_ptr<RunFixture> run = std::make_unique<RunFixture>(".ARJ");
    // Borrowed from `run`, so it is valid for as long as this Catalogued holds the fixture. It
    // must be declared after `run`, because members are initialised in order of declaration and
    // this one reads `run`.
    RunState* st = run->st.get();
    bool failed = false;
    std::string expression;  // of the failed check; empty when none failed
    std::string message;
};

// The failed check arrives as text rather than as an exception, and an empty expression is what
// marks a run that finished. The state is kept in both cases, so a test can look at the entries
// made before a failure.
Catalogued catalogue(const Bytes& archive) {
    Catalogued c;
    Failure got = catalogue_bytes(*c.run, archive);
    c.expression = got.expression;
    c.message = got.message;
    c.failed = !got.expression.empty();
    return c;
}

// Index 0 is the archive's main header and member i of the builder's list is entry i + 1. Nothing
// checks the index, so compare the count first, as expect_entries does.
const SubFileEntry& entry(const Catalogued& c, int i) {
    return *c.st->file[static_cast<size_t>(i)];
}

// The first argument is taken by value, so the pieces a test passes in stay unchanged and can be
// used again in the next case.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Checks the entries against the pieces the archive was built from.
void expect_entries(const Catalogued& c, const arjtest::MainHeader& mh,
                    const std::vector<Member>& members, const std::vector<std::string>& names) {
    // A fatal assertion leaves this helper but not the test that called it. Here it keeps the code
    // below from reading entries that a failed run did not make.
    ASSERT_FALSE(c.failed) << c.expression << ": " << c.message;
    // The main header takes one entry of its own, so an archive of four members gives a count of
    // 5.
    ASSERT_EQ(c.st->count, static_cast<int>(members.size()) + 1);
    const SubFileEntry& h = entry(c, 0);
    EXPECT_EQ(h.position, 0u);
    EXPECT_EQ(h.size, arjtest::main_header(mh).size());
    EXPECT_EQ(h.volume, 1);
    EXPECT_STREQ(h.name, "HEADER");
    // Entries must touch: each position is the sum of the sizes before it. A wrong size therefore
    // shows up again as a wrong position in the entries that follow.
    uint64_t pos = h.size;
    for (size_t i = 0; i < members.size(); ++i) {
        const SubFileEntry& e = entry(c, static_cast<int>(i) + 1);
        EXPECT_EQ(e.position, pos) << i;
        EXPECT_EQ(e.size, arjtest::local(members[i]).size()) << i;
        EXPECT_EQ(e.volume, 0) << i;
        EXPECT_EQ(std::string(e.name), names[i]) << i;
        pos += e.size;
    }
    // The end header is four bytes, the two id bytes and a zero size. It gets no entry, but the
    // walk does read it.
    EXPECT_EQ(c.st->srcpos, pos + 4);  // just past the end-of-archive header
}

TEST(ArjCatalogue, MainHeaderAndMembersBackToBack) {
    arjtest::MainHeader mh;
    mh.comment = "an archive comment";
    Member commented = arjtest::stored("NOTES.TXT", 10);
    commented.comment = "member comment";
    // The members differ where a size could go wrong: a comment lengthens the header of the
    // second, and the third has a header with no data after it.
    std::vector<Member> members{arjtest::stored("A.TXT", 300), commented,
                                arjtest::stored("EMPTY", 0), arjtest::stored("B.BIN", 5000)};
    Catalogued c = catalogue(arjtest::archive(mh, members));
    expect_entries(c, mh, members, {"A.TXT", "NOTES.TXT", "EMPTY", "B.BIN"});
}

TEST(ArjCatalogue, BytesAfterTheEndHeaderAreNotRead) {
    arjtest::MainHeader mh;
    std::vector<Member> members{arjtest::stored("A", 3), arjtest::stored("B", 4)};
    // The junk opens with the header id 60 EA and a size of 0x0050, so a walk that went on past
    // the end header would take it for another header. Plain text there would prove less.
    Bytes junk{0x60, 0xEA, 0x50, 0x00, 0x1E, 'j', 'u', 'n', 'k'};
    Catalogued c = catalogue(cat(arjtest::archive(mh, members), junk));
    expect_entries(c, mh, members, {"A", "B"});
}

TEST(ArjCatalogue, NameIsTheFileNameProperHeldWhole) {
    arjtest::MainHeader mh;
    std::string long_name(300, 'n');
    Member no_pos = arjtest::stored("DIR/KEPT.TXT", 1);
    no_pos.name_pos = 0;  // the name proper is the whole path
    Member wide = arjtest::stored("X/Y.TXT", 2);
    // The path then starts at byte 34 of the basic header instead of 30, so the name is found only
    // if the stored first header size is used.
    wide.first_size = 34;  // extra data before the path
    std::vector<Member> members{arjtest::stored("docs/sub/README.TXT", 7),
                                arjtest::stored("deep/" + long_name, 8), no_pos, wide,
                                arjtest::stored("ends/", 0)};
    // The last path ends in its separator, which leaves an empty name. That is accepted and the
    // member still gets its entry.
    Catalogued c = catalogue(arjtest::archive(mh, members));
    expect_entries(c, mh, members, {"README.TXT", long_name, "DIR/KEPT.TXT", "Y.TXT", ""});
}

TEST(ArjCatalogue, ExtendedHeadersBelongToTheirEntry) {
    arjtest::MainHeader mh;
    mh.ext = {Bytes(5, 'm'), Bytes(300, 'M')};
    Member one = arjtest::stored("ONE", 40);
    one.ext = {Bytes(10, 'e')};
    Member two = arjtest::stored("TWO", 50);
    // 65535 is the largest value the two-byte size field holds. With its size field and CRC this
    // extended header takes 65541 bytes, so a 16-bit sum would wrap.
    two.ext = {Bytes(1, 'a'), Bytes(2, 'b'), Bytes(65535, 'c')};
    std::vector<Member> members{one, arjtest::stored("PLAIN", 60), two};
    Catalogued c = catalogue(arjtest::archive(mh, members));
    expect_entries(c, mh, members, {"ONE", "PLAIN", "TWO"});
    // The size is written out here so that it does not rest on the builder alone: id and size 4,
    // basic header 40, CRC 4, then each extended header as size, data and CRC (11 and 306), and
    // the closing zero size 2. That makes 367.
    EXPECT_EQ(entry(c, 0).size, 4 + 40u + 4 + (2 + 5 + 4) + (2 + 300 + 4) + 2);
}

// A stored member with its basic header replaced by `basic`.
Bytes raw_member(const Bytes& basic, const Bytes& data = {}) {
    Bytes b = arjtest::frame(basic, {});
    return cat(b, data);
}

// Gives the start of a basic header, to which a test adds its own path and comment bytes through
// text(), well formed or not.
Bytes fixed_part(unsigned first_size = 30, uint16_t name_pos = 0, uint32_t packed = 0) {
    Member m = arjtest::stored("", 0);
    m.first_size = first_size;
    m.name_pos = name_pos;
    Bytes h = arjtest::local_basic(m);
    // Path and comment are both empty here, so the last two bytes are just their terminators. Left
    // in place, they would end the strings that the damage cases want unterminated.
    h.resize(h.size() - 2);  // without the path and comment terminators
    // The packed size is written straight into its field, low byte first, so a header can claim
    // data that the archive does not hold.
    h[12] = static_cast<unsigned char>(packed);
    h[13] = static_cast<unsigned char>(packed >> 8);
    h[14] = static_cast<unsigned char>(packed >> 16);
    h[15] = static_cast<unsigned char>(packed >> 24);
    return h;
}

// No terminator is added. Callers that want zero bytes pass a string with an explicit length,
// since one made from a plain literal would stop at the first zero.
Bytes text(Bytes b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

struct DamageCase {
    const char* what;
    Bytes archive;
    const char* expression;
    const char* message;
};

TEST(ArjCatalogue, DamageStopsTheRun) {
    // The message tells which header was being read: damage up to the end of the main header gives
    // the first, anything after it the second.
    const char* MAIN = "ARJ main header file is corrupt\n";
    const char* LOCAL = "ARJ local hdr file is corrupt\n";
    arjtest::MainHeader mh;
    Bytes main = arjtest::main_header(mh);
    Bytes end = arjtest::end_header();
    Bytes one = arjtest::local(arjtest::stored("ONE.TXT", 20));
    arjtest::MainHeader mh_ext;
    mh_ext.ext = {Bytes(8, 'x')};
    Bytes main_ext = arjtest::main_header(mh_ext);
    Member ext = arjtest::stored("EXT", 5);
    ext.ext = {Bytes(8, 'x'), Bytes(9, 'y')};
    Bytes member_ext = arjtest::local(ext);
    Bytes past = fixed_part();
    // Byte 0 is the first header size. It is changed after the header is built, so the header
    // keeps its real length and the two disagree.
    past[0] = 200;  // the name would start past the basic header
    // The claimed 4294967295 data bytes plus the header already pass 4 GiB. A sum held in 32 bits
    // would wrap to a small number and let the member through.
    Bytes huge = raw_member(text(fixed_part(30, 0, 0xFFFFFFFFu), std::string("BIG\0\0", 5)));

    // Some damage is noticed one step late, and the expected expression is that of the later
    // check. A member whose data lacks its last byte fails at the next header id, and a main basic
    // header cut at 20 bytes fails at the extended size that should follow. For the name checks, a
    // position of 200 puts the name at byte 230, far past the end of the header.
    const std::vector<DamageCase> cases{
        {"empty file", {}, "hsize==0xEA60", MAIN},
        {"one byte", {0x60}, "hsize==0xEA60", MAIN},
        {"wrong id", cat({'P', 'K', 3, 4}, Bytes(60, 0)), "hsize==0xEA60", MAIN},
        {"id reversed", cat({0xEA, 0x60}, Bytes(main.begin() + 2, main.end())), "hsize==0xEA60",
         MAIN},
        {"main size cut", {0x60, 0xEA, 0x30}, "fread(&hsize,2,1,fp)==1", MAIN},
        {"main basic header cut", Bytes(main.begin(), main.begin() + 20),
         "fread(&extsize,2,1,fp)==1", MAIN},
        {"main extended header cut", Bytes(main_ext.begin(), main_ext.end() - 3),
         "fread(&extsize,2,1,fp)==1", MAIN},
        {"no end header", cat(main, one), "hsize==0xEA60", LOCAL},
        {"no members, no end header", main, "hsize==0xEA60", LOCAL},
        {"junk where the end header belongs", cat(cat(main, one), {'x', 'y', 0, 0}),
         "hsize==0xEA60", LOCAL},
        {"end header cut", cat(cat(main, one), {0x60, 0xEA}), "fread(&bsize,2,1,fp)==1", LOCAL},
        {"member basic header cut", cat(main, Bytes(one.begin(), one.begin() + 20)),
         "fread(header,1,bsize+4,fp)==bsize+4", LOCAL},
        {"member CRC cut", cat(main, Bytes(one.begin(), one.begin() + (4 + one[2] + 2))),
         "fread(header,1,bsize+4,fp)==bsize+4", LOCAL},
        {"member extended header cut", cat(main, Bytes(member_ext.begin(), member_ext.end() - 8)),
         "fread(&extsize,2,1,fp)==1", LOCAL},
        {"member data cut", cat(main, Bytes(one.begin(), one.end() - 1)), "hsize==0xEA60", LOCAL},
        {"first header size 0", cat(cat(main, raw_member(text(fixed_part(0), std::string("A\0\0", 3)))), end),
         "hsize>=26", LOCAL},
        {"first header size 25",
         cat(cat(main, raw_member(text(fixed_part(25), std::string("A\0\0", 3)))), end),
         "hsize>=26", LOCAL},
        {"basic header shorter than its fixed fields", cat(cat(main, raw_member(Bytes{30, 0, 0})), end),
         "memchr(name,0,header+bsize-name)!=NULL", LOCAL},
        {"name without terminator", cat(cat(main, raw_member(text(fixed_part(), "NAME"))), end),
         "memchr(name,0,header+bsize-name)!=NULL", LOCAL},
        {"name position past the basic header",
         cat(cat(main, raw_member(text(fixed_part(30, 200), std::string("NAME\0\0", 6)))), end),
         "memchr(name,0,header+bsize-name)!=NULL", LOCAL},
        {"first header size past the basic header",
         cat(cat(main, raw_member(text(past, std::string("NAME\0\0", 6)))), end),
         "memchr(name,0,header+bsize-name)!=NULL", LOCAL},
        {"comment without terminator",
         cat(cat(main, raw_member(text(fixed_part(), std::string("NAME\0CMT", 8)))), end),
         "memchr(comment,0,header+bsize-comment)!=NULL", LOCAL},
        {"member beyond 4 GiB", cat(cat(cat(main, one), huge), end), "srcpos+size<=0x100000000",
         LOCAL},
    };
    for (const DamageCase& t : cases) {
        Catalogued c = catalogue(t.archive);
        EXPECT_TRUE(c.failed) << t.what;
        EXPECT_EQ(c.expression, t.expression) << t.what;
        EXPECT_EQ(c.message, t.message) << t.what;
    }
}

TEST(ArjCatalogue, NoMembersAndOneMember) {
    arjtest::MainHeader mh;
    // With no members the end header follows the main header directly, and the one entry is the
    // main header's.
    Catalogued none = catalogue(arjtest::archive(mh, {}));
    expect_entries(none, mh, {}, {});
    std::vector<Member> one{arjtest::stored("ONLY", 9)};
    Catalogued single = catalogue(arjtest::archive(mh, one));
    expect_entries(single, mh, one, {"ONLY"});
}

TEST(ArjCatalogue, TableLimit) {
    arjtest::MainHeader mh;
    Bytes member = arjtest::local(arjtest::stored("F", 1));
    // The main header's entry counts too: 3998 members make 3999 entries, which is accepted, and
    // 3999 make 4000, which is not. The count has to stay below 4000, and the check comes after
    // the entry is added.
    for (int members : {3998, 3999}) {
        Bytes a = arjtest::main_header(mh);
        for (int i = 0; i < members; ++i) a = cat(a, member);
        a = cat(a, arjtest::end_header());
        Catalogued c = catalogue(a);
        if (members == 3998) {
            EXPECT_FALSE(c.failed) << c.expression;
            EXPECT_EQ(c.st->count, 3999);
        } else {
            EXPECT_TRUE(c.failed);
            EXPECT_EQ(c.expression, "count<MAX_SUB_FILES");
            EXPECT_EQ(c.message, "Sorry - Too many files in ARJ\n");
            EXPECT_EQ(c.st->count, 4000);  // the last member was catalogued
        }
    }
}

}  // namespace

// The planner: first-fit decreasing, its refusals and its limits.
#include <gtest/gtest.h>

#include <cstring>

#include "run_fixture.h"
#include "splitter/volumes/planner.h"

namespace {

// A table of members with the given sizes, in catalogue order.
void fill_table(RunState& st, const std::vector<uint32_t>& sizes) {
    // Positions are running sums: sizes 300, 600, 200, 500 give 0, 300, 900, 1100. They let a test
    // tell members of equal size apart after sorting.
    uint32_t pos = 0;
    for (uint32_t s : sizes) {
        auto* e = new SubFileEntry;
        e->position = pos;
        e->size = s;
        char name[16];
        std::snprintf(name, sizeof name, "M%d", st.count);
        e->name = strdup(name);
        // The count is raised only here, after the name has used it, so the member called M0 sits
        // in file[0].
        st.file[static_cast<size_t>(st.count++)] = e;
        pos += s;
    }
}

// Turns the ways a plan can end into one number: the status of a RunEnd, 255 for a failed check,
// and -1, which none of the expected statuses uses, for a finished plan.
int plan(RunFixture& f, uint32_t max_size) {
    f->Max_Size = max_size;
    try {
        plan_volumes(*f);
    } catch (const RunEnd& e) {
        return e.status;
    } catch (const CheckFailure& c) {
        return 255;
    }
    return -1;  // planned
}

// A volume starts with one byte of overhead. 600 goes to volume 1 (601). 500 would make 1101, so
// it opens volume 2 (501). 300 fits volume 1 (901). 200 would make 1101 there and goes to volume 2
// (701).
TEST(Planner, WorkedExample) {
    RunFixture f;
    fill_table(*f, {300, 600, 200, 500});
    EXPECT_EQ(plan(f, 1000), -1);
    EXPECT_EQ(f->lastsub, 2);
    const uint32_t order[] = {600, 500, 300, 200};
    const int volumes[] = {1, 2, 1, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f->file[i]->size, order[i]);
        EXPECT_EQ(f->file[i]->volume, volumes[i]);
    }
    EXPECT_EQ(f->subsize[1], 901u);
    EXPECT_EQ(f->subsize[2], 701u);
    EXPECT_EQ(f.out.text(), "...sizing to 1000 bytes\n");
}

// Positions start as 0, 100, 500, 600, 1000. The two members of 400 come first, at 100 then 600,
// and the three of 100 follow as 0, 500, 1000: the sort must be stable.
TEST(Planner, EqualSizesKeepCatalogueOrder) {
    RunFixture f;
    fill_table(*f, {100, 400, 100, 400, 100});
    EXPECT_EQ(plan(f, 501), -1);
    const uint32_t positions[] = {100, 600, 0, 500, 1000};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f->file[i]->position, positions[i]) << i;
}

TEST(Planner, ExactFitsAndTheOneByteOfOverhead) {
    RunFixture f;
    fill_table(*f, {999, 999, 500, 499});
    EXPECT_EQ(plan(f, 1000), -1);   // 999 + 1: exactly full
    EXPECT_EQ(f->lastsub, 3);
    EXPECT_EQ(f->subsize[1], 1000u);
    EXPECT_EQ(f->subsize[3], 1000u);  // 500 + 499 + 1
}

// Tables of no member or one, a member too large for a volume, and archives that fit whole. The
// fit counts the overhead byte: 10 + 20 + 30 + 1 = 61 is still "Nothing to do!" at 61.
TEST(Planner, RefusesWhatCannotBeSplit) {
    struct Case {
        std::vector<uint32_t> sizes;
        uint32_t max_size;
        int status;
        std::string tail;  // end of the output
    };
    const Case cases[] = {
        {{}, 1000, 1,
         "TEST.LZH only contains one file!\nFile cannot be sized!  Use a physical file "
         "splitting utility\n"},
        {{50}, 1000, 1, "TEST.LZH only contains one file!\n"
                        "File cannot be sized!  Use a physical file splitting utility\n"},
        {{1000, 10}, 1000, 1,
         "Error: Impossible to size archive to 1000 bytes.\n"
         "TEST.LZH contains a file, M0, that is 1000 bytes compressed.\n"
         "Target file size must be at least 1001 bytes to accomodate this file.\n"
         "If you require a 1000 byte file size use a physical file splitting utility\n"},
        {{10, 20, 30}, 61, 0, "...sizing to 61 bytes\nNothing to do!\n"},
        {{10, 20}, 0xFFFFFFFFu, 0, "Nothing to do!\n"},
    };
    for (const Case& c : cases) {
        RunFixture f;
        fill_table(*f, c.sizes);
        EXPECT_EQ(plan(f, c.max_size), c.status);
        std::string out = f.out.text();
        // Guards the subtraction below: with output shorter than the tail the unsigned difference
        // would wrap and substr would throw.
        ASSERT_GE(out.size(), c.tail.size()) << out;
        EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail);
    }
}

TEST(Planner, ZipAndArjWordingOfTheRefusal) {
    RunFixture f(".ZIP");
    f->fsize2 = 10;
    fill_table(*f, {500, 20});
    // 520 is more than the 500 bytes of the member and is still refused: with this kind and fsize2
    // at 10, the space asked for is 532, not the 501 that .LZH would need.
    EXPECT_EQ(plan(f, 520), 1);
    EXPECT_NE(f.out.text().find("must be at least 532 bytes to accomodate this file\n"),
              std::string::npos);
}

// At 150 bytes two members of 100 don't fit together (201), so each gets a volume of its own and
// the member count is the volume count.
TEST(Planner, TwoHundredFiftyFourVolumesAndNoMore) {
    for (int members : {254, 255}) {
        RunFixture f;
        fill_table(*f, std::vector<uint32_t>(static_cast<size_t>(members), 100));
        int status = plan(f, 150);
        if (members == 254) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(f->lastsub, 254);
        } else {
            EXPECT_EQ(status, 255);
            std::string out = f.out.text();
            // 37 is the length of the message with its newline, so this compares the last thing
            // printed.
            EXPECT_EQ(out.substr(out.size() - 37), "Can't create more than 254 subfiles!\n");
        }
    }
}

TEST(Planner, FillsNearFourGigabytesDoNotWrap) {
    // Two members whose sum passes 2^32: a 32-bit fill would wrap and
    // wrongly place the second one in volume 1.
    RunFixture f;
    // 0xFFFFFF00 + 0x200 is 0x100000100, which cut to 32 bits would look like a fill of 0x100. The
    // third member would reach 0x100000001 with the overhead byte, so it goes to volume 2 as well.
    fill_table(*f, {0xFFFFFF00u, 0x200u, 0x100u});
    EXPECT_EQ(plan(f, 0xFFFFFFFFu), -1);
    EXPECT_EQ(f->file[0]->volume, 1);
    EXPECT_EQ(f->file[1]->volume, 2);
    EXPECT_EQ(f->file[2]->volume, 2);
    EXPECT_LE(f->subsize[1], 0xFFFFFFFFu);

    // The bytes needed for the largest member are reported unwrapped.
    RunFixture g;
    // The largest 32-bit size plus the one byte of overhead is 4294967296, which no longer fits in
    // 32 bits.
    fill_table(*g, {0xFFFFFFFFu, 1});
    EXPECT_EQ(plan(g, 0xFFFFFFFFu), 1);
    EXPECT_NE(g.out.text().find("at least 4294967296 bytes"), std::string::npos);
}

}  // namespace

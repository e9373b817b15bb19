// A file replaced through its folder: committed only under the identity
// expected, and never left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "platform/replace.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Puts `from` in place of `to`, an existing `to` replaced (std::rename
// replaces none on Windows).
void rename_over(const std::string& from, const std::string& to) {
    // This overload throws when the rename fails, so a test cannot go on with the old file still
    // in place.
    std::filesystem::rename(from, to);
}

}  // namespace

TEST(Replacement, CommittedOnlyWhereTheNameHoldsTheFileExpected) {
    struct Case {
        const char* what;
        // Runs after the new contents are finished and before the commit, the stretch in which
        // someone else could change the name.
        std::function<void(const ScratchDir&)> meanwhile;
        bool expect;       // commit under the identity taken before
        bool committed;
        // "" stands for a name that holds nothing: the contents read back are then compared with
        // an empty text, and the folder must be empty.
        const char* left;  // what the name holds afterwards
    } cases[] = {
        {"untouched", [](const ScratchDir&) {}, true, true, "new"},
        {"written into",
         [](const ScratchDir& d) { write_file(d.file("ARC"), text("other")); }, true, false,
         "other"},
        {"another file put in its place",
         [](const ScratchDir& d) {
             write_file(d.file("ELSE"), text("else"));
             rename_over(d.file("ELSE"), d.file("ARC"));
         },
         true, false, "else"},
        {"removed", [](const ScratchDir& d) { std::remove(d.file("ARC").c_str()); }, true, false, ""},
        {"another file, nothing expected",
         [](const ScratchDir& d) {
             write_file(d.file("ELSE"), text("else"));
             rename_over(d.file("ELSE"), d.file("ARC"));
         },
         false, true, "new"},
    };
    for (const Case& c : cases) {
        ScratchDir d;
        write_file(d.file("ARC"), text("old"));
        platform::Folder folder;
        ASSERT_TRUE(platform::folder_open(folder, d.path));
        // Taken while the file still says "old". Writing "other" into it keeps the same file but
        // changes its size from 3 to 5 bytes, and the commit must refuse that as it refuses a
        // different file.
        platform::FileInfo expected = platform::folder_entry(folder, "ARC");
        ASSERT_TRUE(platform::is_regular(expected));
        platform::Replacement r;
        ASSERT_TRUE(platform::replace_begin(r, folder, 0600));
        std::string temp = platform::replace_temp_path();
        EXPECT_EQ(platform::folder_of(temp), d.path) << c.what;
        EXPECT_EQ(platform::last_component(temp).rfind("murvel-", 0), 0u) << c.what;
        ASSERT_EQ(platform::out_write(r.out, "new", 3), 3u);
        // The contents are completed first, so the commit has just the identity to check and the
        // name to change.
        ASSERT_TRUE(platform::replace_finish(r));
        c.meanwhile(d);
        // A null identity turns the comparison off: in the last row "else" has taken the name and
        // is replaced all the same.
        EXPECT_EQ(platform::replace_commit(r, "ARC", c.expect ? &expected : nullptr), c.committed)
            << c.what;
        // Called after a commit and after a refusal alike. It must leave a committed file in place
        // and remove the temporary one otherwise; the checks below hold in both cases.
        platform::replace_abandon(r);
        platform::folder_close(folder);
        EXPECT_EQ(platform::replace_temp_path(), "") << c.what;
        EXPECT_FALSE(std::filesystem::exists(temp)) << c.what;
        EXPECT_EQ(read_file(d.file("ARC")), text(c.left)) << c.what;
        std::set<std::string> names;
        if (*c.left != '\0') names.insert("ARC");
        EXPECT_EQ(d.names(), names) << c.what;
    }
}

TEST(Replacement, InPlaceOnlyIntoTheFileSeen) {
    ScratchDir d;
    // Eight bytes, to be replaced by three: if the old contents were not cut off, "new" would be
    // followed by their tail.
    write_file(d.file("NOTE"), text("old text"));
    platform::Folder folder;
    ASSERT_TRUE(platform::folder_open(folder, d.path));
    platform::FileInfo seen = platform::folder_entry(folder, "NOTE");
    platform::Replacement r;
    ASSERT_TRUE(platform::replace_in_place(r, folder, "NOTE", seen));
    // Writing in place makes no temporary file, so there is no path to report.
    EXPECT_EQ(platform::replace_temp_path(), "");
    ASSERT_EQ(platform::out_write(r.out, "new", 3), 3u);
    ASSERT_TRUE(platform::replace_finish(r));
    // No identity is passed here, since it was already compared when replace_in_place opened the
    // file.
    EXPECT_TRUE(platform::replace_commit(r, "NOTE", nullptr));
    platform::replace_abandon(r);
    EXPECT_EQ(read_file(d.file("NOTE")), text("new"));

    // Another file under the name since it was seen: not opened for
    // writing, and left as it is.
    write_file(d.file("ELSE"), text("else"));
    rename_over(d.file("ELSE"), d.file("NOTE"));
    platform::Replacement again;
    // `seen` still describes the first file, while the rename has put another one under the name.
    EXPECT_FALSE(platform::replace_in_place(again, folder, "NOTE", seen));
    // Abandoning a replacement that did not begin must not touch the file either, as the last
    // check shows.
    platform::replace_abandon(again);
    platform::folder_close(folder);
    EXPECT_EQ(read_file(d.file("NOTE")), text("else"));
}

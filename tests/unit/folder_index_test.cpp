// Names found ignoring case through a folder index: what a fresh read of
// the folder would find, from a folder read once.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "scratch_dir.h"

namespace {

void touch(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

platform::NamePattern disk_volumes() { return {"DISK", 1, {".LZH"}}; }

TEST(FolderIndex, FindsWhatAReadOfTheFolderFinds) {
    ScratchDir d;
    for (const char* name : {"DISK1.LZH", "disk1.lzh", "disk2.lzh", "Disk2.LZH", "dIsK2.lZh",
                             "DISK5.ZIP", "disk6.lzh.bak", "DISK10.LZH", "diskA.lzh"}) {
        touch(d.file(name));
    }
    ASSERT_EQ(mkdir(d.file("disk3.LZH").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere", d.file("DiSk4.lzh").c_str()), 0);
    platform::FolderIndex index;
    platform::index_folder(index, d.path + "/", disk_volumes());
    struct Case {
        const char* name;
        const char* found;  // "" for none
    };
    const Case cases[] = {
        {"DISK1.LZH", "DISK1.LZH"},   // the exact name first
        {"Disk1.lzh", "DISK1.LZH"},   // else the first in byte order
        {"DISK2.LZH", "Disk2.LZH"},
        {"disk3.lzh", "disk3.LZH"},   // a folder counts
        {"DISK4.LZH", "DiSk4.lzh"},   // and a link that leads nowhere
        {"DISK7.LZH", ""},
        {"DISK5.ZIP", "DISK5.ZIP"},   // names the pattern does not cover
        {"disk5.zip", "DISK5.ZIP"},
        {"DISK6.LZH.BAK", "disk6.lzh.bak"},
        {"disk10.lzh", "DISK10.LZH"},
        {"DISKA.LZH", "diskA.lzh"},
    };
    for (const Case& c : cases) {
        std::string path = d.file(c.name);
        std::string want = *c.found ? d.file(c.found) : "";
        EXPECT_EQ(platform::find_file(path), want) << c.name;
        EXPECT_EQ(platform::find_file(index, path), want) << c.name;
    }
    // A name in the current folder is given back without a folder part.
    int back = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(back, 0);
    ASSERT_EQ(chdir(d.path.c_str()), 0);
    platform::FolderIndex here;
    platform::index_folder(here, "", disk_volumes());
    EXPECT_EQ(platform::find_file(here, "DISK2.LZH"), "Disk2.LZH");
    EXPECT_EQ(platform::find_file(here, "disk1.LZH"), "DISK1.LZH");
    ASSERT_EQ(fchdir(back), 0);
    close(back);
}

TEST(FolderIndex, HoldsOnlyTheNamesThatFit) {
    ScratchDir d;
    for (int i = 0; i < 500; ++i) touch(d.file("other" + std::to_string(i) + ".lzh"));
    for (const char* name : {"disk1.lzh", "DISK2.lzh", "DISK12.LZH", "DISK.LZH", "DISKX.LZH"}) {
        touch(d.file(name));
    }
    platform::FolderIndex index;
    platform::index_folder(index, d.path + "/", disk_volumes());
    EXPECT_EQ(platform::find_file(index, d.file("DISK3.LZH")), "");
    EXPECT_EQ(index.names, (std::vector<std::string>{"disk1.lzh", "DISK2.lzh"}));
}

TEST(FolderIndex, KeepsUpWithTheRun) {
    ScratchDir d;
    touch(d.file("Disk1.LZH"));
    touch(d.file("disk1.lzh"));
    touch(d.file("disk2.lzh"));
    platform::FolderIndex index;
    platform::index_folder(index, d.path + "/", disk_volumes());
    EXPECT_EQ(platform::find_file(index, d.file("DISK1.LZH")), d.file("Disk1.LZH"));

    // Removed by the run, or by another program: the next match, if any.
    ASSERT_EQ(unlink(d.file("Disk1.LZH").c_str()), 0);
    platform::index_removed(index, d.file("Disk1.LZH"));
    ASSERT_EQ(unlink(d.file("disk1.lzh").c_str()), 0);
    EXPECT_EQ(platform::find_file(index, d.file("DISK1.LZH")), "");
    ASSERT_EQ(unlink(d.file("disk2.lzh").c_str()), 0);
    EXPECT_EQ(platform::find_file(index, d.file("DISK2.LZH")), "");

    // Made by the run: found in another case too.
    touch(d.file("DISK3.LZH"));
    platform::index_added(index, d.file("DISK3.LZH"));
    EXPECT_EQ(platform::find_file(index, d.file("disk3.lzh")), d.file("DISK3.LZH"));

    // The folder is not read again: a name another program makes in
    // another case is not seen (creating a volume, without replacing
    // anything, decides); one made with the exact name is.
    touch(d.file("disk4.lzh"));
    EXPECT_EQ(platform::find_file(index, d.file("DISK4.LZH")), "");
    touch(d.file("DISK5.LZH"));
    EXPECT_EQ(platform::find_file(index, d.file("DISK5.LZH")), d.file("DISK5.LZH"));
}

}  // namespace

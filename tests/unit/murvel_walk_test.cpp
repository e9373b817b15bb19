// The comment tool's walk and rewrite, run in-process.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commenter/murvel.h"
#include "tests/unit/scratch_dir.h"
#include "tests/unit/vek_fixtures.h"

using fixtures::Bytes;
using fixtures::cat;

namespace {

// The message of the fail() that `f` ends in ("" when it returns).
std::string failure_of(const std::function<void()>& f) {
    try {
        // An exception of another type is not caught here and reaches the test as an unexpected
        // one. A call that returns gives "", so comparing with an expected message also fails when
        // nothing went wrong at all.
        f();
    } catch (const MurvelFailure& e) {
        return e.message;
    }
    return "";
}

// An archive held in memory together with the state that reads it. The bytes are a member, so they
// last as long as the stream opened over them; a test reaches the state through `st`.
struct Walk {
    std::unique_ptr<MurvelState> st = std::make_unique<MurvelState>();
    Bytes bytes;
    explicit Walk(Bytes b) : bytes(std::move(b)) {
        static const unsigned char none = 0;  // a memory stream needs a non-null block
        // The member `bytes` is read here, not the parameter `b`, which was moved from in the
        // initializer list. An empty vector may give a null data(), hence the stand-by byte with a
        // size of 0.
        platform::in_open_memory(st->arc, bytes.empty() ? &none : bytes.data(), bytes.size());
    }
};

// Tests on real files in a scratch folder of their own.
class MurvelFiles : public ::testing::Test {
protected:
    // Declared ahead of `dir`: members are initialized in the order of declaration, and `dir` is
    // built from scratch.path.
    ScratchDir scratch;
    std::string dir = scratch.path;
    std::set<std::string> names() const { return scratch.names(); }
    std::string put(const std::string& name, const Bytes& b, unsigned mode = 0644) {
        std::string p = scratch.file(name);
        write_file(p, b);
#ifndef _WIN32
        // chmod sets the bits exactly, whatever the umask took away when the file was created, so
        // a test can compare them later.
        chmod(p.c_str(), static_cast<mode_t>(mode));
#else
        (void)mode;  // Windows files have no permission bits
#endif
        return p;
    }
    static Bytes get(const std::string& p) { return read_file(p); }
};

// The first member is made with 2 * 8192 + 100 = 16,484 bytes of data and the second with none, so
// a copy meets both a long run of data and a header directly followed by what comes next.
Bytes two_members() {
    return cat(fixtures::vek_member("ONE.TXT", 2 * 8192 + 100, "-lh5-", 0, 1),
               fixtures::vek_member("TWO", 0, "-lh0-", 0, 2));
}

}  // namespace

TEST(MurvelWalk, CommentPresenceAndLength) {
    struct Case {
        const char* what;
        Bytes archive;
        // Whether anything follows the end marker: {0} alone gives false, and a single byte after
        // the marker is enough for true.
        bool present;
        // What load_comment returns, which stops at 8192: the row with 9000 bytes after the marker
        // still expects 8192.
        size_t length;
    } cases[] = {
        {"single byte 0", {0}, false, 0},
        {"0 and hello", fixtures::text(std::string(1, '\0') + "hello"), true, 5},
        {"worked example", fixtures::worked_example(), false, 0},
        {"1-byte comment", cat(fixtures::worked_example(), {'x'}), true, 1},
        {"40-byte comment", cat(fixtures::worked_example(), fixtures::filled(40)), true, 40},
        {"8191-byte comment", cat(fixtures::worked_example(), fixtures::filled(8191)), true, 8191},
        {"8192-byte comment", cat(fixtures::worked_example(), fixtures::filled(8192)), true, 8192},
        {"more than 8192", cat(fixtures::worked_example(), fixtures::filled(9000)), true, 8192},
    };
    for (const Case& c : cases) {
        Walk w(c.archive);
        // has_comment reads through all headers to find the end marker, then puts the stream back.
        // The two checks after it pin that down: position 0 and a cleared end-of-file flag,
        // without which the loop below could not start at the first header.
        EXPECT_EQ(has_comment(*w.st), c.present) << c.what;
        EXPECT_EQ(w.st->arc.pos, 0u) << c.what;
        EXPECT_FALSE(w.st->arc.eof) << c.what;
        while (read_vek_header(*w.st)) skip_member(*w.st);
        // The loop has stopped at the end marker with the stream just past it, which is where
        // load_comment starts to read.
        EXPECT_EQ(load_comment(*w.st, w.st->arc), c.length) << c.what;
        // Counts the comment back from the end of the archive, keeping at least the one byte of
        // the end marker out of it. For "0 and hello" the size is 6 and the length 5, so start is
        // 1; for a lone 0 it is 1 as well, which leaves an empty range.
        size_t start = c.archive.size() - std::min(c.archive.size() - 1, size_t(c.length));
        // Counting from the end finds the comment only if all of it was loaded. With 9000 bytes,
        // start would lie 808 bytes into the comment, while the buffer holds its beginning. The
        // row of exactly 8192 is left out along with it.
        if (c.length < 8192) {
            EXPECT_EQ(Bytes(w.st->data, w.st->data + c.length),
                      Bytes(c.archive.begin() + static_cast<long>(start), c.archive.end()))
                << c.what;
        }
    }
}

TEST(MurvelWalk, DamageIsAHeaderSumError) {
    Bytes good = cat(fixtures::worked_example(), fixtures::text("a comment"));
    struct Case {
        const char* what;
        Bytes archive;
    } cases[] = {
        {"membername byte", good},
        {"hdrtail byte", good},
        {"packsize byte", good},
        {"truncated last member", Bytes(good.begin(), good.begin() + 120)},
        {"header cut short", Bytes(good.begin(), good.begin() + 20)},
        {"no end marker", Bytes(good.begin(), good.begin() + 132)},
        {"empty file", {}},
    };
    // The indexes follow the order of the table: its first three rows are whole copies, damaged
    // here. A row put in before them would move the damage to the wrong case. The exclusive or
    // changes the byte whatever it held, while the two assignments below damage a header only
    // where the byte had another value.
    cases[0].archive[vek::OFF_NAME + 2] ^= 0x20;
    cases[1].archive[vek::OFF_NAME + 5 + 10] = 1;
    cases[2].archive[vek::OFF_PACKSIZE] = 99;
    for (const Case& c : cases) {
        Walk w(c.archive);
        // An archive that ends early gets the same message as a wrong sum. After each member the
        // walk needs either a valid header or the end marker, so even the empty file fails in this
        // way.
        EXPECT_EQ(failure_of([&] { has_comment(*w.st); }), "Header sum error") << c.what;
    }
}

TEST(MurvelWalk, MethodIdAndNameAreNotLookedAt) {
    // The comment tool checks only the sum: a foreign method id passes.
    Bytes a = cat(fixtures::vek_member("X", 5, "-zz9-"), {0, 'h', 'i'});
    Walk w(a);
    // True needs the walk to get past the member to the two bytes behind the end marker; a refused
    // method id would throw and fail the test.
    EXPECT_TRUE(has_comment(*w.st));
}

TEST_F(MurvelFiles, RewriteCopiesMembersByteForByte) {
    Bytes members = two_members();
    members = cat(members, fixtures::vek_member("BIG.BIN", 300000, "-lh0-", 0, 3));
    // The mode differs from the 0644 that put() gives by default, so the check of the bits at the
    // end can tell whether the new file took them from the archive. The old comment is longer than
    // the new one, so a leftover tail would show too.
    std::string arc = put("ARC.VEK", cat(cat(members, {0}), fixtures::text("old comment")), 0640);
    auto st = std::make_unique<MurvelState>();
    ASSERT_TRUE(open_archive_file(*st, arc, true));
    lock_archive(*st);  // as a rewrite does (and an older Windows lets go of it to rename)
    ASSERT_TRUE(open_temp_archive(*st));
    // The name is asked for while the rewrite is under way. The temporary file has to lie in the
    // archive's own folder, where a rename can put it in place.
    std::string temp = temp_archive_name();
    EXPECT_EQ(platform::folder_of(temp), dir);
    EXPECT_EQ(platform::last_component(temp).rfind("murvel-", 0), 0u) << temp;
    // Has to come before copy_members: the walk checks the headers and records where the end
    // marker is, and leaves the stream at the start of the archive.
    EXPECT_TRUE(has_comment(*st));
    EXPECT_EQ(st->end_marker_at, members.size());
    copy_members(*st);
    // copy_members has already written the end marker after the members, so the comment goes
    // straight into the stream.
    ASSERT_EQ(platform::out_write(st->rewrite.out, "new", 3), 3u);
    finish_temp_archive(*st);
    replace_archive(*st);
    murvel_cleanup(*st);

    EXPECT_EQ(get(arc), cat(cat(members, {0}), fixtures::text("new")));
#ifndef _WIN32
    struct stat sb;
    ASSERT_EQ(stat(arc.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
#endif
    EXPECT_EQ(names(), std::set<std::string>{"ARC.VEK"});
}

TEST_F(MurvelFiles, ArchiveCutAfterTheWalkFailsTheCopyWithCantRead) {
    Bytes whole = cat(cat(two_members(), {0}), fixtures::text("comment"));
    Bytes cut = whole;
    // Both members lose their last 130 bytes, and the end marker and the 7-byte comment go as
    // well.
    cut.resize(two_members().size() - 30 - 100);  // the first member's data ends early
    // Round 0 opens a file that is already cut; round 1 opens the whole one and cuts it after the
    // walk. Both must end with the cut file as it was and no temporary file.
    for (int when = 0; when < 2; ++when) {
        std::string arc = put("CUT.VEK", when == 0 ? cut : whole);
        auto st = std::make_unique<MurvelState>();
        ASSERT_TRUE(open_archive_file(*st, arc, true));
        ASSERT_TRUE(open_temp_archive(*st));
        if (when == 0) {
            // The walk meets the cut as a header sum error.
            EXPECT_EQ(failure_of([&] { has_comment(*st); }), "Header sum error");
        } else {
            // Cut by someone else between the walk and the copy.
            EXPECT_TRUE(has_comment(*st));
            std::error_code cut_short;
            std::filesystem::resize_file(arc, cut.size(), cut_short);
            ASSERT_FALSE(cut_short) << cut_short.message();
            // The headers passed in the walk, so the missing data comes to light only when the
            // copy tries to read it.
            EXPECT_EQ(failure_of([&] { copy_members(*st); }), "Can't read");
        }
        // Cleanup without replace_archive: the temporary file goes and the archive keeps its
        // contents.
        murvel_cleanup(*st);
        EXPECT_EQ(names(), std::set<std::string>{"CUT.VEK"}) << when;
        EXPECT_EQ(get(arc), cut) << when;
    }
}

TEST_F(MurvelFiles, WriteFailuresAreReportedBeforeTheArchiveIsReplaced) {
    Bytes big = cat(cat(fixtures::vek_member("BIG.BIN", 200000, "-lh0-"), {0}), {'c'});
    Bytes headers;  // members of no data: only header bytes to write
    // Two thousand headers are enough output for the buffer to be flushed during the copy, so that
    // the failure comes from copy_members and not from the end of the rewrite.
    for (int i = 0; i < 2000; ++i) headers = cat(headers, fixtures::vek_member("EMPTY", 0));
    headers = cat(headers, {0});
    struct Case {
        const Bytes* archive;
        // 0 lets the copy itself fail; 1 skips the copy and leaves one buffered byte for
        // finish_temp_archive to fail on. The two places report different messages.
        int where;
        const char* message;
    } cases[] = {{&big, 0, "Unable to write"}, {&headers, 0, "Unable to write"},
                 {&big, 1, "Can't write"}};
    for (const Case& c : cases) {
        const Bytes& a = *c.archive;
        int where = c.where;
        std::string arc = put("ARC.VEK", a);
        auto st = std::make_unique<MurvelState>();
        ASSERT_TRUE(open_archive_file(*st, arc, true));
        ASSERT_TRUE(open_temp_archive(*st));
        // Make every write of the temporary file fail: the first byte it
        // refuses is the first header's.  The rewrite's end gives the file
        // the archive's owner and bits: that file is a pipe no one reads,
        // not /dev/full, whose own bits it would change.
#ifdef _WIN32
        // Windows has no device that is always full: a file open for
        // reading only refuses every write instead.  The temporary file
        // itself stays open through a handle of its own, by which it is
        // removed.
        HANDLE refusing = INVALID_HANDLE_VALUE, reader = nullptr;
        if (where == 0) {
            std::wstring name = std::filesystem::path(scratch.file("REFUSES")).wstring();
            refusing = CreateFileW(name.c_str(), GENERIC_READ, 7, nullptr, CREATE_ALWAYS, 0,
                                   nullptr);
        } else {
            ASSERT_TRUE(CreatePipe(&reader, &refusing, nullptr, 0));
            // With the reading end closed, a write into the pipe fails.
            CloseHandle(reader);
        }
        ASSERT_NE(refusing, INVALID_HANDLE_VALUE);
        CloseHandle(reinterpret_cast<HANDLE>(st->rewrite.out.fd));
        st->rewrite.out.fd = reinterpret_cast<platform::Handle>(refusing);
#else
        int broken[2] = {-1, -1};
        ASSERT_EQ(pipe(broken), 0);
        close(broken[0]);
        int full = where == 0 ? open("/dev/full", O_WRONLY) : broken[1];
        ASSERT_GE(full, 0);
        // dup2 closes the temporary file's descriptor and puts the refusing one under the same
        // number, so the stream goes on using its `fd` without noticing.
        dup2(full, st->rewrite.out.fd);
        close(full);
        // When `where` is 1, `full` is the pipe's writing end and has just been closed; closing it
        // again could hit a descriptor opened since.
        if (full != broken[1]) close(broken[1]);
        // By default a write to a pipe without a reader ends the process with SIGPIPE. Ignored, it
        // makes the write return an error, which is what the test needs; the old handler comes
        // back right after.
        auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
#endif
        std::string msg = failure_of([&] {
            has_comment(*st);
            if (where == 0) {
                copy_members(*st);
            } else {
                platform::out_putc(st->rewrite.out, 0);  // buffered: fails only when flushed
                finish_temp_archive(*st);
            }
        });
#ifndef _WIN32
        std::signal(SIGPIPE, old_pipe);
#endif
        EXPECT_EQ(msg, c.message) << where;
        murvel_cleanup(*st);
        // On other systems than Windows there is no such file and the failed removal is ignored.
        // On Windows it has to go before the folder's names are compared.
        std::remove(scratch.file("REFUSES").c_str());
        EXPECT_EQ(names(), std::set<std::string>{"ARC.VEK"}) << where;
        EXPECT_EQ(get(arc), a) << where;
    }
}

TEST_F(MurvelFiles, TemporaryFileFollowsALinkToTheArchive) {
#ifdef _WIN32
    GTEST_SKIP() << "wine shows a symbolic link as the file it leads to; to check on Windows";
#else
    mkdir((dir + "/real").c_str(), 0755);
    Bytes a = cat(fixtures::worked_example(), fixtures::text("c"));
    std::string target = put("real/ARC.VEK", a);
    std::string link = dir + "/LINK.VEK";
    // The link's target is relative, so it is resolved from the folder of the link, not from the
    // current one.
    ASSERT_EQ(symlink("real/ARC.VEK", link.c_str()), 0);
    auto st = std::make_unique<MurvelState>();
    ASSERT_TRUE(open_archive_file(*st, link, true));
    ASSERT_TRUE(open_temp_archive(*st));
    // The archive was opened by the link's name, yet the temporary file lies beside the target. A
    // rename there replaces the target and leaves the link standing.
    EXPECT_EQ(temp_archive_name().rfind(dir + "/real/murvel-", 0), 0u);
    EXPECT_TRUE(has_comment(*st));
    // Nothing is written after the copy, so the result is the archive without its comment: the
    // bare worked example.
    copy_members(*st);
    finish_temp_archive(*st);
    replace_archive(*st);
    murvel_cleanup(*st);
    struct stat sb;
    // lstat looks at the link itself; stat would follow it and report a regular file.
    ASSERT_EQ(lstat(link.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
    EXPECT_EQ(get(target), fixtures::worked_example());
    // rmdir takes only an empty folder, so the archive in it goes first.
    std::remove(target.c_str());
    rmdir((dir + "/real").c_str());
#endif
}

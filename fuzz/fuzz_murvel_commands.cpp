// Runs murvel's four commands in-process on an archive and a comment file
// in a scratch folder, and checks what each leaves there against a walk
// of the archive in memory: the comment shown or saved, the archive
// rewritten without its comment or with the new one, and after a failure
// the archive as it was and no file left behind.
//
// The input: a byte that picks the command, the arguments and the display
// (see COMMANDS and the bits below), a byte of the folder's layout (see
// LAYOUT), a byte of the archive's attributes and links (ATTRIBUTES), a
// 2-byte little-endian length, with FAULTS a plan of failing system calls
// (fuzz/faults.h; its CHANGE has another program touch the archive, or
// with the plan's own bit put a copy of it in its place), the comment
// file's bytes, then the archive's.
//
// A failure the plan causes must leave everything as it was: the archive
// whole, no temporary file, the save file as it was, with one of the
// reports of a failing system; a plan that only interrupts, cuts short or
// shares must change nothing in the outcome.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/xattr.h>

#include "commenter/murvel.h"
#include "fuzz/faults.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "tests/unit/run_fixture.h"

namespace {

const char BANNER[] = "MURVEL ver 1.00  \xFE A VEK Comment Utility \xFE\n\n";

// The second byte's bits.
enum LAYOUT : unsigned {
    WHOLE_RUN = 1,       // murvel_main (its report on standard error: the status alone is checked)
    LINKED = 2,          // a.vek a symbolic link to L/x.vek
    SAVE_EXISTS = 4,     // A.cmt a file already
    SAVE_LINK = 8,       // A.cmt a symbolic link to T
    BIG_MEMBER = 16,     // a stored member of 70,000 bytes before the archive's bytes
    COMMENT_FOLDER = 32, // c.txt a folder
    FAULTS = 64,         // a plan of failing system calls follows the length
    TERMINAL = 128,      // standard input a terminal, holding a key (ESCAPE_KEY: escape)
};

// The third byte's bits.
enum ATTRIBUTES : unsigned {
    USER_ATTRIBUTE = 1,  // the archive has user.note
    ACCESS_LIST = 2,     // ... and an access control list
    LINK_KIND = 12,      // a.vek, when LINKED, leads to L/x.vek, to itself, to L/, or nowhere
    ESCAPE_KEY = 16,
};

// An access control list as the system stores it: the owner rw, user
// 1234 r, the group r, the mask r, others nothing.
const unsigned char ACL[] = {2, 0, 0, 0,                          // version
                             1, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // owner
                             2, 0, 4, 0, 0xD2, 4, 0, 0,           // user 1234
                             4, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // group
                             16, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF, // mask
                             32, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}; // others
const char ACL_NAME[] = "system.posix_acl_access";
const char NOTE[] = "a note";

// The value of attribute `name` of `path` ("" when it has none).
std::string attribute(const char* path, const char* name) {
    char value[256];
    ssize_t n = getxattr(path, name, value, sizeof value);
    return n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string();
}

// A stored VEK member of n zero bytes.
std::vector<unsigned char> big_vek_member(size_t n) {
    std::vector<unsigned char> block = {'-', 'l', 'h', '0', '-'};
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 4; ++i) block.push_back(static_cast<unsigned char>(n >> (8 * i)));
    }
    block.push_back(1);
    block.push_back('B');
    block.resize(block.size() + 11, 0);
    unsigned sum = 0;
    for (unsigned char b : block) sum += b;
    std::vector<unsigned char> m = {static_cast<unsigned char>(block.size()),
                                    static_cast<unsigned char>(sum)};
    m.insert(m.end(), block.begin(), block.end());
    m.resize(m.size() + n, 0);
    return m;
}

std::vector<unsigned char> file_bytes(const char* name) {
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) std::abort();
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return bytes;
}

// What the walk over the archive in memory finds: the failure it ends in,
// or where the members end and whether a comment follows.
struct Walk {
    std::string failure;
    bool present = false;
    size_t members = 0;  // bytes before the end marker
};

Walk walk(const uint8_t* data, size_t size) {
    static const unsigned char none = 0;
    auto m = std::make_unique<MurvelState>();
    platform::in_open_memory(m->arc, size ? data : &none, size);
    Walk w;
    try {
        w.present = has_comment(*m);
        w.members = m->end_marker_at;
    } catch (const MurvelFailure& f) {
        w.failure = f.message;
    }
    return w;
}

bool same(const std::vector<unsigned char>& a, const uint8_t* b, size_t n) {
    return a.size() == n && (n == 0 || std::memcmp(a.data(), b, n) == 0);
}

// Gives the archive file its attributes.
void set_attributes(const char* file, unsigned attrs) {
    if (((attrs & USER_ATTRIBUTE) && setxattr(file, "user.note", NOTE, sizeof NOTE - 1, 0) != 0) ||
        ((attrs & ACCESS_LIST) && setxattr(file, ACL_NAME, ACL, sizeof ACL, 0) != 0)) {
        std::abort();
    }
}

// What another program does to the archive during the run (the plan's
// CHANGE, once): its times touched, or a copy of it, attributes and all,
// renamed into its place.
struct Change {
    const char* file = nullptr;
    const uint8_t* bytes = nullptr;
    size_t len = 0;
    unsigned attrs = 0;
    bool swap = false;
    bool done = false;
    bool after_rename = false;  // after the run's own rename
    ino_t copy = 0;             // the copy's number
};
Change change;

void change_archive() {
    if (change.done) return;
    change.done = true;
    change.after_rename = faults::renames_done() > 0;
    if (!change.swap) {
        const timespec times[2] = {{1, 0}, {1, 0}};
        if (utimensat(AT_FDCWD, change.file, times, 0) != 0) std::abort();
        return;
    }
    struct stat sb;
    if (!write_file("copy.tmp", change.bytes, change.len)) std::abort();
    set_attributes("copy.tmp", change.attrs);
    if (stat("copy.tmp", &sb) != 0 || rename("copy.tmp", change.file) != 0) std::abort();
    change.copy = sb.st_ino;
}

// The reports a failing system call may end a run in ("" the console's).
bool failure_report(const std::string& m) {
    static const char* const REPORTS[] = {
        "", "Can't read", "Can't write", "Unable to write", "Can't open temporary file.",
        "Can't open archive 'A.VEK'", "Error in opening comment file: A.cmt", "Out of memory"};
    for (const char* r : REPORTS) {
        if (m == r) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch("fuzz_murvel_commands");
    // The console a terminal, as main finds it first thing.
    faults::terminal_open();
    platform::console_open();
    faults::on_change = change_archive;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const size_t head = (data[1] & FAULTS) ? 9 : 5;
    if (size < head) return 0;
    faults::Plan plan;
    if (data[1] & FAULTS) plan = faults::plan_of(data + 5);
    static const char* const COMMANDS[] = {"a", "v", "d", "s", "A", "S", "x", "vd"};
    const char* command = COMMANDS[data[0] & 7];
    const bool typed_upper = data[0] & 0x08;  // "A.VEK", found in another case
    const bool comment_file = !(data[0] & 0x10);
    const bool three_args = data[0] & 0x20;
    const unsigned layout = data[1];
    const unsigned attrs = data[2];
    size_t clen = std::min<size_t>(data[3] | (size_t(data[4]) << 8), size - head);
    const uint8_t* comment = data + head;
    std::vector<unsigned char> made;
    if (layout & BIG_MEMBER) made = big_vek_member(70000);
    made.insert(made.end(), comment + clen, data + size);
    static const unsigned char none = 0;
    const uint8_t* archive = made.empty() ? &none : made.data();
    const size_t alen = made.size();

    static const char* const LINKS[] = {"L/x.vek", "a.vek", "L/", "L/none.vek"};
    const char* link = LINKS[(attrs & LINK_KIND) >> 2];
    const bool linked = layout & LINKED;
    const bool unreachable = linked && link != LINKS[0];  // "Can't open archive"
    const char* archive_file = linked ? "L/x.vek" : "a.vek";
    if (linked && (mkdir("L", 0755) != 0 || symlink(link, "a.vek") != 0)) std::abort();
    if (!write_file(archive_file, archive, alen)) std::abort();
    set_attributes(archive_file, attrs);
    change = Change{archive_file, archive, alen, attrs, plan.own_bit};
    const std::string acl_before = attribute(archive_file, ACL_NAME);
    const bool comment_folder = comment_file && (layout & COMMENT_FOLDER);
    if (comment_folder) {
        if (mkdir("c.txt", 0755) != 0) std::abort();
    } else if (comment_file && !write_file("c.txt", comment, clen)) {
        std::abort();
    }
    static const uint8_t OLD[] = {'o', 'l', 'd'};
    if (layout & SAVE_LINK) {
        if (!write_file("T", OLD, 3) || symlink("T", "A.cmt") != 0) std::abort();
    } else if ((layout & SAVE_EXISTS) && !write_file("A.cmt", OLD, 3)) {
        std::abort();
    }
    const Walk w = walk(archive, alen);
    // As main does: memory set aside for reporting a failure (a failure
    // gives it back).
    if (!platform::reserve_failure_memory()) std::abort();
    // A key read at the end finds it, or the end of input at once.
    if (layout & TERMINAL) {
        // The prompt reads one key (an escape sequence as one).
        if (attrs & ESCAPE_KEY) {
            faults::terminal_input("\x1b[A", 3);
        } else {
            faults::terminal_input("x", 1);
        }
    } else {
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, STDIN_FILENO) < 0) std::abort();
        close(null);
    }

    const platform::Display display{(data[0] & 0x40) != 0, (data[0] & 0x80) != 0};
    Captured out;
    int status = 0;
    std::string failure;
    platform::FileInfo opened;  // the archive as the run opened it
    faults::arm(plan);
    {
        auto st = std::make_unique<MurvelState>();
        st->stdout_f = out.f;
        st->display = display;
        st->args = {"murvel", command, typed_upper ? "A.VEK" : "a"};
        if (!three_args) st->args.push_back("c.txt");
        if (layout & WHOLE_RUN) {
            status = murvel_main(*st);
        } else {
            try {
                run_command(*st);
            } catch (const MurvelEnd& e) {
                status = e.status;
            } catch (const MurvelFailure& f) {
                status = MURVEL_FAILED;
                failure = f.message;
            } catch (const std::bad_alloc&) {
                // A listing without memory, as main's catch reports it.
                status = MURVEL_FAILED;
                failure = "Out of memory";
            }
        }
        murvel_cleanup(*st);
        faults::disarm();
        if (!temp_archive_name().empty()) std::abort();
        opened = st->archive;
    }
    faults::terminal_drain();
    const bool faulted = faults::hit() && plan.action != faults::CHANGE;
    const bool changed = faults::hit() && plan.action == faults::CHANGE;

    const char c = command[1] == '\0' ? static_cast<char>(command[0] & ~0x20) : '?';
    const bool usage = std::strchr("AVDS", c) == nullptr || (c == 'A' && three_args);
    const std::vector<unsigned char> now = file_bytes(archive_file);
    // The message, where the run was not whole: a whole one reports it.
    auto message_is = [&](const char* m) { return (layout & WHOLE_RUN) || failure == m; };
    auto no_message = [&] { return (layout & WHOLE_RUN) || failure.empty(); };
    const std::string text = out.text();
    const size_t after = w.members + 1;
    const size_t shown = alen > after ? alen - after : 0;
    std::vector<unsigned char> expected(archive, archive + alen);
    bool saved_over = false;  // A.cmt holds the comment now
    // What the run does on a system that does not fail: `normal` false
    // where it did something else.
    bool normal = true;
    bool rewrites = false;  // the archive rewritten
    if (usage) {
        if (status != MURVEL_FAILED || !no_message()) normal = false;
    } else if (unreachable) {
        if (status != MURVEL_FAILED || !message_is("Can't open archive 'A.VEK'")) normal = false;
    } else if (!w.failure.empty()) {
        if (status != MURVEL_FAILED || !message_is(w.failure.c_str())) normal = false;
    } else if (c == 'V' || c == 'S') {
        if (!w.present) {
            if (status != MURVEL_FAILED ||
                !message_is("No comments are appended to archive A.VEK")) {
                normal = false;
            }
        } else if (shown >= vek::COMMENT_BUF) {
            if (status != MURVEL_FAILED || !message_is("Comment error in archive.")) normal = false;
        } else if (status != 0) {
            normal = false;
        } else if (c == 'S') {
            saved_over = true;
            struct stat sb;
            if (lstat("A.cmt", &sb) != 0 || !S_ISREG(sb.st_mode) ||
                !same(file_bytes("A.cmt"), archive + after, shown)) {
                normal = false;
            }
        } else if (!(layout & WHOLE_RUN)) {
            // Off a terminal the exact bytes; on one, no control byte.
            std::string safe = platform::safe_text(reinterpret_cast<const char*>(archive) + after,
                                                   shown, display);
            if (text != platform::text_for(display, BANNER, sizeof BANNER - 1) +
                            platform::text_for(display, safe.data(), safe.size())) {
                normal = false;
            }
        }
    } else if (c == 'D' && !w.present) {
        if (status != MURVEL_FAILED || !no_message()) normal = false;
    } else if (c == 'A' && (!comment_file || comment_folder)) {
        if (status != MURVEL_FAILED || !no_message()) normal = false;
    } else if (c == 'A' && clen >= vek::COMMENT_BUF) {
        if (status != MURVEL_FAILED || !message_is("Comment error in file: C.TXT")) normal = false;
    } else {
        if (status != 0) normal = false;
        rewrites = true;
        expected.assign(archive, archive + w.members);
        expected.push_back(vek::END_MARKER);
        if (c == 'A') expected.insert(expected.end(), comment, comment + clen);
    }
    if (now != expected) normal = false;
    const std::vector<unsigned char> original(archive, archive + alen);
    bool accepted = normal;
    bool save_unknown = false;  // A.cmt written in place, then the run failed
    if (changed && !usage && !unreachable && (c == 'A' || c == 'D')) {
        // Another program acted on the archive: a rewrite that opened the
        // file as it was before must refuse to replace it, up to the last
        // look before the rename (a run that would fail anyway may fail
        // either way).
        const bool opened_changed = change.swap ? opened.valid && opened.number == change.copy
                                                : opened.valid && opened.modified.seconds == 1;
        const bool too_late = change.after_rename || plan.call == faults::RENAMEAT;
        if (!opened_changed && !too_late) {
            const bool refused =
                status == MURVEL_FAILED && message_is("Can't write") && now == original;
            accepted = rewrites ? refused : normal || refused;
        } else if (rewrites && change.swap && change.after_rename) {
            accepted = status == 0 && now == original;  // the copy went over the new archive
        }
    }
    if (faulted && !normal) {
        // A failure the system caused: nothing changed, and the report is
        // one of a failing system's.
        if (faults::benign(plan)) std::abort();
        accepted = status == MURVEL_FAILED && ((layout & WHOLE_RUN) || failure_report(failure)) &&
                   now == original;
        saved_over = false;
        save_unknown = c == 'S' && (layout & SAVE_EXISTS) && !(layout & SAVE_LINK);
    }
    if (!accepted) std::abort();
    // The attributes a failing attribute call may have left behind.
    const bool attributes_faulted =
        faulted && (plan.call == faults::FCHOWN || plan.call == faults::FLISTXATTR ||
                    plan.call == faults::FGETXATTR || plan.call == faults::FSETXATTR);
    // A rewritten archive keeps its attributes and access control list.
    if (!attributes_faulted &&
        (((attrs & USER_ATTRIBUTE) && attribute(archive_file, "user.note") != NOTE) ||
         attribute(archive_file, ACL_NAME) != acl_before)) {
        std::abort();
    }
    // A link to the archive stays a link; a save file is never written
    // through a link; a save file not saved over is as it was.
    struct stat sb;
    if ((layout & LINKED) && (lstat("a.vek", &sb) != 0 || !S_ISLNK(sb.st_mode))) std::abort();
    if ((layout & SAVE_LINK) && file_bytes("T") != std::vector<unsigned char>(OLD, OLD + 3)) {
        std::abort();
    }
    if (!saved_over && !save_unknown && (layout & (SAVE_LINK | SAVE_EXISTS)) &&
        file_bytes("A.cmt") != std::vector<unsigned char>(OLD, OLD + 3)) {
        std::abort();
    }
    // The folder holds what it held, and a save file that was saved: no
    // temporary file is left.
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> names = names_in(here);
    const bool save_there = saved_over || (layout & (SAVE_LINK | SAVE_EXISTS));
    size_t want = 1 + (layout & LINKED ? 1 : 0) + (comment_file ? 1 : 0) +
                  (save_there ? 1 : 0) + (layout & SAVE_LINK ? 1 : 0);
    if (names.size() != want) std::abort();
    if (layout & LINKED) {
        int sub = openat(here, "L", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (names_in(sub).size() != 1) std::abort();
        close(sub);
    }
    empty_folder(here);
    close(here);
    return 0;
}

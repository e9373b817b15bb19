// The command line, the usage text, the banner, the four commands, and
// the files they read and write.
#include <cerrno>
#include <cstring>
#include <new>

#include "commenter/murvel.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/replace.h"

namespace {

constexpr size_t USAGE_WIDTH = 79;

const char* const USAGE_LINES[] = {
    "MURVEL Ver. 1.00",
    "======= <<< A Comment Utility for VEK Archives >>> ========= 01/01/96 =========",
    nullptr,  // double-line top
    nullptr,  // double-line bottom
    "   Usage:",
    "                MURVEL <Command> <Archive_Name> [Comment_File]",
    nullptr,  // dark shade
    "   Commands:",
    "       a: Add Comments from [Comment_File] to existing VEK archive. This",
    "          will overwrite any existing comments in the archive.",
    "       v: View comments (if any) in a VEK archive. If no comments are",
    "          detected, a message is issued and execution terminates.",
    "       d: Delete comments in a VEK archive. If no comments are detected,",
    "          a message is issued and execution terminates.",
    "       s: Save comments (if any) from a VEK archive to a 'comment file'",
    "          called ARCHIVE.CMT. This command will also terminate if no",
    "          comments are detected in the VEK archive.",
    "   Note: Comments cannot exceed 8K in size (8192 bytes).",
};

std::string usage_text() {
    std::string text;
    int i = 0;
    for (const char* line : USAGE_LINES) {
        std::string l;
        ++i;
        if (i == 3) {
            l = "\xC9" + std::string(USAGE_WIDTH - 2, '\xCD') + "\xBB";
        } else if (i == 4) {
            l = "\xC8" + std::string(USAGE_WIDTH - 2, '\xCD') + "\xBC";
        } else if (i == 7) {
            l = std::string(USAGE_WIDTH, '\xB2');
        } else {
            l = line;
        }
        l.resize(USAGE_WIDTH, ' ');
        text += l + "\n";
    }
    return text;
}

const char BANNER[] = "MURVEL ver 1.00  \xFE A VEK Comment Utility \xFE\n\n";

[[noreturn]] void usage(MurvelState& st) {
    platform::show_text(st.stdout_f, st.display, usage_text());
    std::fflush(st.stdout_f);
    throw MurvelEnd{MURVEL_FAILED};
}

// The text, then the name as the console shows it.
[[noreturn]] void console_refusal(MurvelState& st, const std::string& text,
                                  const std::string& name) {
    std::fflush(st.stdout_f);
    std::string shown = text + platform::name_for(platform::console_display(), name);
    platform::console_write(shown.data(), shown.size());
    throw MurvelEnd{MURVEL_FAILED};
}

void check_arguments(MurvelState& st) {
    const auto& a = st.args;
    if (a.size() < 3 || a[1].size() != 1) usage(st);
    char c = platform::upper_ascii(a[1])[0];
    if (c == '\0' || std::strchr("AVDS", c) == nullptr) usage(st);
    if (c == 'A' && a.size() == 3) usage(st);
    st.command = c;
}

// The save name: the archive name's base name with ".cmt".
std::string save_name(const std::string& archive) {
    size_t start = archive.find_last_of("/\\:");
    std::string base = start == std::string::npos ? archive : archive.substr(start + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.erase(dot);
    return base + ".cmt";
}

void open_archive(MurvelState& st) {
    st.archive_typed = st.args[2];
    if (st.archive_typed.find('.') == std::string::npos) st.archive_typed += ".vek";
    st.archive_name = platform::upper_ascii(st.archive_typed);
    bool rewrite = st.command == 'A' || st.command == 'D';
    if (!open_archive_file(st, st.archive_typed, rewrite)) {
        fail("Can't open archive '%s'", st.archive_name.c_str());
    }
    if (rewrite) lock_archive(st);
}

void walk_to_end_marker(MurvelState& st) {
    while (read_vek_header(st)) skip_member(st);
}

void load_archive_comment(MurvelState& st) {
    if (!st.comment_present) {
        fail("No comments are appended to archive %s", st.archive_name.c_str());
    }
    walk_to_end_marker(st);
    st.comment_len = load_comment(st, st.arc);
    if (st.arc.error) fail("Can't read");
    if (st.comment_len >= vek::COMMENT_BUF) fail("Comment error in archive.");
}

void prompt(MurvelState& st) {
    std::fflush(st.stdout_f);
    platform::console_write("Hit any key to EXIT:");
    platform::read_key();
    std::fputs("\n", st.stdout_f);
    std::fflush(st.stdout_f);
}

void command_view(MurvelState& st) {
    load_archive_comment(st);
    // On a terminal no control byte of the comment may reach it, bar the
    // layout ones; to a pipe or a file the bytes go out exact.
    platform::show_text(st.stdout_f, st.display,
                        platform::safe_text(reinterpret_cast<const char*>(st.data),
                                            st.comment_len, st.display));
    if (std::fflush(st.stdout_f) != 0 || std::ferror(st.stdout_f)) fail("Can't write");
}

void command_save(MurvelState& st) {
    load_archive_comment(st);
    std::string name = save_name(st.archive_name);
    save_file_open(st, name);
    if (platform::out_write(st.save.out, st.data, st.comment_len) != st.comment_len) {
        fail("Can't write");
    }
    save_file_place(st, name);
}

void command_delete(MurvelState& st) {
    if (!st.comment_present) {
        console_refusal(st, "No comments are appended to archive ", st.archive_name);
    }
    copy_members(st);
    finish_temp_archive(st);
    replace_archive(st);
}

void command_add(MurvelState& st) {
    copy_members(st);
    const char* refusal = "Error in opening comment file: ";
    std::string path = platform::find_file(st.comment_typed);
    if (path.empty() || !platform::in_open(st.cfile, path)) {
        console_refusal(st, refusal, st.comment_name);
    }
    st.comment_len = load_comment_file(st, st.cfile);
    // A comment file that opens but cannot be read (a directory, a read
    // error) is refused like one that cannot be opened.  A pipe or FIFO is
    // read as a stream.
    if (st.cfile.error) console_refusal(st, refusal, st.comment_name);
    if (st.comment_len >= vek::COMMENT_BUF) {
        fail("Comment error in file: %s", st.comment_name.c_str());
    }
    platform::in_close(st.cfile);
    if (platform::out_write(st.rewrite.out, st.data, st.comment_len) != st.comment_len) {
        fail("Can't write");
    }
    finish_temp_archive(st);
    replace_archive(st);
}

}  // namespace

// The archive's file and the new files of a rewrite and a save, through
// the folders that hold them.

bool open_archive_file(MurvelState& st, const std::string& path, bool rewrite) {
    st.archive_path = path;
    if (!platform::folder_open(st.folder, platform::folder_of(path))) return false;
    st.archive_entry = platform::folder_find(st.folder, platform::last_component(path));
    if (st.archive_entry.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!platform::follow_links(st.folder, st.archive_entry)) return false;
    // A rewrite takes only a regular file, and opens no other kind at all.
    return platform::open_entry_reading(st.folder, st.archive_entry, rewrite, st.arc, st.archive);
}

void lock_archive(MurvelState& st) {
    // Another run holds it: refused, as the two rewrites would each undo
    // the other.  A file system that keeps no locks (an NFS mount without
    // them, or one that takes none on a file open for reading only) is
    // rewritten without, under the checks made before the rename.
    if (!platform::lock_exclusive(st.arc)) fail("Can't write");
    // A run that waited for another to put its rewrite in place would hold
    // the lock of a file no longer under the name.
    if (!platform::same_file(st.archive, platform::folder_entry(st.folder, st.archive_entry))) {
        fail("Can't write");
    }
}

bool open_temp_archive(MurvelState& st) {
    if (!platform::replace_begin(st.rewrite, st.folder, 0600, &st.arc)) return false;
    st.written_back = 0;
    return true;
}

std::string temp_archive_name() { return platform::replace_temp_path(); }

void finish_temp_archive(MurvelState& st) {
    bool ok = platform::replace_keep_attributes(st.rewrite, st.arc, st.archive);
    ok = platform::replace_finish(st.rewrite) && ok;
    if (!ok) fail("Can't write");
}

void replace_archive(MurvelState& st) {
    if (!platform::replace_commit(st.rewrite, st.archive_entry, &st.archive)) fail("Can't write");
}

void save_file_open(MurvelState& st, const std::string& name) {
    bool refused = !platform::folder_open(st.save_folder, ".");
    platform::FileInfo seen;
    if (!refused) seen = platform::folder_entry(st.save_folder, name);
    if (seen.valid) {
        // Never let the save file be the archive it was taken from, nor
        // replace a file this user could not open for writing (a link
        // that leads nowhere could be).
        refused = seen.kind == platform::FileInfo::DIRECTORY ||
                  platform::same_file(st.archive, seen) ||
                  (!platform::folder_may_write(st.save_folder, name) && errno != ENOENT);
    }
    // An existing regular file is written in place, as opening it for
    // writing would: it keeps its owner, mode, access list and links, so
    // no one gains access to the comment that the file did not give.
    // Anything else of that name (a link among them: never written
    // through) is replaced by a new file.
    bool made = false;
    if (!refused && platform::is_regular(seen)) {
        made = platform::replace_in_place(st.save, st.save_folder, name, seen);
    } else if (!refused) {
        // In a sticky folder only the owner of an entry (or of the folder)
        // may rename over it.
        made = (!seen.valid || platform::folder_may_rename_over(st.save_folder, seen)) &&
               platform::replace_begin(st.save, st.save_folder, st.archive.permissions & 0777);
    }
    if (!made) fail("Error in opening comment file: %s", name.c_str());
}

void save_file_place(MurvelState& st, const std::string& name) {
    if (!platform::replace_finish(st.save) || !platform::replace_commit(st.save, name, nullptr)) {
        fail("Can't write");
    }
}

void murvel_cleanup(MurvelState& st) {
    platform::replace_abandon(st.rewrite);
    platform::replace_abandon(st.save);
    platform::in_close(st.arc);
    platform::in_close(st.cfile);
    platform::folder_close(st.folder);
    platform::folder_close(st.save_folder);
}

void run_command(MurvelState& st) {
    check_arguments(st);
    if (st.args.size() > 3) {
        st.comment_typed = st.args[3];
        st.comment_name = platform::upper_ascii(st.comment_typed);
    }
    platform::show_text(st.stdout_f, st.display, BANNER, sizeof BANNER - 1);
    open_archive(st);
    if (st.command == 'A' || st.command == 'D') {
        if (!open_temp_archive(st)) fail("Can't open temporary file.");
    }
    st.comment_present = has_comment(st);
    switch (st.command) {
        case 'V':
            command_view(st);
            break;
        case 'S':
            command_save(st);
            break;
        case 'D':
            command_delete(st);
            break;
        case 'A':
            command_add(st);
            break;
    }
}

void run_murvel(MurvelState& st) {
    run_command(st);
    prompt(st);
}

namespace {

// The report of a failure, made without taking memory: there may be none.
int report_failure(MurvelState& st, const char* message, size_t n) {
    std::fflush(st.stdout_f);
    std::fputc('\n', stderr);
    std::fwrite(message, 1, n, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return MURVEL_FAILED;
}

const char OUT_OF_MEMORY[] = "Out of memory";

}  // namespace

int murvel_main(MurvelState& st) {
    int status = 0;
    try {
        run_murvel(st);
    } catch (const MurvelEnd& end) {
        status = end.status;
    } catch (const MurvelFailure& f) {
        // What a failure's message holds besides the program's own words
        // is a name (archive, comment or save file): on a terminal the
        // whole message goes through the name printer.
        platform::Display shown = platform::display_for(stderr);
        if (shown.terminal) {
            std::string text = platform::name_for(shown, f.message);
            status = report_failure(st, text.data(), text.size());
        } else {
            status = report_failure(st, f.message.data(), f.message.size());
        }
    } catch (const std::bad_alloc&) {
        status = report_failure(st, OUT_OF_MEMORY, sizeof OUT_OF_MEMORY - 1);
    }
    std::fflush(st.stdout_f);
    murvel_cleanup(st);
    return status;
}

int murvel_out_of_memory(MurvelState& st) {
    int status = report_failure(st, OUT_OF_MEMORY, sizeof OUT_OF_MEMORY - 1);
    murvel_cleanup(st);
    return status;
}

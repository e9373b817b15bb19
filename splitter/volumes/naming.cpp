#include "splitter/volumes/naming.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/console.h"
#include "platform/files.h"
#include "splitter/check.h"
#include "splitter/check_table.h"
#include "splitter/command_line.h"

namespace {

constexpr size_t MAX_PREFIX = 8;     // prefix and number together
constexpr size_t DEFAULT_PREFIX = 7;
constexpr size_t VOLUME_BUF_SIZE = 256 * 1024;

std::string join_base(const std::string& drive, const std::string& dir,
                      const std::string& prefix) {
    std::string base = drive + dir;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') base += '\\';
    return base + prefix;
}

// Asks whether to overwrite; returns the answer letter.  End of input
// answers 'N', so a run with nobody to answer never loops.
int ask_overwrite(RunState& st) {
    for (;;) {
        std::fputs("\nFile ", st.out);
        platform::show_name(st.out, st.display, st.volume_name);
        std::fputs(" exists, overwrite(Y/N/G)?", st.out);
        std::fflush(st.out);
        int key = platform::read_key();
        if (key == platform::KEY_EOF) {
            key = 'N';
        } else if (key >= 0x20 && key < 0x7F) {
            std::fputc(key, st.out);
        }
        switch (key) {
            case 'Y': case 'y': case 'N': case 'n': case 'G': case 'g':
                std::fputs("\n\n", st.out);
                end_line(st);
                return key;
            default:
                break;
        }
    }
}

}  // namespace

void make_prefix(RunState& st) {
    if (st.args.size() == 4) {
        PathParts target = split_path(st.args[2]);
        st.vol_drive = target.drive;
        st.vol_dir = target.dir;
        st.vol_dir_real = target.dir;
        st.prefix = target.name;
        st.cut_silently = false;
    } else {
        st.vol_drive = st.parts.drive;
        st.vol_dir = st.parts.dir;
        st.vol_dir_real = st.typed_parts.dir;
        st.prefix = platform::name_cut(st.parts.name, DEFAULT_PREFIX);
        st.cut_silently = true;
    }
    st.digits = st.lastsub <= 9 ? 1 : st.lastsub <= 99 ? 2 : 3;
    // Characters as DOS counts them, except that a UTF-8 name counts its
    // characters, not its bytes: no cut ends in half a character.
    while (platform::name_chars(st.prefix) + static_cast<size_t>(st.digits) > MAX_PREFIX) {
        if (!st.cut_silently) {
            std::fputs("  **** Warning: Output filename prefix had to be truncated ****\n",
                       st.out);
            end_line(st);
            st.cut_silently = true;
        }
        st.prefix = platform::name_cut(st.prefix, platform::name_chars(st.prefix) - 1);
    }
    st.base_path = join_base(st.vol_drive, st.vol_dir, st.prefix);
    st.base_path_real = join_base(st.vol_drive, st.vol_dir_real, st.prefix);
}

std::string volume_number_text(const RunState& st, int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*d", st.digits, n);
    return text;
}

void open_volume(RunState& st, int n) {
    std::string number = volume_number_text(st, n);
    st.volume_name = st.base_path + number + st.ArchiveKind;
    st.volume_path = st.base_path_real + number + st.ArchiveKind;

    // The folder is read once for all the volumes, and only where a
    // volume's exact name is not there: the index holds the names that
    // could be volumes' names in another case.
    if (!st.volume_index.set) {
        platform::index_folder(st.volume_index, platform::folder_part(st.base_path_real),
                               {platform::last_component(st.base_path_real),
                                static_cast<size_t>(st.digits), {st.ArchiveKind}});
    }
    // Any entry of that name counts as existing (a dangling link, a FIFO, a
    // socket), and only the entry itself is removed, never what a link
    // leads to.  Nothing is opened, so nothing waits.
    std::string existing = platform::find_file(st.volume_index, st.volume_path);
    if (!existing.empty()) {
        // A file the user may not write is DOS's read-only file: one that
        // cannot be read either does not open, so counts as absent, and is
        // not created either; one that can be read is asked about and then
        // cannot be removed.
        platform::EntryAccess access = platform::entry_access(existing);
        bool read_only = access.regular && !access.writable;
        if (read_only && !access.readable) {
            errno = access.write_error;
            check_run(false, RunCheck::OPEN_VOLUME);
        }
        if (!st.overwrite_all) {
            int answer = ask_overwrite(st);
            if (answer == 'G' || answer == 'g') st.overwrite_all = true;
            if (answer == 'N' || answer == 'n') throw RunEnd{0};
        }
        // The source is only ever read: a volume name that is the source
        // (or a link to it) is a file that cannot be overwritten.
        bool is_source = platform::same_file(platform::file_info_of_entry(existing), st.source_id) ||
                         platform::same_file(platform::file_info_of_path(existing), st.source_id);
        if (is_source) {
            errno = EBUSY;
        } else if (read_only) {
            errno = access.write_error;
        }
        check_run(!is_source && !read_only && platform::remove_entry(existing),
                  RunCheck::REMOVE_VOLUME);
        platform::index_removed(st.volume_index, existing);
    }
    // A volume is as private as the source (less the umask, as a copy is).
    // Whatever took the name since it was looked up stays: the file is
    // made only where no entry has its name.
    unsigned mode = st.source_id.valid ? st.source_id.permissions & 0777 : 0666;
    check_run(platform::out_create(st.sfp, st.volume_path, mode), RunCheck::OPEN_VOLUME);
    platform::index_added(st.volume_index, st.volume_path);
    check_run(!st.sfp.error, RunCheck::VOLUME_WRITE);
    // One output buffer serves every volume in turn.  It is larger than
    // DOS's 32,760 bytes: every write costs the system an update of the
    // file's times, so small members reach the disk in few large writes.
    // Without the memory for it the stream's own buffer serves.
    if (st.volume_buffer == nullptr) {
        st.volume_buffer.reset(new (std::nothrow) unsigned char[VOLUME_BUF_SIZE]);
    }
    platform::out_give_buffer(st.sfp, st.volume_buffer.get(), VOLUME_BUF_SIZE);
    const char OPENING[] = "...writing file ";
    const char DASH[] = " - ";
    std::fputs(OPENING, st.out);
    size_t shown = platform::show_name(st.out, st.display, st.volume_name);
    std::fputs(DASH, st.out);
    st.progress_column = sizeof OPENING - 1 + shown + sizeof DASH - 1;
    st.progress_names = false;
}

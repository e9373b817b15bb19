// murvel: views, saves, deletes or replaces the comment of a VEK archive.
//
// The run state is one MurvelState, handed to every phase.  Failures go
// through fail(), which carries its message up to murvel_main; main
// reports it, runs the clean-up and ends with status 255.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/replace.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "vekformat/vek_format.h"

constexpr int MURVEL_FAILED = 255;

// fail(): the message of a failure, on its way up to main.
struct MurvelFailure {
    std::string message;
};

// A plain ending whose text is already written (the usage text, the two
// console refusals).
struct MurvelEnd {
    int status;
};

[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct MurvelState {
    std::vector<std::string> args;       // args[0] is the program
    char command = 0;                    // 'A', 'V', 'D' or 'S'

    std::string archive_typed;           // as typed, with ".vek" when it had no "."
    std::string archive_name;            // ... upper-cased, as messages show it
    std::string archive_path;            // the name that found it
    platform::Folder folder;             // its folder, open: every later step acts on it ...
    std::string archive_entry;           // ... and its name there
    std::string comment_typed;           // third argument as typed (A)
    std::string comment_name;            // ... upper-cased

    platform::InStream arc;              // the archive
    platform::Replacement rewrite;       // the new archive (A, D)
    platform::FileInfo archive;          // the file opened, whose sums are checked, as
                                         // it was then: a rewrite keeps its bits and
                                         // (where the system lets it) owner, and is
                                         // refused when another program changed it since
    uint64_t written_back = 0;           // bytes of it the disk has been asked to take
    platform::InStream cfile;            // the comment file (A)
    platform::Replacement save;          // the save file (S) ...
    platform::Folder save_folder;        // ... made in the current folder
    bool comment_present = false;
    uint64_t end_marker_at = 0;          // offset of the end marker, as the walk found it

    // The current header, as last read.
    vek::VekHeader hdr;
    uint32_t packsize = 0;

    // The data buffer: a comment being moved.
    unsigned char data[vek::COMMENT_BUF];
    size_t comment_len = 0;

    FILE* stdout_f = stdout;
    platform::Display display;

    MurvelState() = default;
    MurvelState(const MurvelState&) = delete;
    MurvelState& operator=(const MurvelState&) = delete;
};

// The archive walk and rewrite.
bool read_vek_header(MurvelState& st);
void skip_member(MurvelState& st);
// Whether the archive has a comment: walks it to the end marker, checking
// every header sum on the way, and notes where the end marker lies; leaves
// the stream at offset 0.
bool has_comment(MurvelState& st);
// Writes the archive's members and the end marker to the temporary file:
// the bytes up to the end marker that has_comment found, shared with the
// archive where the file system can, then a fresh end marker.
void copy_members(MurvelState& st);
size_t load_comment(MurvelState& st, platform::InStream& s);
// load_comment for a comment file, read from its start as a stream, so a
// pipe or FIFO serves as well as a file: up to 8192 bytes (more than the
// longest comment, so the caller can tell a comment too long).
size_t load_comment_file(MurvelState& st, platform::InStream& s);

// Opens the archive `path` through its folder, opened once (`folder`;
// a path too long for one open is walked a folder at a time): the name is
// found there as a case-insensitive file system would, a symbolic link is
// followed from the folder that holds it (the folder it leads to is then
// the archive's), and the file is opened without following a link again.
// `rewrite` admits only a regular file (no device, FIFO or socket), which
// is then never opened at all.  Never blocks; false (errno set) when the
// archive cannot be opened so.
bool open_archive_file(MurvelState& st, const std::string& path, bool rewrite);
// Takes the exclusive lock on the archive that a rewrite holds until the
// archive is closed, after the rename; fail("Can't write") when another
// run holds it, or the name no longer holds the file opened.
void lock_archive(MurvelState& st);

// Creates the temporary file in the archive's folder, fresh and
// exclusively, and arms the clean-up.  False (errno set) when it cannot.
bool open_temp_archive(MurvelState& st);
// The temporary file's path ("" when none is armed).
std::string temp_archive_name();
// Gives the temporary file the archive's owner and group (as far as this
// user may set them: where the group cannot be kept, the group bits are
// narrowed to what others may do), permission bits, access control list
// and user attributes, writes it to disk and closes it; fail("Can't
// write") when any of it fails, bar the owner, group and bits on a file
// system without them.
void finish_temp_archive(MurvelState& st);
// Puts the finished temporary file in the archive's place with one rename
// in the archive's folder, then has the folder written to disk.  Refused
// ("Can't write", nothing changed) when the user may not write the
// archive, its name no longer holds the file that was read, or that file
// has been changed (size, time written or changed) since it was opened.
// The archive must still be open.
void replace_archive(MurvelState& st);

// The save file: an existing regular file `name` in the current folder is
// written in place, as opening it for writing would (it keeps its owner,
// mode, access list and links); whatever else that name holds (a link
// included: never written through) gives way to a temporary file put in
// its place by save_file_place.
// save_file_open fails as "Error in opening comment file" when `name` is
// a folder, the archive itself, or a file this user could not open for
// writing, or when no file can be made; save_file_place fails as "Can't
// write".  A new save file gets the archive's permission bits (rwx only),
// less the umask.
void save_file_open(MurvelState& st, const std::string& name);
void save_file_place(MurvelState& st, const std::string& name);

// The clean-up: closes the streams and removes a temporary file that was
// not put in place.  A signal's part of it is
// platform::replace_remove_on_signal.
void murvel_cleanup(MurvelState& st);

// The run sequence: the command, then the prompt to end.
void run_command(MurvelState& st);
void run_murvel(MurvelState& st);
// run_murvel, its failure reported and the clean-up run; returns the
// exit status.
int murvel_main(MurvelState& st);
// The report of memory that ran out before the run could begin; returns
// the exit status.
int murvel_out_of_memory(MurvelState& st);

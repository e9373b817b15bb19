// The splitter's run state: one instance per run, handed to every phase.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "splitter/archive_kind.h"

constexpr int MAX_SUB_FILES = 4000;
// A failed member copy is reported by the piece of this many bytes it
// failed in (the copy itself goes in ranges as large as the system takes).
constexpr size_t BUF_SIZ = 2048;
constexpr int MAX_VOLUMES = 254;

// One member of the source (for ARJ also the main header).
struct SubFileEntry {
    uint32_t position = 0;  // offset of the entry's first byte in the source
    uint8_t volume = 0;     // 0: not placed yet; else 1 to 254
    uint32_t size = 0;      // bytes the planner counts for the entry
    char* name = nullptr;   // stored name, NUL-terminated, owned
    uint32_t size2 = 0;     // ZIP: length of the central-directory entry
    uint32_t dirpos = 0;    // ZIP: offset of the central-directory entry
};

// The pieces of a DOS path: drive "A:", directory up to the last
// separator, name part (8 at most) and extension (dot included, 4 at most).
struct PathParts {
    std::string drive;
    std::string dir;
    std::string name;
    std::string ext;
};

struct RunState {
    // Command line (args[0] is the program).
    std::vector<std::string> args;

    // The source archive.
    std::string archive_name;    // as typed (+ default extension), then upper-cased
    std::string archive_path;    // the path that opened it, used to open it again
    std::string trial_name;
    platform::FolderIndex trial_index;  // names in the source's folder
    PathParts parts;             // split of the upper-cased archive name
    PathParts typed_parts;       // split of the name as typed (real directories)
    std::string ArchiveKind;
    // The kinds the run knows, in the order of the default-extension trials.
    std::span<const ArchiveKindSteps* const> kinds = ARCHIVE_KINDS;
    const ArchiveKindSteps* kind = nullptr;  // recognised from ArchiveKind; null for others
    uint32_t Max_Size = 0;
    platform::InStream fp;
    platform::FileInfo source_id;  // the source file, which is never overwritten
    // ... and its state as catalogued: a source another program writes into
    // (the same file, maybe the same size) no longer matches it.
    platform::FileInfo source_stamp;

    // Member table.
    int count = 0;
    uint64_t srcpos = 0;         // never wraps: a sum past 4 GiB is damage
    std::array<SubFileEntry*, MAX_SUB_FILES> file{};

    // ZIP: archive comment length and offset of the end record.
    uint32_t fsize2 = 0;
    uint32_t endpos = 0;

    // Planner.
    std::array<uint32_t, MAX_VOLUMES + 1> subsize{};  // indexed by volume number
    int lastsub = 0;

    // Naming.
    std::string prefix;
    std::string vol_drive;
    std::string vol_dir;         // as it is shown
    std::string vol_dir_real;    // where the files go
    bool cut_silently = false;   // a prefix too long is cut without the warning
    int digits = 1;
    std::string base_path;       // drive, directory and prefix, as shown
    std::string base_path_real;
    std::string volume_name;     // `temp` of the volume being created, as shown
    std::string volume_path;     // ... and the file it is
    platform::FolderIndex volume_index;  // names in the volumes' folder
    bool overwrite_all = false;

    // Writer.
    platform::OutStream sfp;
    std::unique_ptr<unsigned char[]> volume_buffer;  // given to each volume in turn
    uint32_t outpos = 0;
    // The progress line on a terminal: the columns "...writing file NAME - "
    // takes, and whether a member's name has been shown after it.
    size_t progress_column = 0;
    bool progress_names = false;

    // Where the run's text goes, and how to show it there.
    FILE* out = stdout;
    FILE* err = stderr;
    platform::Display display;

    RunState() = default;
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;
    ~RunState();
};

// Releases the member table (the process keeps it to the end; tests and
// fuzz targets that run many times in one process do not).
void release_table(RunState& st);
// Closes the source and the current volume, flushing what was written.
void close_all(RunState& st);
// Hands the line just ended on standard output to the system: a reader of
// a pipe or file sees each line once it ends, and a signal can lose no more
// than the line in progress.
void end_line(RunState& st);

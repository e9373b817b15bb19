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
    std::string archive_path;            // the file that opened
    std::string target_path;             // the file a rewrite replaces (links followed)
    std::string comment_typed;           // third argument as typed (A)
    std::string comment_name;            // ... upper-cased

    platform::InStream arc;              // the archive
    platform::OutStream out;             // the temporary file
    unsigned archive_mode = 0600;        // permission bits the rewrite keeps
    bool owner_known = false;            // ... and, where the system lets it, the owner
    unsigned archive_uid = 0;
    unsigned archive_gid = 0;
    uint64_t written_back = 0;           // bytes of it the disk has been asked to take
    platform::InStream cfile;            // the comment file (A)
    platform::OutStream sfile;           // the save file (S)
    bool comment_present = false;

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
void write_vek_header(MurvelState& st);
void copy_member(MurvelState& st);
bool has_comment(MurvelState& st);
size_t load_comment(MurvelState& st, platform::InStream& s);

// Creates the temporary file beside the archive (archive_path), fresh and
// exclusively, and arms the clean-up.  False (errno set) when it cannot.
bool open_temp_archive(MurvelState& st);
// The temporary file's name ("" when none is armed).
std::string temp_archive_name();
// Gives the temporary file the archive's permission bits, writes it to
// disk and closes it; fail("Can't write") when any of it fails.
void finish_temp_archive(MurvelState& st);
// Puts the finished temporary file in the archive's place with one rename.
void replace_archive(MurvelState& st);

// The clean-up: closes the streams and removes a temporary file that was
// not put in place.
void murvel_cleanup(MurvelState& st);
// The part of it a signal handler may run: removes the temporary file.
void remove_temp_on_signal();

// The run sequence; returns the exit status.
void run_murvel(MurvelState& st);
int murvel_main(MurvelState& st);

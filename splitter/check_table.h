// Every check of the splitter in one table (check_table.cpp): for each,
// the condition's text and the message, by the kind of archive and what
// failed: a format's fault (its kind and place) or one of the run's own
// checks below.
#pragma once

#include "formats/fault.h"

// A row for every place of its kind and fault.
constexpr int ANY_PLACE = -1;
// A row for every kind (and a run with no kind yet).
constexpr const char* ANY_KIND = nullptr;

// The run's own checks, which no format's reader or writer makes.
enum class RunCheck {
    FORMAT,           // a format's fault: the row's why and place say which
    SOURCE_OPEN,      // the source found and opened
    SOURCE_LENGTH,    // its length taken before the walk
    TABLE_ROOM,       // a slot left in the member table
    TABLE_RECORD,     // a member's record allocated
    TABLE_NAME,       // ... and its name block
    HEADER_RECORD,    // the record of the ARJ main header's entry
    HEADER_NAME,      // ... and its name block
    HEADER_4GIB,      // the ARJ main header within 4 GiB
    HEADER_IN_FILE,   // ... and within the source
    MEMBER_4GIB,      // a member within 4 GiB
    MEMBER_IN_FILE,   // ... and within the source
    OUT_OF_MEMORY,    // memory ran out anywhere else
    PLAN_VOLUMES,     // the plan within 254 volumes
    REMOVE_VOLUME,    // an existing file of a volume's name removed
    OPEN_VOLUME,      // a volume created
    VOLUME_WRITE,     // a volume's stream not failed (after opening, each ending, closing)
    REOPEN_SOURCE,    // the source opened again for the copy
    SAME_SOURCE,      // ... the same file that was catalogued
    SOURCE_STAMP,     // ... unchanged since
    SOURCE_SEEK,      // the seek to an entry
    SOURCE_KEPT,      // the source still unchanged once the volumes are written
    COPY_READ_PIECE,  // a full piece of a member's copy read short
    COPY_READ_LAST,   // ... its last piece
    COPY_WRITE_PIECE, // a full piece written short
    COPY_WRITE_LAST,  // ... its last piece
};

struct CheckRow {
    const char* kind;            // ".LZH", ".ARJ", ".VEK", ".ZIP" or ANY_KIND
    RunCheck check;
    formats::Fault::Why why;     // FORMAT rows: the fault ...
    int place;                   // ... and the format's Place, or ANY_PLACE
    const char* expression;
    const char* message;
};

// Stops the run with the check of fault f of the kind that `kind` names;
// nothing when there is no fault.
void check_format(const char* kind, const formats::Fault& f);

// Stops the run with check c (the row of `kind`, else the row for every
// kind) when the condition does not hold.
void check_run(bool condition, RunCheck c, const char* kind = ANY_KIND);

// The row of check c for `kind`, else the row for every kind.
const CheckRow& run_check_row(RunCheck c, const char* kind = ANY_KIND);

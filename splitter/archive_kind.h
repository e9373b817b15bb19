// The kinds of archive the splitter handles: for each, the steps, numbers
// and messages that differ by kind, in one row that its kind file
// (splitter/kinds/) defines.  The run recognises its kind once, from
// ArchiveKind; every kind-specific step goes through the descriptor.
#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"

struct RunState;
struct VolumeCopy;

struct ArchiveKindSteps {
    const char* extension;  // ".LZH", ".ARJ", ".VEK" or ".ZIP"

    // Reads fp once from offset 0 and fills the member table.
    void (*catalogue)(RunState& st);
    // The bytes every volume holds besides its members.
    uint64_t (*volume_overhead)(const RunState& st);
    // Opens a volume before its members (null: nothing comes first).
    void (*begin_volume)(RunState& st, VolumeCopy& c);
    // Closes volume v after its members.
    void (*end_volume)(RunState& st, int v, platform::OutStream& out);

    // Entries before this one are not members but open every volume (the
    // ARJ main header, which begin_volume puts there): they keep their
    // place when the table is ordered.
    int first_member;
    // What ends the planner's "at least %lu bytes" line: "." or "".
    const char* size_line_end;
};

extern const ArchiveKindSteps LZH_KIND;
extern const ArchiveKindSteps ARJ_KIND;
extern const ArchiveKindSteps VEK_KIND;
extern const ArchiveKindSteps ZIP_KIND;

// Every kind, in the order a name without an extension is tried with
// theirs.
constexpr int KIND_COUNT = 4;
extern const ArchiveKindSteps* const ARCHIVE_KINDS[KIND_COUNT];

// The steps of the kind that an upper-case extension names; null for any
// other extension, which has no catalogue (the table stays empty).
const ArchiveKindSteps* kind_steps(const std::string& extension);

// Recognises the run's kind: sets st.kind from st.ArchiveKind.
void recognise_kind(RunState& st);

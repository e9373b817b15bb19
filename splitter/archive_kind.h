// The kinds of archive the splitter handles: for each, the steps, numbers
// and messages that differ by kind, in one descriptor that its kind file
// (splitter/kinds/) defines.  The run recognises its kind once, from
// ArchiveKind; every kind-specific step goes through the descriptor.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/fault.h"
#include "platform/stream.h"
#include "splitter/check_table.h"

struct RunState;
struct SubFileEntry;
struct VolumeCopy;

// What a kind's volume check is given: the source and one volume written
// from it, each as bytes and as its kind's catalogue left its table
// (the volume catalogued as a source of its own), and for each entry of
// the volume's table the source's entry it was written from.
struct WrittenVolume {
    const RunState& src;
    std::span<const unsigned char> source;
    const RunState& st;
    std::span<const unsigned char> volume;
    const std::vector<const SubFileEntry*>& from;
};

struct ArchiveKindSteps {
    const char* extension;  // in upper case, its dot first: ".LZH"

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
    // The bytes before the first entry that are no entry's (a magic
    // number): the entries lie back to back from there.
    uint32_t lead_bytes = 0;

    // Its rows of the check table (check_table.h): the catalogue's checks
    // in its words, and its format module's faults.  The first row that
    // matches is the one reported.
    std::span<const CheckRow> rows;
    // What the rows must cover, for the test that each has one: every
    // fault its format module's reader and volume writers return ...
    std::span<const formats::Fault> faults;
    // ... and every check its catalogue makes in its words.
    std::span<const RunCheck> checks;

    // Whether a volume holds the framing this kind writes around its
    // members, each byte of it (null: no check of its own).  Nothing in
    // the program calls it: the fuzz targets do, on every volume they
    // write, after checking the members themselves.
    bool (*volume_check)(const WrittenVolume& w) = nullptr;
};

// Each kind's descriptor, which its kind file defines: LZH_KIND and so on.
#define ARCHIVE_KIND(X) extern const ArchiveKindSteps X##_KIND;
#include "splitter/kinds/kind_list.h"
#undef ARCHIVE_KIND

// Every kind the program splits, in the order of splitter/kinds/kind_list.h
// (the order a name without an extension is tried with theirs).  A run
// works on the list in its state (RunState::kinds), this one unless a test
// gives it another.
extern const std::span<const ArchiveKindSteps* const> ARCHIVE_KINDS;

// For a kind's volume check: whether the volume is its table's entries,
// then exactly `end` (the bytes that close it), and nothing after.
bool closes_with(const WrittenVolume& w, std::span<const unsigned char> end);

// Recognises the run's kind: sets st.kind to the kind of st.kinds whose
// extension st.ArchiveKind is, or null for any other extension (which has
// no catalogue: the table stays empty).
void recognise_kind(RunState& st);

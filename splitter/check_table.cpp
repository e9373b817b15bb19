#include "splitter/check_table.h"

#include "splitter/archive_kind.h"
#include "splitter/check.h"

namespace {

using R = RunCheck;

// Shared by the LZH and VEK catalogues, the copy and the ZIP volume directory. The ARJ catalogue's
// row spells its own text in lower case and so does not use it.
const char* const READ = "Read error\n";
const char* const WRITE = "Write error\n";
const char* const UNABLE_TO_OPEN_SOURCE = "\"Unable to open source file\"\n";

// The run's own rows, in the order of the run: the source opened, its
// catalogue (each kind's rows are its own), the planner, the source opened
// again, the volumes created and written.
const CheckRow RUN_ROWS[] = {
    // Opening the source; its length, taken before a walk.
    own_row(R::SOURCE_OPEN, "fp!=NULL", "Could not open source file\n"),
    own_row(R::SOURCE_LENGTH, "fstat(fileno(fp),&sb)==0", READ),
    // Memory that runs out anywhere else is reported as the member
    // table's record check is.
    own_row(R::OUT_OF_MEMORY, "file[count]!=NULL", "Out of memory\n"),
    // The planner.
    own_row(R::PLAN_VOLUMES, "subfile<=254",
            "Target file size too small - Use a larger target size\n"),
    // The source opened again for the copy: the very file, as catalogued.
    own_row(R::REOPEN_SOURCE, "fp!=NULL", UNABLE_TO_OPEN_SOURCE),
    own_row(R::SAME_SOURCE, "fp==source", UNABLE_TO_OPEN_SOURCE),
    own_row(R::SOURCE_STAMP, "fp!=NULL", UNABLE_TO_OPEN_SOURCE),
    // Each volume created where its name was free or freed.
    own_row(R::REMOVE_VOLUME, "!remove(temp)", "Unable to overwrite file\n"),
    own_row(R::OPEN_VOLUME, "sfp!=NULL", "Unable to open output file\n"),
    own_row(R::VOLUME_WRITE, "!ferror(sfp)", WRITE),
    // The members copied in pieces of BUF_SIZ bytes; the source unchanged
    // to the end.
    own_row(R::SOURCE_SEEK, "!ferror(fp)", READ),
    own_row(R::COPY_READ_PIECE, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ", READ),
    own_row(R::COPY_WRITE_PIECE, "fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ", WRITE),
    own_row(R::COPY_READ_LAST, "fread(buffer,1,bcount,fp)==bcount", READ),
    own_row(R::COPY_WRITE_LAST, "fwrite(buffer,1,bcount,sfp)==bcount", WRITE),
    own_row(R::SOURCE_KEPT, "!ferror(fp)", READ),
};

// The row of a check that has none.
const CheckRow MISSING = own_row(R::FORMAT, "check", "Internal error\n");

}  // namespace

const CheckRow* kind_fault_row(const ArchiveKindSteps& kind, const formats::Fault& f) {
    for (const CheckRow& r : kind.rows) {
        if (r.check != R::FORMAT || r.why != f.why) continue;
        if (r.place == ANY_PLACE || r.place == f.place) return &r;
    }
    return nullptr;
}

const CheckRow* kind_check_row(const ArchiveKindSteps& kind, RunCheck c) {
    for (const CheckRow& r : kind.rows) {
        if (r.check == c) return &r;
    }
    return nullptr;
}

const CheckRow* own_check_row(RunCheck c) {
    for (const CheckRow& r : RUN_ROWS) {
        if (r.check == c) return &r;
    }
    return nullptr;
}

void check_format(const ArchiveKindSteps* kind, const formats::Fault& f) {
    if (!f) return;
    if (kind != nullptr) {
        if (const CheckRow* r = kind_fault_row(*kind, f)) CHECK(false, r->expression, r->message);
    }
    CHECK(false, "fault", "Internal error\n");
}

const CheckRow& run_check_row(RunCheck c, const ArchiveKindSteps* kind) {
    if (c == R::FORMAT) return MISSING;
    if (kind != nullptr) {
        if (const CheckRow* r = kind_check_row(*kind, c)) return *r;
    }
    if (const CheckRow* r = own_check_row(c)) return *r;
    return MISSING;
}

void check_run(bool condition, RunCheck c, const ArchiveKindSteps* kind) {
    if (condition) return;
    const CheckRow& r = run_check_row(c, kind);
    CHECK(false, r.expression, r.message);
}

#include "splitter/check_table.h"

#include <cstring>

#include "arjformat/arj_format.h"
#include "lzhformat/lzh_format.h"
#include "splitter/check.h"
#include "vekformat/vek_format.h"
#include "zipformat/zip_format.h"

namespace {

using F = formats::Fault;

const char* const LZH_PROBLEMS = "LZH file has problems\n";
const char* const VEK_PROBLEMS = "VEK file has problems\n";
const char* const ARJ_MAIN = "ARJ main header file is corrupt\n";
const char* const ARJ_LOCAL = "ARJ local hdr file is corrupt\n";
const char* const ZIP_DAMAGED = "ZIP file is damaged\n";
const char* const READ = "Read error\n";
const char* const WRITE = "Write error\n";
const char* const UNABLE_TO_OPEN_SOURCE = "\"Unable to open source file\"\n";

constexpr CheckRow own_row(const char* kind, RunCheck c, const char* expression,
                           const char* message) {
    return {kind, c, F::NONE, ANY_PLACE, expression, message};
}

constexpr CheckRow fault_row(const char* kind, F::Why why, int place, const char* expression,
                             const char* message) {
    return {kind, RunCheck::FORMAT, why, place, expression, message};
}

using R = RunCheck;

// In the order of the run: the source opened, each kind's catalogue (its
// table, its reader's faults, its members' extents), the planner, the
// source opened again, the volumes created and written.  The first row
// that matches is the one reported.
const CheckRow CHECKS[] = {
    // Opening the source; its length, taken before a walk.
    own_row(ANY_KIND, R::SOURCE_OPEN, "fp!=NULL", "Could not open source file\n"),
    own_row(ANY_KIND, R::SOURCE_LENGTH, "fstat(fileno(fp),&sb)==0", READ),
    // The LZH catalogue.
    own_row(".LZH", R::TABLE_ROOM, "count<MAX_SUB_FILES", "Sorry - Too many files in LZH\n"),
    own_row(".LZH", R::TABLE_RECORD, "file[count]!=NULL", "Out of memory\n"),
    fault_row(".LZH", F::READ_ERROR, ANY_PLACE, "!ferror(fp)", READ),
    fault_row(".LZH", F::BAD_METHOD, lzh::METHOD, "!strncmp(temp,\"-lh\",3)", LZH_PROBLEMS),
    fault_row(".LZH", F::TRUNCATED, lzh::HEADER_BYTES, "fread(header,1,n,fp)==n", LZH_PROBLEMS),
    fault_row(".LZH", F::OUT_OF_RANGE, lzh::NAME_FITS_L0, "22+n<=hsize", LZH_PROBLEMS),
    fault_row(".LZH", F::OUT_OF_RANGE, lzh::NAME_FITS_L1, "25+n<=hsize", LZH_PROBLEMS),
    fault_row(".LZH", F::OUT_OF_RANGE, lzh::SIZE_MIN_L2, "hsize>=26", LZH_PROBLEMS),
    fault_row(".LZH", F::OUT_OF_RANGE, lzh::EXTENDED_L2,
              "extsize>=3&&pos+extsize<=hsize", LZH_PROBLEMS),
    fault_row(".LZH", F::OUT_OF_RANGE, lzh::WORD_SIZE_L3, "wordsize==4", LZH_PROBLEMS),
    fault_row(".LZH", F::OUT_OF_RANGE, lzh::SIZE_MIN_L3, "hsize>=32", LZH_PROBLEMS),
    fault_row(".LZH", F::OUT_OF_RANGE, lzh::SIZE_MAX_L3, "hsize<=0x100000", LZH_PROBLEMS),
    fault_row(".LZH", F::OUT_OF_RANGE, lzh::EXTENDED_L3,
              "extsize>=5&&pos+extsize<=hsize", LZH_PROBLEMS),
    fault_row(".LZH", F::UNSUPPORTED, lzh::LEVEL, "level<=3", LZH_PROBLEMS),
    own_row(".LZH", R::TABLE_NAME, "file[count]->name!=NULL", "Out of memory!\n"),
    own_row(".LZH", R::MEMBER_4GIB, "srcpos+size<=0x100000000", LZH_PROBLEMS),
    own_row(".LZH", R::MEMBER_IN_FILE, "srcpos+size<=filesize", LZH_PROBLEMS),
    // The VEK catalogue.
    own_row(".VEK", R::TABLE_ROOM, "count<MAX_SUB_FILES", "Sorry - Too many files in VEK\n"),
    own_row(".VEK", R::TABLE_RECORD, "file[count]!=NULL", "Out of memory\n"),
    fault_row(".VEK", F::READ_ERROR, ANY_PLACE, "!ferror(fp)", READ),
    fault_row(".VEK", F::BAD_METHOD, vek::METHOD, "!strncmp(temp,\"-lh\",3)", VEK_PROBLEMS),
    fault_row(".VEK", F::TRUNCATED, vek::HEADER_BYTES, "fread(header,1,n,fp)==n", VEK_PROBLEMS),
    fault_row(".VEK", F::OUT_OF_RANGE, vek::NAME_FITS, "25+n<=hsize", VEK_PROBLEMS),
    own_row(".VEK", R::TABLE_NAME, "file[count]->name!=NULL", "Out of memory!\n"),
    own_row(".VEK", R::MEMBER_4GIB, "srcpos+size<=0x100000000", VEK_PROBLEMS),
    own_row(".VEK", R::MEMBER_IN_FILE, "srcpos+size<=filesize", VEK_PROBLEMS),
    // The ARJ catalogue: the main header's entry (the table is empty, so
    // its room is not tested) ...
    own_row(".ARJ", R::HEADER_RECORD, "file[count]!=NULL", "Out of memory\n"),
    own_row(".ARJ", R::HEADER_NAME, "file[count]->name!=NULL", "Out of memory!\n"),
    fault_row(".ARJ", F::BAD_ID, arj::MAIN_ID, "hsize==0xEA60", ARJ_MAIN),
    fault_row(".ARJ", F::TRUNCATED, arj::MAIN_SIZE, "fread(&hsize,2,1,fp)==1", ARJ_MAIN),
    fault_row(".ARJ", F::TRUNCATED, arj::MAIN_EXTENDED, "fread(&extsize,2,1,fp)==1", ARJ_MAIN),
    own_row(".ARJ", R::HEADER_4GIB, "srcpos+size<=0x100000000", ARJ_MAIN),
    own_row(".ARJ", R::HEADER_IN_FILE, "srcpos+size<=filesize", ARJ_MAIN),
    // ... then the local headers; a member cut inside its data is found at
    // the next header, so only its 4 GiB range is checked.
    own_row(".ARJ", R::TABLE_ROOM, "count<MAX_SUB_FILES", "Sorry - Too many files in ARJ\n"),
    own_row(".ARJ", R::TABLE_RECORD, "file[count]!=NULL", "out of memory\n"),
    fault_row(".ARJ", F::BAD_ID, arj::LOCAL_ID, "hsize==0xEA60", ARJ_LOCAL),
    fault_row(".ARJ", F::READ_ERROR, ANY_PLACE, "!ferror(fp)", "read error\n"),
    fault_row(".ARJ", F::TRUNCATED, arj::LOCAL_SIZE, "fread(&bsize,2,1,fp)==1", ARJ_LOCAL),
    fault_row(".ARJ", F::TRUNCATED, arj::LOCAL_BASIC,
              "fread(header,1,bsize+4,fp)==bsize+4", ARJ_LOCAL),
    fault_row(".ARJ", F::OUT_OF_RANGE, arj::LOCAL_FIRST_SIZE, "hsize>=26", ARJ_LOCAL),
    fault_row(".ARJ", F::OUT_OF_RANGE, arj::LOCAL_NAME,
              "memchr(name,0,header+bsize-name)!=NULL", ARJ_LOCAL),
    fault_row(".ARJ", F::OUT_OF_RANGE, arj::LOCAL_COMMENT,
              "memchr(comment,0,header+bsize-comment)!=NULL", ARJ_LOCAL),
    fault_row(".ARJ", F::TRUNCATED, arj::LOCAL_EXTENDED, "fread(&extsize,2,1,fp)==1", ARJ_LOCAL),
    own_row(".ARJ", R::TABLE_NAME, "file[count]->name!=NULL", "out of memory!\n"),
    own_row(".ARJ", R::MEMBER_4GIB, "srcpos+size<=0x100000000", ARJ_LOCAL),
    // The ZIP catalogue: its reader tests the table's room itself, once a
    // local header's signature has been read.
    own_row(".ZIP", R::TABLE_RECORD, "file[count]!=NULL", "out of memory\n"),
    own_row(".ZIP", R::TABLE_NAME, "file[count]->name!=NULL", "out of memory!\n"),
    own_row(".ZIP", R::MEMBER_4GIB, "srcpos+size<=0x100000000", ZIP_DAMAGED),
    fault_row(".ZIP", F::OUT_OF_RANGE, zip::MEMBER_COUNT,
              "count<MAX_SUB_FILES", "Sorry - Too many files in ZIP\n"),
    fault_row(".ZIP", F::MISMATCH, zip::ENTRY_COUNT, "count==count2", ZIP_DAMAGED),
    fault_row(".ZIP", F::BAD_ID, zip::SIGNATURE, "1==0", ZIP_DAMAGED),
    fault_row(".ZIP", F::TRUNCATED, zip::RECORD, "!feof(fp)", ZIP_DAMAGED),
    fault_row(".ZIP", F::READ_ERROR, zip::RECORD, "!feof(fp)", ZIP_DAMAGED),
    fault_row(".ZIP", F::UNSUPPORTED, zip::DATA_DESCRIPTOR, "(flags&8)==0", ZIP_DAMAGED),
    fault_row(".ZIP", F::UNSUPPORTED, zip::ZIP64,
              "csize!=0xFFFFFFFF&&usize!=0xFFFFFFFF", ZIP_DAMAGED),
    fault_row(".ZIP", F::OUT_OF_RANGE, zip::MEMBER_EXTENT, "srcpos+size<=0x100000000", ZIP_DAMAGED),
    fault_row(".ZIP", F::OUT_OF_RANGE, zip::ENTRY_EXTENT, "srcpos+size2<=0x100000000", ZIP_DAMAGED),
    fault_row(".ZIP", F::OUT_OF_RANGE, zip::LOCAL_OFFSET, "tries<count", ZIP_DAMAGED),
    fault_row(".ZIP", F::OUT_OF_RANGE, zip::MEMBER_SIZE, "size+size2<=0xFFFFFFFF", ZIP_DAMAGED),
    fault_row(".ZIP", F::OUT_OF_RANGE, zip::END_EXTENT, "srcpos+22<=0x100000000", ZIP_DAMAGED),
    fault_row(".ZIP", F::MISMATCH, zip::MEMBER_ENTRY, "file[k]->size2!=0", ZIP_DAMAGED),
    fault_row(".ZIP", F::OUT_OF_RANGE, zip::COMMENT_EXTENT,
              "srcpos+22+fsize2<=0x100000000", ZIP_DAMAGED),
    // Memory that runs out anywhere else is reported as the member
    // table's record check is.
    own_row(ANY_KIND, R::OUT_OF_MEMORY, "file[count]!=NULL", "Out of memory\n"),
    // The planner.
    own_row(ANY_KIND, R::PLAN_VOLUMES, "subfile<=254",
            "Target file size too small - Use a larger target size\n"),
    // The source opened again for the copy: the very file, as catalogued.
    own_row(ANY_KIND, R::REOPEN_SOURCE, "fp!=NULL", UNABLE_TO_OPEN_SOURCE),
    own_row(ANY_KIND, R::SAME_SOURCE, "fp==source", UNABLE_TO_OPEN_SOURCE),
    own_row(ANY_KIND, R::SOURCE_STAMP, "fp!=NULL", UNABLE_TO_OPEN_SOURCE),
    // Each volume created where its name was free or freed.
    own_row(ANY_KIND, R::REMOVE_VOLUME, "!remove(temp)", "Unable to overwrite file\n"),
    own_row(ANY_KIND, R::OPEN_VOLUME, "sfp!=NULL", "Unable to open output file\n"),
    own_row(ANY_KIND, R::VOLUME_WRITE, "!ferror(sfp)", WRITE),
    // The members copied in pieces of BUF_SIZ bytes; the source unchanged
    // to the end.
    own_row(ANY_KIND, R::SOURCE_SEEK, "!ferror(fp)", READ),
    own_row(ANY_KIND, R::COPY_READ_PIECE, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ", READ),
    own_row(ANY_KIND, R::COPY_WRITE_PIECE, "fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ", WRITE),
    own_row(ANY_KIND, R::COPY_READ_LAST, "fread(buffer,1,bcount,fp)==bcount", READ),
    own_row(ANY_KIND, R::COPY_WRITE_LAST, "fwrite(buffer,1,bcount,sfp)==bcount", WRITE),
    own_row(ANY_KIND, R::SOURCE_KEPT, "!ferror(fp)", READ),
    // The ZIP volume directory: each read of the source cut short or
    // failed, each write short.
    fault_row(".ZIP", F::READ_ERROR, zip::SOURCE_SEEK, "!ferror(fp)", READ),
    fault_row(".ZIP", F::SHORT_WRITE, zip::OUTPUT, "!ferror(sfp)", WRITE),
    fault_row(".ZIP", F::TRUNCATED, zip::ENTRY_HEAD, "fread(buffer,1,42,fp)==42", READ),
    fault_row(".ZIP", F::READ_ERROR, zip::ENTRY_HEAD, "fread(buffer,1,42,fp)==42", READ),
    fault_row(".ZIP", F::SHORT_WRITE, zip::ENTRY_HEAD, "fwrite(buffer,1,42,sfp)==42", WRITE),
    fault_row(".ZIP", F::SHORT_WRITE, zip::ENTRY_OFFSET,
              "fwrite(&(file[k]->position),sizeof(long),1,sfp)==1", WRITE),
    fault_row(".ZIP", F::TRUNCATED, zip::ENTRY_REST,
              "fread(buffer,file[k]->size2-46,1,fp)==1", READ),
    fault_row(".ZIP", F::READ_ERROR, zip::ENTRY_REST,
              "fread(buffer,file[k]->size2-46,1,fp)==1", READ),
    fault_row(".ZIP", F::SHORT_WRITE, zip::ENTRY_REST,
              "fwrite(buffer,file[k]->size2-46,1,sfp)==1", WRITE),
    fault_row(".ZIP", F::TRUNCATED, zip::END_RECORD_HEAD, "fread(buffer,1,8,fp)==8", READ),
    fault_row(".ZIP", F::READ_ERROR, zip::END_RECORD_HEAD, "fread(buffer,1,8,fp)==8", READ),
    fault_row(".ZIP", F::SHORT_WRITE, zip::END_RECORD_HEAD, "fwrite(buffer,1,8,sfp)==8", WRITE),
    fault_row(".ZIP", F::SHORT_WRITE, zip::END_COUNT,
              "fwrite(&count2,sizeof(int),1,sfp)==1", WRITE),
    fault_row(".ZIP", F::SHORT_WRITE, zip::END_DIRECTORY_SIZE,
              "fwrite(&dirsize,sizeof(long),1,sfp)==1", WRITE),
    fault_row(".ZIP", F::SHORT_WRITE, zip::END_DIRECTORY_OFFSET,
              "fwrite(&startdir,sizeof(long),1,sfp)==1", WRITE),
    fault_row(".ZIP", F::SHORT_WRITE, zip::END_COMMENT_LENGTH,
              "fwrite(&fsize2,sizeof(int),1,sfp)==1", WRITE),
    fault_row(".ZIP", F::TRUNCATED, zip::END_COMMENT, "fread(buffer,1,fsize2,fp)==fsize2", READ),
    fault_row(".ZIP", F::READ_ERROR, zip::END_COMMENT, "fread(buffer,1,fsize2,fp)==fsize2", READ),
    fault_row(".ZIP", F::SHORT_WRITE, zip::END_COMMENT,
              "fwrite(buffer,1,fsize2,sfp)==fsize2", WRITE),
};

bool same_kind(const char* row, const char* kind) {
    return row == ANY_KIND || (kind != ANY_KIND && std::strcmp(row, kind) == 0);
}

}  // namespace

void check_format(const char* kind, const formats::Fault& f) {
    if (!f) return;
    for (const CheckRow& c : CHECKS) {
        if (c.check == RunCheck::FORMAT && same_kind(c.kind, kind) && c.why == f.why &&
            (c.place == ANY_PLACE || c.place == f.place)) {
            CHECK(false, c.expression, c.message);
        }
    }
    // A fault the table lacks is still a failed check, never a success.
    CHECK(false, "fault", "Internal error\n");
}

const CheckRow& run_check_row(RunCheck c, const char* kind) {
    static const CheckRow MISSING =
        own_row(ANY_KIND, RunCheck::FORMAT, "check", "Internal error\n");
    for (const CheckRow& r : CHECKS) {
        if (r.check == c && r.kind != ANY_KIND && same_kind(r.kind, kind)) return r;
    }
    for (const CheckRow& r : CHECKS) {
        if (r.check == c && r.kind == ANY_KIND) return r;
    }
    return MISSING;
}

void check_run(bool condition, RunCheck c, const char* kind) {
    if (condition) return;
    const CheckRow& r = run_check_row(c, kind);
    CHECK(false, r.expression, r.message);
}

// ZIP: one entry per local header, its directory entry attached to it
// (the directory is walked as it comes, and must name each member once);
// each volume closed with its own directory and end record.
#include <cstring>

#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check_table.h"
#include "splitter/volumes/writer.h"
#include "zipformat/zip_format.h"

namespace {

using F = formats::Fault;
using R = RunCheck;

const char* const DAMAGED = "ZIP file is damaged\n";
const char* const READ = "Read error\n";
const char* const WRITE = "Write error\n";

const CheckRow ROWS[] = {
    // The catalogue: its reader tests the table's room itself, once a
    // local header's signature has been read.
    own_row(R::TABLE_RECORD, "file[count]!=NULL", "out of memory\n"),
    own_row(R::TABLE_NAME, "file[count]->name!=NULL", "out of memory!\n"),
    own_row(R::MEMBER_4GIB, "srcpos+size<=0x100000000", DAMAGED),
    fault_row(F::OUT_OF_RANGE, zip::MEMBER_COUNT, "count<MAX_SUB_FILES",
              "Sorry - Too many files in ZIP\n"),
    fault_row(F::MISMATCH, zip::ENTRY_COUNT, "count==count2", DAMAGED),
    fault_row(F::BAD_ID, zip::SIGNATURE, "1==0", DAMAGED),
    fault_row(F::TRUNCATED, zip::RECORD, "!feof(fp)", DAMAGED),
    fault_row(F::READ_ERROR, zip::RECORD, "!feof(fp)", DAMAGED),
    fault_row(F::UNSUPPORTED, zip::DATA_DESCRIPTOR, "(flags&8)==0", DAMAGED),
    fault_row(F::UNSUPPORTED, zip::ZIP64, "csize!=0xFFFFFFFF&&usize!=0xFFFFFFFF", DAMAGED),
    fault_row(F::OUT_OF_RANGE, zip::MEMBER_EXTENT, "srcpos+size<=0x100000000", DAMAGED),
    fault_row(F::OUT_OF_RANGE, zip::ENTRY_EXTENT, "srcpos+size2<=0x100000000", DAMAGED),
    fault_row(F::OUT_OF_RANGE, zip::LOCAL_OFFSET, "tries<count", DAMAGED),
    fault_row(F::OUT_OF_RANGE, zip::MEMBER_SIZE, "size+size2<=0xFFFFFFFF", DAMAGED),
    fault_row(F::OUT_OF_RANGE, zip::END_EXTENT, "srcpos+22<=0x100000000", DAMAGED),
    fault_row(F::MISMATCH, zip::MEMBER_ENTRY, "file[k]->size2!=0", DAMAGED),
    fault_row(F::OUT_OF_RANGE, zip::COMMENT_EXTENT, "srcpos+22+fsize2<=0x100000000", DAMAGED),
    // The volume directory: each read of the source cut short or failed,
    // each write short.
    fault_row(F::READ_ERROR, zip::SOURCE_SEEK, "!ferror(fp)", READ),
    fault_row(F::SHORT_WRITE, zip::OUTPUT, "!ferror(sfp)", WRITE),
    fault_row(F::TRUNCATED, zip::ENTRY_HEAD, "fread(buffer,1,42,fp)==42", READ),
    fault_row(F::READ_ERROR, zip::ENTRY_HEAD, "fread(buffer,1,42,fp)==42", READ),
    fault_row(F::SHORT_WRITE, zip::ENTRY_HEAD, "fwrite(buffer,1,42,sfp)==42", WRITE),
    fault_row(F::SHORT_WRITE, zip::ENTRY_OFFSET,
              "fwrite(&(file[k]->position),sizeof(long),1,sfp)==1", WRITE),
    fault_row(F::TRUNCATED, zip::ENTRY_REST, "fread(buffer,file[k]->size2-46,1,fp)==1", READ),
    fault_row(F::READ_ERROR, zip::ENTRY_REST, "fread(buffer,file[k]->size2-46,1,fp)==1", READ),
    fault_row(F::SHORT_WRITE, zip::ENTRY_REST, "fwrite(buffer,file[k]->size2-46,1,sfp)==1", WRITE),
    fault_row(F::TRUNCATED, zip::END_RECORD_HEAD, "fread(buffer,1,8,fp)==8", READ),
    fault_row(F::READ_ERROR, zip::END_RECORD_HEAD, "fread(buffer,1,8,fp)==8", READ),
    fault_row(F::SHORT_WRITE, zip::END_RECORD_HEAD, "fwrite(buffer,1,8,sfp)==8", WRITE),
    fault_row(F::SHORT_WRITE, zip::END_COUNT, "fwrite(&count2,sizeof(int),1,sfp)==1", WRITE),
    fault_row(F::SHORT_WRITE, zip::END_DIRECTORY_SIZE, "fwrite(&dirsize,sizeof(long),1,sfp)==1",
              WRITE),
    fault_row(F::SHORT_WRITE, zip::END_DIRECTORY_OFFSET,
              "fwrite(&startdir,sizeof(long),1,sfp)==1", WRITE),
    fault_row(F::SHORT_WRITE, zip::END_COMMENT_LENGTH, "fwrite(&fsize2,sizeof(int),1,sfp)==1",
              WRITE),
    fault_row(F::TRUNCATED, zip::END_COMMENT, "fread(buffer,1,fsize2,fp)==fsize2", READ),
    fault_row(F::READ_ERROR, zip::END_COMMENT, "fread(buffer,1,fsize2,fp)==fsize2", READ),
    fault_row(F::SHORT_WRITE, zip::END_COMMENT, "fwrite(buffer,1,fsize2,sfp)==fsize2", WRITE),
};

const RunCheck CHECKS[] = {R::TABLE_RECORD, R::TABLE_NAME, R::MEMBER_4GIB};

// One entry per member the reader gives, at the offset of its local
// header (directory entries may lie between members); at the end each
// entry takes on its directory entry.  The room in the table is the
// reader's to test, once a local header's signature has been read, so
// that an archive of exactly MAX_SUB_FILES members is held whole.
void catalogue_zip(RunState& st) {
    zip::Reader r;
    r.s = &st.fp;
    r.max_members = MAX_SUB_FILES;
    st.fsize2 = 0;
    st.endpos = 0;
    for (;;) {
        formats::Member m;
        check_format(st.kind, zip::read_member(r, m));
        if (m.end) break;
        st.srcpos = r.members.back().position;
        SubFileEntry* e = new_entry(st);
        add_member(st, e, m.extent, m.name, NO_LENGTH_LIMIT);
    }
    for (int k = 0; k < st.count; ++k) {
        SubFileEntry& e = *st.file[static_cast<size_t>(k)];
        const zip::MemberRecord& rec = r.members[static_cast<size_t>(k)];
        e.size2 = rec.size2;
        e.size += rec.size2;  // fits: the reader tested the sum
        e.dirpos = rec.dirpos;
    }
    st.srcpos = r.endpos;
    st.endpos = r.endpos;
    st.fsize2 = r.comment_len;
}

uint64_t zip_overhead(const RunState& st) { return zip::volume_overhead(st.fsize2); }

// The volume's own central directory (each member's source entry with its
// local-header offset in the volume) and end record (the source's, with
// the volume's counts, directory size and offset, and the archive comment).
void end_zip_volume(RunState& st, int v, platform::OutStream& out) {
    int count2 = 0;
    uint32_t startdir = st.outpos;
    uint32_t offset = 0;  // the volume opens with its members' local parts
    for (int k = 0; k < st.count; ++k) {
        const SubFileEntry& e = *st.file[static_cast<size_t>(k)];
        if (e.volume != v) continue;
        check_format(st.kind, zip::copy_central_entry(st.fp, e.dirpos, e.size2, offset, out));
        offset += e.size - e.size2;
        st.outpos += e.size2;
        ++count2;
    }
    check_format(st.kind, zip::write_end_record(st.fp, st.endpos, static_cast<uint16_t>(count2),
                                               st.outpos - startdir, startdir, st.fsize2, out));
    st.outpos += static_cast<uint32_t>(zip::volume_overhead(st.fsize2));
}

// Whether the n bytes at a in `from` are those at b in `to`, both inside.
bool same_bytes(std::span<const unsigned char> from, uint64_t a, std::span<const unsigned char> to,
                uint64_t b, uint64_t n) {
    return a + n <= from.size() && b + n <= to.size() &&
           (n == 0 || std::memcmp(from.data() + a, to.data() + b, n) == 0);
}

// A volume: its members' local parts, then their directory entries in
// the same order, each the source's but for its local-header offset,
// which is the member's in the volume; then the end record: the source's
// signature and disk numbers, the volume's counts, directory size and
// offset, and the source's comment as its last bytes.
bool zip_volume_check(const WrittenVolume& w) {
    const RunState& st = w.st;
    uint64_t startdir = 0;
    for (int i = 0; i < st.count; ++i) {
        const SubFileEntry& e = *st.file[static_cast<size_t>(i)];
        startdir += e.size - e.size2;
    }
    uint64_t at = startdir;
    for (int i = 0; i < st.count; ++i) {
        const SubFileEntry& e = *st.file[static_cast<size_t>(i)];
        const SubFileEntry& s = *w.from[static_cast<size_t>(i)];
        const uint64_t o = zip::CENTRAL_OFF_OFFSET, rest = zip::CENTRAL_FIXED;
        if (e.dirpos != at || e.size2 != s.size2 || e.size2 < zip::CENTRAL_FIXED ||
            !same_bytes(w.source, s.dirpos, w.volume, e.dirpos, o) ||
            !same_bytes(w.source, s.dirpos + rest, w.volume, e.dirpos + rest, e.size2 - rest) ||
            platform::get32(w.volume.data() + e.dirpos + o) != e.position) {
            return false;
        }
        at += e.size2;
    }
    const uint64_t end = st.endpos;
    if (end != at || st.fsize2 != w.src.fsize2 ||
        end + zip::volume_overhead(st.fsize2) != w.volume.size()) {
        return false;
    }
    const unsigned char* r = w.volume.data() + end;
    return same_bytes(w.source, w.src.endpos, w.volume, end, zip::END_HEAD) &&
           platform::get16(r + zip::END_OFF_HERE) == st.count &&
           platform::get16(r + zip::END_OFF_ENTRIES) == st.count &&
           platform::get32(r + zip::END_OFF_DIRSIZE) == end - startdir &&
           platform::get32(r + zip::END_OFF_DIROFFSET) == startdir &&
           platform::get16(r + zip::END_OFF_COMMENTLEN) == st.fsize2 &&
           same_bytes(w.source, w.src.endpos + zip::END_FIXED, w.volume, end + zip::END_FIXED,
                      st.fsize2);
}

}  // namespace

const ArchiveKindSteps ZIP_KIND{
    .extension = ".ZIP",
    .catalogue = catalogue_zip,
    .volume_overhead = zip_overhead,
    .begin_volume = nullptr,
    .end_volume = end_zip_volume,
    .first_member = 0,
    .size_line_end = "",
    .rows = ROWS,
    .faults = zip::FAULTS,
    .checks = CHECKS,
    .volume_check = zip_volume_check,
};

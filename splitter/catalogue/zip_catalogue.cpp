#include "splitter/catalogue/catalogue.h"
#include "splitter/catalogue/member_table.h"
#include "splitter/check.h"

namespace {

// Record signatures, as the first four bytes of each record read them.
constexpr uint32_t SIG_LOCAL = 0x04034B50;    // PK 03 04
constexpr uint32_t SIG_CENTRAL = 0x02014B50;  // PK 01 02
constexpr uint32_t SIG_END = 0x06054B50;      // PK 05 06

// Local file header, after its signature (offsets from the record start):
//   4 version[2]  6 flags[2]  8 method[2]  10 time[2]  12 date[2]
//   14 CRC-32[4]  18 compressed size d[4]  22 uncompressed size[4]
//   26 name length n[2]  28 extra length m[2]  30 name[n]  30+n extra[m]
//   30+n+m data[d]
constexpr size_t LOCAL_FIXED = 30;
constexpr size_t LOCAL_OFF_FLAGS = 6;
constexpr size_t LOCAL_OFF_CSIZE = 18;
constexpr size_t LOCAL_OFF_USIZE = 22;
constexpr size_t LOCAL_OFF_NAMELEN = 26;
constexpr size_t LOCAL_OFF_EXTRALEN = 28;

// Central directory file header, after its signature:
//   4 made by[2]  6 version[2]  8 flags[2]  10 method[2]  12 time[2]
//   14 date[2]  16 CRC-32[4]  20 compressed size[4]  24 uncompressed size[4]
//   28 n[2]  30 m[2]  32 comment length k[2]  34 disk start[2]
//   36 internal attributes[2]  38 external attributes[4]
//   42 offset of local header[4]  46 name, extra, comment
constexpr size_t CENTRAL_FIXED = 46;
constexpr size_t CENTRAL_OFF_CSIZE = 20;
constexpr size_t CENTRAL_OFF_USIZE = 24;
constexpr size_t CENTRAL_OFF_NAMELEN = 28;
constexpr size_t CENTRAL_OFF_EXTRALEN = 30;
constexpr size_t CENTRAL_OFF_COMMENTLEN = 32;
constexpr size_t CENTRAL_OFF_OFFSET = 42;

// End of central directory record, after its signature:
//   4 this disk[2]  6 directory disk[2]  8 entries here[2]  10 entries[2]
//   12 directory size[4]  16 directory offset[4]  20 comment length[2]
//   22 comment
constexpr size_t END_FIXED = 22;
constexpr size_t END_OFF_COMMENTLEN = 20;

// Flag bit 3: sizes and CRC follow the data in a data descriptor, so the
// next record cannot be found from the header.
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;
// A 32-bit size of all ones stands for a ZIP64 size kept elsewhere.
constexpr uint32_t ZIP64_MARK = 0xFFFFFFFF;

const char* const DAMAGED = "ZIP file is damaged\n";

// Reads the rest of a record whose signature is already in h[0..3].
bool read_rest(RunState& st, unsigned char* h, size_t fixed) {
    return read_exact(st, h + 4, fixed - 4);
}

void local_header(RunState& st, unsigned char* h) {
    check_table_room(st, ZIP_TABLE);
    SubFileEntry* e = new_entry(st, ZIP_TABLE);
    if (!read_rest(st, h, LOCAL_FIXED)) return;  // the record is not counted
    uint16_t flags = get16(h + LOCAL_OFF_FLAGS);
    uint32_t d = get32(h + LOCAL_OFF_CSIZE);
    uint32_t usize = get32(h + LOCAL_OFF_USIZE);
    size_t n = get16(h + LOCAL_OFF_NAMELEN);
    size_t m = get16(h + LOCAL_OFF_EXTRALEN);
    CHECK((flags & FLAG_DATA_DESCRIPTOR) == 0, "(flags&8)==0", DAMAGED);
    CHECK(d != ZIP64_MARK && usize != ZIP64_MARK, "csize!=0xFFFFFFFF&&usize!=0xFFFFFFFF",
          DAMAGED);
    uint64_t size = uint64_t(LOCAL_FIXED) + n + m + d;
    CHECK(extent_fits(st.srcpos, size), "srcpos+size<=0x100000000", DAMAGED);

    st.temp.resize(n);
    if (!read_exact(st, st.temp.data(), n)) return;
    set_entry_name(st, e, st.temp.data(), n, ZIP_TABLE);
    platform::in_seek_cur(st.fp, static_cast<int64_t>(m) + d);

    e->position = static_cast<uint32_t>(st.srcpos);  // fits: extent_fits held
    e->size = static_cast<uint32_t>(size);
    e->volume = 0;
    st.srcpos += size;
    ++st.count;
}

// Attaches a directory entry to the member whose local header it names.
// `search` is where the last match was found; `count2` counts entries.
void central_header(RunState& st, unsigned char* h, int& search, int& count2) {
    uint64_t dirpos = st.srcpos;
    if (!read_rest(st, h, CENTRAL_FIXED)) return;
    size_t n = get16(h + CENTRAL_OFF_NAMELEN);
    size_t m = get16(h + CENTRAL_OFF_EXTRALEN);
    size_t k = get16(h + CENTRAL_OFF_COMMENTLEN);
    uint32_t offset = get32(h + CENTRAL_OFF_OFFSET);
    CHECK(get32(h + CENTRAL_OFF_CSIZE) != ZIP64_MARK && get32(h + CENTRAL_OFF_USIZE) != ZIP64_MARK,
          "csize!=0xFFFFFFFF&&usize!=0xFFFFFFFF", DAMAGED);
    uint64_t size2 = CENTRAL_FIXED + n + m + k;
    CHECK(extent_fits(dirpos, size2), "srcpos+size2<=0x100000000", DAMAGED);

    // Every member is compared once at most, starting where the last
    // entry matched; an entry that names no member is damage.
    int tries = 0;
    while (tries < st.count && st.file[static_cast<size_t>(search)]->position != offset) {
        search = (search + 1) % st.count;
        ++tries;
    }
    CHECK(tries < st.count, "tries<count", DAMAGED);

    SubFileEntry* e = st.file[static_cast<size_t>(search)];
    if (e->size2 == 0) {
        // A second entry for the same member is left out here: the count
        // test at the end record, or the test that every member has its
        // entry, stops the run.
        CHECK(uint64_t(e->size) + size2 <= 0xFFFFFFFFu, "size+size2<=0xFFFFFFFF", DAMAGED);
        e->size2 = static_cast<uint32_t>(size2);
        e->size += e->size2;
        e->dirpos = static_cast<uint32_t>(dirpos);
    }
    platform::in_seek_cur(st.fp, static_cast<int64_t>(n + m + k));
    st.srcpos += size2;
    ++count2;
}

// The end record: the counts must agree, every member must have its own
// directory entry, and the record with its whole comment must be there,
// since every volume copies it.  Returns whether it was read in full.
bool end_record(RunState& st, unsigned char* h, int count2) {
    CHECK(extent_fits(st.srcpos, END_FIXED), "srcpos+22<=0x100000000", DAMAGED);
    st.endpos = static_cast<uint32_t>(st.srcpos);
    CHECK(st.count == count2, "count==count2", DAMAGED);
    for (int k = 0; k < st.count; ++k) {
        CHECK(st.file[static_cast<size_t>(k)]->size2 != 0, "file[k]->size2!=0", DAMAGED);
    }
    if (!read_rest(st, h, END_FIXED)) return false;
    st.fsize2 = get16(h + END_OFF_COMMENTLEN);
    CHECK(extent_fits(st.srcpos, uint64_t(END_FIXED) + st.fsize2),
          "srcpos+22+fsize2<=0x100000000", DAMAGED);
    // The comment is read rather than passed over, so that a comment cut
    // short is found now and not while a volume is half written.
    for (uint32_t left = st.fsize2; left > 0;) {
        size_t piece = left < BUF_SIZ ? left : BUF_SIZ;
        if (!read_exact(st, st.buffer, piece)) return false;
        left -= static_cast<uint32_t>(piece);
    }
    return true;
}

}  // namespace

void catalogue_zip(RunState& st) {
    unsigned char h[CENTRAL_FIXED];
    int count2 = 0;
    int search = 0;
    st.fsize2 = 0;
    st.endpos = 0;
    bool ended = false;
    while (!st.fp.eof && !st.fp.error) {
        if (!read_exact(st, h, 4)) break;
        uint32_t sig = get32(h);
        if (sig == SIG_LOCAL) {
            local_header(st, h);
        } else if (sig == SIG_CENTRAL) {
            central_header(st, h, search, count2);
        } else if (sig == SIG_END) {
            ended = end_record(st, h, count2);
            break;
        } else {
            CHECK(false, "1==0", DAMAGED);
        }
    }
    // A source that ends before its end record (or inside it) gives no
    // end record to copy into the volumes.
    CHECK(ended, "!feof(fp)", DAMAGED);
}

// ZIP: one entry per local header, its directory entry attached to it
// (the directory is walked as it comes, and must name each member once);
// each volume closed with its own directory and end record.
#include <array>
#include <cstring>
#include <string>

#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "splitter/check_table.h"
#include "splitter/volumes/writer.h"
#include "zipformat/zip_format.h"

const TableMessages ZIP_TABLE{"Sorry - Too many files in ZIP\n", "out of memory\n",
                              "out of memory!\n"};

namespace {

const char* const DAMAGED = "ZIP file is damaged\n";

// The walk's state: where the last directory entry matched, how many
// entries were met, and what each member's local header said (by table
// slot), which its directory entry must repeat.
struct ZipWalk {
    int search = 0;
    int count2 = 0;
    std::array<zip::MemberFields, MAX_SUB_FILES> local{};
};

void local_header(RunState& st, unsigned char* h, ZipWalk& w) {
    check_table_room(st, ZIP_TABLE);
    SubFileEntry* e = new_entry(st, ZIP_TABLE);
    if (!zip::read_rest(st.fp, h, zip::LOCAL_FIXED)) return;  // the record is not counted
    zip::LocalHeader l;
    check_format(".ZIP", zip::decode_local(h, l));
    CHECK(extent_fits(st.srcpos, l.size), "srcpos+size<=0x100000000", DAMAGED);

    std::string name(l.fields.name_len, '\0');
    if (!read_exact(st, name.data(), name.size())) return;
    // The whole name is kept (its text ends at a zero byte, if any), so
    // that the directory entry's name can be compared with it.
    set_entry_name(e, name.data(), name.size(), ZIP_TABLE, name.size() + 1);
    std::memcpy(e->name, name.data(), name.size());
    platform::in_seek_cur(st.fp, uint64_t(l.extra_len) + l.fields.packed);

    e->position = static_cast<uint32_t>(st.srcpos);  // fits: extent_fits held
    e->size = static_cast<uint32_t>(l.size);
    e->volume = 0;
    w.local[static_cast<size_t>(st.count)] = l.fields;
    st.srcpos += l.size;
    ++st.count;
}

// Whether the next n bytes of the source are the n bytes at `name`;
// false at end of file (fp's indicators tell why), else sets `same`.
bool read_same_name(RunState& st, const char* name, size_t n, bool& same) {
    same = true;
    for (size_t done = 0; done < n;) {
        size_t piece = n - done < BUF_SIZ ? n - done : BUF_SIZ;
        if (!read_exact(st, st.buffer, piece)) return false;
        if (std::memcmp(st.buffer, name + done, piece) != 0) same = false;
        done += piece;
    }
    return true;
}

// Attaches a directory entry to the member whose local header it names,
// once it says what that header says.
void central_header(RunState& st, unsigned char* h, ZipWalk& w) {
    uint64_t dirpos = st.srcpos;
    if (!zip::read_rest(st.fp, h, zip::CENTRAL_FIXED)) return;
    zip::CentralEntry c;
    check_format(".ZIP", zip::decode_central(h, c));
    CHECK(extent_fits(dirpos, c.size2), "srcpos+size2<=0x100000000", DAMAGED);

    // Every member is compared once at most, starting where the last
    // entry matched; an entry that names no member is damage.
    int tries = 0;
    while (tries < st.count && st.file[static_cast<size_t>(w.search)]->position != c.offset) {
        w.search = (w.search + 1) % st.count;
        ++tries;
    }
    CHECK(tries < st.count, "tries<count", DAMAGED);

    SubFileEntry* e = st.file[static_cast<size_t>(w.search)];
    check_format(".ZIP", zip::same_member(w.local[static_cast<size_t>(w.search)], c.fields));
    bool same = false;
    if (!read_same_name(st, e->name, c.fields.name_len, same)) return;
    CHECK(same, "!memcmp(name,lname,namelen)", DAMAGED);
    if (e->size2 == 0) {
        // A second entry for the same member is left out here: the count
        // test at the end record, or the test that every member has its
        // entry, stops the run.
        CHECK(uint64_t(e->size) + c.size2 <= 0xFFFFFFFFu, "size+size2<=0xFFFFFFFF", DAMAGED);
        e->size2 = static_cast<uint32_t>(c.size2);
        e->size += e->size2;
        e->dirpos = static_cast<uint32_t>(dirpos);
    }
    platform::in_seek_cur(st.fp, c.rest);
    st.srcpos += c.size2;
    ++w.count2;
}

// The end record: the counts must agree, every member must have its own
// directory entry, and the record with its whole comment must be there,
// since every volume copies it.  Returns whether it was read in full.
bool end_record(RunState& st, unsigned char* h, int count2) {
    CHECK(extent_fits(st.srcpos, zip::END_FIXED), "srcpos+22<=0x100000000", DAMAGED);
    st.endpos = static_cast<uint32_t>(st.srcpos);
    CHECK(st.count == count2, "count==count2", DAMAGED);
    for (int k = 0; k < st.count; ++k) {
        CHECK(st.file[static_cast<size_t>(k)]->size2 != 0, "file[k]->size2!=0", DAMAGED);
    }
    if (!zip::read_rest(st.fp, h, zip::END_FIXED)) return false;
    st.fsize2 = zip::end_comment_len(h);
    CHECK(extent_fits(st.srcpos, zip::volume_overhead(st.fsize2)),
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

void catalogue_zip(RunState& st) {
    unsigned char h[zip::MAX_FIXED];
    ZipWalk w;
    st.fsize2 = 0;
    st.endpos = 0;
    bool ended = false;
    while (!st.fp.eof && !st.fp.error) {
        if (!read_exact(st, h, zip::SIG_LEN)) break;
        uint32_t sig = platform::get32(h);
        if (sig == zip::SIG_LOCAL) {
            local_header(st, h, w);
        } else if (sig == zip::SIG_CENTRAL) {
            central_header(st, h, w);
        } else if (sig == zip::SIG_END) {
            ended = end_record(st, h, w.count2);
            break;
        } else {
            CHECK(false, "1==0", DAMAGED);
        }
    }
    // A source that ends before its end record (or inside it) gives no
    // end record to copy into the volumes.
    CHECK(ended, "!feof(fp)", DAMAGED);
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
        check_format(".ZIP", zip::copy_central_entry(st.fp, e.dirpos, e.size2, offset, out));
        offset += e.size - e.size2;
        st.outpos += e.size2;
        ++count2;
    }
    check_format(".ZIP", zip::write_end_record(st.fp, st.endpos, static_cast<uint16_t>(count2),
                                               st.outpos - startdir, startdir, st.fsize2, out));
    st.outpos += static_cast<uint32_t>(zip::volume_overhead(st.fsize2));
}

}  // namespace

const ArchiveKindSteps ZIP_KIND{".ZIP",          catalogue_zip, zip_overhead, nullptr,
                                end_zip_volume,  0,             "",           &ZIP_TABLE,
                                DAMAGED};

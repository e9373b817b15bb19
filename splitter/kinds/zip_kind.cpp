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

void local_header(RunState& st, zip::Reader& r, ZipWalk& w) {
    check_table_room(st, ZIP_TABLE);
    SubFileEntry* e = new_entry(st, ZIP_TABLE);
    zip::LocalHeader l;
    check_format(".ZIP", zip::read_local(r, l));
    CHECK(extent_fits(st.srcpos, l.size), "srcpos+size<=0x100000000", DAMAGED);

    std::string name;
    check_format(".ZIP", zip::read_local_name(r, l, name));
    // The whole name is kept (its text ends at a zero byte, if any), so
    // that the directory entry's name can be compared with it.
    set_entry_name(e, name.data(), name.size(), ZIP_TABLE, name.size() + 1);
    std::memcpy(e->name, name.data(), name.size());

    e->position = static_cast<uint32_t>(st.srcpos);  // fits: extent_fits held
    e->size = static_cast<uint32_t>(l.size);
    e->volume = 0;
    w.local[static_cast<size_t>(st.count)] = l.fields;
    st.srcpos += l.size;
    ++st.count;
}

// Attaches a directory entry to the member whose local header it names,
// once it says what that header says.
void central_header(RunState& st, zip::Reader& r, ZipWalk& w) {
    uint64_t dirpos = st.srcpos;
    zip::CentralEntry c;
    check_format(".ZIP", zip::read_central(r, c));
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
    check_format(".ZIP", zip::read_central_name(r, c, e->name, same));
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
    st.srcpos += c.size2;
    ++w.count2;
}

// The end record: the counts must agree, every member must have its own
// directory entry, and the record with its whole comment must be there,
// since every volume copies it.
void end_record(RunState& st, zip::Reader& r, int count2) {
    CHECK(extent_fits(st.srcpos, zip::END_FIXED), "srcpos+22<=0x100000000", DAMAGED);
    st.endpos = static_cast<uint32_t>(st.srcpos);
    CHECK(st.count == count2, "count==count2", DAMAGED);
    for (int k = 0; k < st.count; ++k) {
        CHECK(st.file[static_cast<size_t>(k)]->size2 != 0, "file[k]->size2!=0", DAMAGED);
    }
    check_format(".ZIP", zip::read_end(r, st.fsize2));
    CHECK(extent_fits(st.srcpos, zip::volume_overhead(st.fsize2)),
          "srcpos+22+fsize2<=0x100000000", DAMAGED);
    // The comment is read rather than passed over, so that a comment cut
    // short is found now and not while a volume is half written.
    check_format(".ZIP", zip::read_comment(r, st.fsize2));
}

// A source that ends before its end record (or inside any record) gives
// no end record to copy into the volumes.
void catalogue_zip(RunState& st) {
    zip::Reader r;
    r.s = &st.fp;
    ZipWalk w;
    st.fsize2 = 0;
    st.endpos = 0;
    for (;;) {
        uint32_t sig = 0;
        check_format(".ZIP", zip::read_signature(r, sig));
        if (sig == zip::SIG_LOCAL) {
            local_header(st, r, w);
        } else if (sig == zip::SIG_CENTRAL) {
            central_header(st, r, w);
        } else if (sig == zip::SIG_END) {
            end_record(st, r, w.count2);
            return;
        } else {
            CHECK(false, "1==0", DAMAGED);
        }
    }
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

// The ARJ catalogue: entry 0 for the main header, then one entry per
// member, each covering its local header, extended headers and data.
//
// Every header has one frame: header id 60 EA, basic header size B
// (0 = end of archive), B bytes of basic header, its CRC-32, then the
// extended headers: a size E; while E is not 0, E bytes, their CRC-32 and
// the next size.  A member's compressed data follows the last size.
#include <cstring>
#include <vector>

#include "splitter/catalogue/catalogue.h"
#include "splitter/catalogue/member_table.h"
#include "splitter/check.h"

namespace {

constexpr uint16_t ARJ_HEADER_ID = 0xEA60;
constexpr size_t ARJ_ID_LEN = 2;
constexpr size_t ARJ_SIZE_LEN = 2;      // basic and extended header sizes
constexpr size_t ARJ_CRC_LEN = 4;
constexpr size_t ARJ_MAX_BASIC = 0xFFFF;
constexpr uint64_t ARJ_END_HEADER = ARJ_ID_LEN + ARJ_SIZE_LEN;
constexpr size_t HEADER_NAME_BLOCK = 100;

// Basic header of a local header, offsets from its first byte (F).
constexpr size_t BH_PACKED = 12;        // compressed size D
constexpr size_t BH_NAME_POS = 24;      // entry name position P
constexpr size_t BH_FIXED = 26;         // the fields up to P; F is at least this

const char* const MAIN_CORRUPT = "ARJ main header file is corrupt\n";
const char* const LOCAL_CORRUPT = "ARJ local hdr file is corrupt\n";

// Reads n bytes; a read error stops the run, a read cut short by the end
// of the file is damage of the header being read.
void read_header_bytes(RunState& st, void* dst, size_t n, const char* expression,
                       const char* corrupt) {
    if (read_exact(st, dst, n)) return;
    CHECK(!st.fp.error, "!ferror(fp)", "read error\n");
    CHECK(false, expression, corrupt);
}

// Walks the extended headers that follow a basic header's CRC-32 and
// returns the bytes they take, size fields and CRCs included.  Each one
// read lies further on in the file, so the walk ends at the last size of 0
// or at the end of the file.
uint64_t skip_extended_headers(RunState& st, const char* corrupt) {
    uint64_t bytes = 0;
    for (;;) {
        unsigned char b[ARJ_SIZE_LEN] = {};
        read_header_bytes(st, b, sizeof b, "fread(&extsize,2,1,fp)==1", corrupt);
        bytes += ARJ_SIZE_LEN;
        uint16_t extsize = get16(b);
        if (extsize == 0) return bytes;
        bytes += uint64_t(extsize) + ARJ_CRC_LEN;
        platform::in_seek_cur(st.fp, int64_t(extsize) + int64_t(ARJ_CRC_LEN));
    }
}

// Entry 0: the main header, which opens every volume.  The table is empty,
// so its limit is not tested.
void catalogue_main_header(RunState& st, uint64_t length) {
    SubFileEntry* e = new_entry(st, ARJ_MAIN_TABLE);
    e->volume = 1;
    set_entry_name(st, e, "HEADER", 6, ARJ_MAIN_TABLE, HEADER_NAME_BLOCK);

    unsigned char b[4] = {};
    read_exact(st, b, ARJ_ID_LEN);  // a file too short for the id fails the test below
    unsigned hsize = get16(b);
    CHECK(hsize == ARJ_HEADER_ID, "hsize==0xEA60", MAIN_CORRUPT);

    // Basic header size, then the first header size and the archiver
    // version, which are not used.
    std::memset(b, 0, sizeof b);
    read_header_bytes(st, b, 4, "fread(&hsize,2,1,fp)==1", MAIN_CORRUPT);
    uint64_t bsize = get16(b);
    platform::in_seek_cur(st.fp, int64_t(bsize) + int64_t(ARJ_CRC_LEN) - 2);

    uint64_t size = ARJ_ID_LEN + ARJ_SIZE_LEN + bsize + ARJ_CRC_LEN +
                    skip_extended_headers(st, MAIN_CORRUPT);
    check_extent(st, size, length, MAIN_CORRUPT);
    e->size = static_cast<uint32_t>(size);  // fits: check_extent held
    st.srcpos += size;
    st.count = 1;
}

}  // namespace

void catalogue_arj(RunState& st) {
    const uint64_t length = source_length(st);
    catalogue_main_header(st, length);

    // The basic header and its CRC-32.
    std::vector<unsigned char> header(ARJ_MAX_BASIC + ARJ_CRC_LEN);
    for (;;) {
        if (st.fp.eof) return;
        check_table_room(st, ARJ_TABLE);
        SubFileEntry* e = new_entry(st, ARJ_TABLE);

        unsigned char b[ARJ_ID_LEN] = {};
        read_exact(st, b, ARJ_ID_LEN);  // a missing end header fails the test below
        unsigned hsize = get16(b);
        CHECK(hsize == ARJ_HEADER_ID, "hsize==0xEA60", LOCAL_CORRUPT);

        b[0] = b[1] = 0;
        read_header_bytes(st, b, ARJ_SIZE_LEN, "fread(&bsize,2,1,fp)==1", LOCAL_CORRUPT);
        size_t bsize = get16(b);
        if (bsize == 0) {  // the end-of-archive header; what follows is not read
            st.srcpos += ARJ_END_HEADER;
            return;
        }

        read_header_bytes(st, header.data(), bsize + ARJ_CRC_LEN,
                          "fread(header,1,bsize+4,fp)==bsize+4", LOCAL_CORRUPT);
        hsize = header[0];  // first header size F
        CHECK(hsize >= BH_FIXED, "hsize>=26", LOCAL_CORRUPT);

        // The fixed fields may run past a short basic header; the name
        // that follows them cannot.
        uint32_t packed = 0;
        size_t namepos = bsize;
        if (bsize >= BH_FIXED) {
            packed = get32(&header[BH_PACKED]);
            namepos = hsize + get16(&header[BH_NAME_POS]);
        }
        const unsigned char* end = header.data() + bsize;
        const unsigned char* name = header.data() + (namepos < bsize ? namepos : bsize);
        const void* name_end = std::memchr(name, 0, static_cast<size_t>(end - name));
        CHECK(name_end != nullptr, "memchr(name,0,header+bsize-name)!=NULL", LOCAL_CORRUPT);
        const unsigned char* comment = static_cast<const unsigned char*>(name_end) + 1;
        CHECK(std::memchr(comment, 0, static_cast<size_t>(end - comment)) != nullptr,
              "memchr(comment,0,header+bsize-comment)!=NULL", LOCAL_CORRUPT);
        size_t namelen = static_cast<size_t>(static_cast<const unsigned char*>(name_end) - name);
        st.temp.assign(reinterpret_cast<const char*>(name), namelen);

        uint64_t size = ARJ_ID_LEN + ARJ_SIZE_LEN + uint64_t(bsize) + ARJ_CRC_LEN +
                        skip_extended_headers(st, LOCAL_CORRUPT) + packed;
        check_extent(st, size, length, LOCAL_CORRUPT);
        e->size = static_cast<uint32_t>(size);  // fits: check_extent held
        e->volume = 0;
        set_entry_name(st, e, st.temp.data(), st.temp.size(), ARJ_TABLE);
        st.srcpos += size;
        ++st.count;
        platform::in_seek_cur(st.fp, int64_t(packed));
    }
}

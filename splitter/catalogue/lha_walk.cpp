#include "splitter/catalogue/lha_walk.h"

#include <vector>

#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "vekformat/vek_format.h"

namespace {

// LZH basic header (level 0 and 1; h is byte 0):
//   0 h   1 sum   2 method[5]   7 packed size[4]   11 original size[4]
//   15 time[4]   19 attribute   20 level   21 name length n   22 name[n]
//   22+n CRC-16[2]   level 1: 24+n OS id, 25+n first extended size[2]
// Level 2: 0 total header length[2], 2 method[5], 7 packed size[4], ...,
//   20 level, 21 CRC-16[2], 23 OS id, 24 first extended size[2], then
//   extended headers (type, data, next size); the name is type 0x01.
constexpr size_t LZH_OFF_PACKED = 7;
constexpr size_t LZH_OFF_LEVEL = 20;
constexpr size_t LZH_OFF_NAMELEN = 21;
constexpr size_t LZH_OFF_NAME = 22;
constexpr size_t LZH_L0_FIXED = 22;   // h >= 22 + n for level 0
constexpr size_t LZH_L1_FIXED = 25;   // h >= 25 + n for level 1
constexpr size_t LZH_L2_MIN = 26;     // a level-2 header holds at least this
constexpr size_t LZH_L2_FIRST_EXT = 24;
constexpr unsigned char LZH_EXT_FILENAME = 0x01;
constexpr unsigned MAX_LEVEL = 2;

// The name from a level-2 header's extended headers ("" when it has none).
std::string level2_name(const unsigned char* h, size_t total,
                        const char* problems) {
    std::string name;
    size_t pos = LZH_L2_FIRST_EXT + 2;
    size_t extsize = get16(h + LZH_L2_FIRST_EXT);
    while (extsize != 0) {
        CHECK(extsize >= 3 && pos + extsize <= total, "extsize>=3&&pos+extsize<=hsize", problems);
        if (h[pos] == LZH_EXT_FILENAME) {
            name.assign(reinterpret_cast<const char*>(h + pos + 1), extsize - 3);
        }
        pos += extsize;
        extsize = get16(h + pos - 2);
    }
    return name;
}

// Reads the rest of a header whose first two bytes are there: a read
// error stops the run, and so does the end of the file (a cut header).
void read_header(RunState& st, void* dst, size_t n, const char* problems) {
    if (read_exact(st, dst, n)) return;
    CHECK(!st.fp.error, "!ferror(fp)", "Read error\n");
    CHECK(false, "fread(header,1,n,fp)==n", problems);
}

}  // namespace

bool read_exact(RunState& st, void* dst, size_t n) {
    return platform::in_read(st.fp, dst, n) == n;
}

void lha_walk(RunState& st, const LhaKind& kind) {
    std::vector<unsigned char> h(65536 + 16);
    const uint64_t length = source_length(st);
    for (;;) {
        if (st.fp.eof) return;
        check_table_room(st, *kind.table);
        SubFileEntry* e = new_entry(st, *kind.table);

        int first = platform::in_getc(st.fp);
        CHECK(!st.fp.error, "!ferror(fp)", "Read error\n");
        if (first <= 0) return;  // end-of-archive byte, or end of file
        int second = platform::in_getc(st.fp);
        CHECK(!st.fp.error, "!ferror(fp)", "Read error\n");
        if (second < 0) return;  // the file ends right after a header's first byte
        h[0] = static_cast<unsigned char>(first);
        h[1] = static_cast<unsigned char>(second);
        unsigned hsize = h[0];

        read_header(st, &h[2], vek::METHOD_LEN, kind.problems);
        st.temp.assign(reinterpret_cast<const char*>(&h[2]), vek::METHOD_LEN);
        CHECK(vek::method_ok(&h[2]), "!strncmp(temp,\"-lh\",3)", kind.problems);
        read_header(st, &h[LZH_OFF_PACKED], 4, kind.problems);
        uint32_t packed = get32(&h[LZH_OFF_PACKED]);

        uint64_t size;      // the member's extent
        uint64_t skip;      // from the end of what was read to the next header
        std::string name;
        if (kind.layout == LhaLayout::VEK) {
            read_header(st, &h[vek::OFF_UNPACKSIZE], 5, kind.problems);
            size_t n = h[vek::OFF_NAMESIZE];
            CHECK(vek::BLOCK_FIXED + n <= hsize, "25+n<=hsize", kind.problems);
            read_header(st, &h[vek::OFF_NAME], n, kind.problems);
            name.assign(reinterpret_cast<const char*>(&h[vek::OFF_NAME]), n);
            size = vek::member_extent(h[vek::OFF_HDRLEN], packed);
            skip = (hsize + vek::PREFIX_LEN) - (vek::OFF_NAME + n) + uint64_t(packed);
        } else {
            read_header(st, &h[11], LZH_OFF_NAME - 11, kind.problems);
            unsigned level = h[LZH_OFF_LEVEL];
            CHECK(level <= MAX_LEVEL, "level<=2", kind.problems);
            if (level < 2) {
                size_t n = h[LZH_OFF_NAMELEN];
                if (level == 0) {
                    CHECK(LZH_L0_FIXED + n <= hsize, "22+n<=hsize", kind.problems);
                } else {
                    CHECK(LZH_L1_FIXED + n <= hsize, "25+n<=hsize", kind.problems);
                }
                read_header(st, &h[LZH_OFF_NAME], n, kind.problems);
                name.assign(reinterpret_cast<const char*>(&h[LZH_OFF_NAME]), n);
                size = uint64_t(hsize) + 2 + packed;
                skip = (hsize + 2) - (LZH_OFF_NAME + n) + uint64_t(packed);
            } else {
                hsize = get16(&h[0]);
                CHECK(hsize >= LZH_L2_MIN, "hsize>=26", kind.problems);
                read_header(st, &h[LZH_OFF_NAME], hsize - LZH_OFF_NAME, kind.problems);
                name = level2_name(h.data(), hsize, kind.problems);
                size = uint64_t(hsize) + packed;
                skip = packed;
            }
        }

        check_extent(st, size, length, kind.problems);
        e->size = static_cast<uint32_t>(size);  // fits: check_extent held
        e->volume = 0;
        set_entry_name(st, e, name.data(), name.size(), *kind.table);
        st.srcpos += size;
        ++st.count;
        platform::in_seek_cur(st.fp, static_cast<int64_t>(skip));
    }
}

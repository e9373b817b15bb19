// The VEK archive layout, shared by the splitter and the comment tool.
//
// An archive is zero or more members from offset 0, the end marker (one
// byte 0 where the next member would start), then the archive comment:
// every byte after the end marker.  A member is a header and its packed
// data; numbers are unsigned little-endian.
//
//   offset  width  field
//   0       1      hdrlen      length of the header block (offset 2 on),
//                              25 + n; 0 is the end marker
//   1       1      hdrsum      8-bit sum of the hdrlen block bytes
//   2       5      method_id   "-lh" and two more characters
//   7       4      packsize    bytes of packed data after the header
//   11      4      unpacksize
//   15      1      namesize    n
//   16      n      membername  not terminated
//   16+n    11     hdrtail     copied unchanged
//   27+n    packsize           packed data
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/fault.h"
#include "formats/member.h"
#include "platform/bytes.h"
#include "platform/stream.h"

namespace vek {

constexpr unsigned char END_MARKER = 0;
constexpr uint32_t VOLUME_END_BYTES = 1;   // a volume ends with the end marker

// Offsets from the member's first byte.
constexpr size_t OFF_HDRLEN = 0;
constexpr size_t OFF_HDRSUM = 1;
constexpr size_t OFF_METHOD = 2;
constexpr size_t OFF_PACKSIZE = 7;
constexpr size_t OFF_UNPACKSIZE = 11;
constexpr size_t OFF_NAMESIZE = 15;
constexpr size_t OFF_NAME = 16;

constexpr size_t METHOD_LEN = 5;
constexpr size_t HDRTAIL_LEN = 11;
constexpr size_t PREFIX_LEN = 2;            // hdrlen and hdrsum
constexpr size_t BLOCK_FIXED = 25;          // hdrlen = BLOCK_FIXED + namesize

// Offsets within the header block (the bytes after hdrlen and hdrsum).
constexpr size_t BLK_METHOD = OFF_METHOD - PREFIX_LEN;
constexpr size_t BLK_PACKSIZE = OFF_PACKSIZE - PREFIX_LEN;
constexpr size_t BLK_NAMESIZE = OFF_NAMESIZE - PREFIX_LEN;
constexpr size_t BLK_NAME = OFF_NAME - PREFIX_LEN;
inline size_t blk_hdrtail(size_t hdrlen) { return hdrlen - HDRTAIL_LEN; }

constexpr size_t COMMENT_BUF = 8192;        // comments are shorter than this

struct VekHeader {
    uint8_t hdrlen = 0;
    uint8_t hdrsum = 0;
    unsigned char block[256] = {};          // the hdrlen block bytes
    size_t got = 0;                         // bytes of the header read, hdrlen included
};

using platform::get16;
using platform::get32;
using platform::put16;
using platform::put32;

// Plain 8-bit sum with wrap-around.
uint8_t header_sum(const unsigned char* block, size_t len);

// hdrlen + 2 + packsize; never wraps (up to 2^32 + 256).
uint64_t member_extent(uint8_t hdrlen, uint32_t packsize);

// Whether the archive has a comment: the offset just after the end marker
// differs from the file's length.
bool has_comment_at(uint64_t after_end_marker, uint64_t file_length);

// Whether the first three characters of a method id are "-lh".
bool method_ok(const unsigned char* method_id);

// packsize of a header as read (block offset 5).
inline uint32_t block_packsize(const VekHeader& h) { return get32(h.block + BLK_PACKSIZE); }

// Where the splitter's walk finds a fault in a header.
enum Place {
    METHOD,         // not "-lh"
    HEADER_BYTES,   // the file ends (or fails) inside the header
    NAME_FITS,      // 25 + namesize > hdrlen
};

// Every fault read_member returns.
constexpr formats::Fault FAULTS[] = {
    {formats::Fault::BAD_METHOD, METHOD},
    {formats::Fault::READ_ERROR, HEADER_BYTES},
    {formats::Fault::TRUNCATED, HEADER_BYTES},
    {formats::Fault::OUT_OF_RANGE, NAME_FITS},
};

enum class HeaderRead {
    MEMBER,      // a member header was read; the stream stands at its packed data
    END,         // the end marker was read; the stream stands just after it
    CUT_SHORT,   // the end of the file came where a header byte was expected
    READ_ERROR,  // the stream failed
};

// Reads the header at the stream's position: hdrlen, then (unless it is
// the end marker) hdrsum and the hdrlen block bytes.  Block bytes past
// hdrlen are left 0, so a short block reads as packsize 0 there.  The sum
// is not checked here.
HeaderRead read_header(platform::InStream& s, VekHeader& h);

// The splitter's member-by-member reader over a stream at an archive's
// first byte.  The sum is not checked.
struct Reader {
    platform::InStream* s = nullptr;
    VekHeader h;                      // the header being read
};

// The next member, passed over up to the next header; the end at the end
// marker, or where the file ends where a header begins or one byte into
// it.  The method comes first after hdrlen and hdrsum, and is checked
// before what follows it: in a header cut short, on the bytes that are
// there (the rest reads as 0).  A read error inside the method itself is
// reported as such.
formats::Fault read_member(Reader& r, formats::Member& m);

// Closes an archive's members: the end marker.
bool write_end(platform::OutStream& out);


}  // namespace vek

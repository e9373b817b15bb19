// The LZH archive layout: member headers of levels 0 to 3, the closing
// zero byte, and the reader that finds a member's extent and name.
//
// An archive is members back to back from offset 0, then one byte 0 where
// the next header would begin.  Numbers are unsigned little-endian;
// offsets are from the member's first byte.
//
// Levels 0 and 1 (h + 2 bytes of basic header):
//   0 h   1 sum   2 method[5]   7 packed size[4]   11 original size[4]
//   15 time[4]   19 attribute   20 level   21 name length n   22 name[n]
//   22+n CRC-16[2]   level 1: 24+n OS id, 25+n first extended size[2]
//   extent = h + 2 + packed (at level 1 the packed size counts the
//   extended headers too)
// Level 2:
//   0 total header length[2]   2 method[5]   7 packed size[4]
//   11 original size[4]   15 time[4]   19 reserved   20 level
//   21 CRC-16[2]   23 OS id   24 first extended size[2]
//   extended headers: type, data, size of the next[2]; the name is
//   type 0x01; extent = total + packed
// Level 3 (32-bit header fields):
//   0 word size[2] = 4   2 .. 23 as level 2   24 total header length[4]
//   28 first extended size[4]; extended headers with 4-byte next sizes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/fault.h"
#include "formats/member.h"
#include "platform/bytes.h"
#include "platform/stream.h"

namespace lzh {

constexpr unsigned char END_MARKER = 0;
constexpr uint32_t VOLUME_END_BYTES = 1;      // the closing zero byte

constexpr size_t OFF_METHOD = 2;
constexpr size_t METHOD_LEN = 5;
constexpr size_t OFF_PACKED = 7;
constexpr size_t OFF_LEVEL = 20;
constexpr size_t OFF_NAMELEN = 21;            // levels 0 and 1
constexpr size_t OFF_NAME = 22;
constexpr size_t OFF_OS_ID = 23;              // levels 2 and 3
constexpr size_t L0_FIXED = 22;               // h >= 22 + n at level 0
constexpr size_t L1_FIXED = 25;               // h >= 25 + n at level 1
constexpr size_t L2_FIRST_EXT = 24;
constexpr size_t L2_MIN = 26;                 // a level-2 header holds at least this
constexpr size_t L3_OFF_TOTAL = 24;
constexpr size_t L3_FIRST_EXT = 28;
constexpr size_t L3_MIN = 32;
constexpr uint16_t L3_WORD_SIZE = 4;
constexpr uint32_t L3_MAX_HEADER = uint32_t(1) << 20;
constexpr unsigned char EXT_FILENAME = 0x01;

// LHa for OS-9/68k writes a level-2 total header length 2 bytes short;
// readers take the 2 bytes after it as part of the header.
constexpr unsigned char OS_ID_OS9_68K = 'K';
constexpr size_t OS9_SHORTFALL = 2;

// Where read_header finds a fault.
enum Place {
    HEADER_START,   // the header's first two bytes (a read error)
    HEADER_BYTES,   // any later header byte (the file ends, or a read error)
    METHOD,         // not "-lh"
    NAME_FITS_L0,   // level 0: 22 + n > h
    NAME_FITS_L1,   // level 1: 25 + n > h
    SIZE_MIN_L2,    // level 2: total < 26
    EXTENDED_L2,    // level 2: an extended header does not fit
    WORD_SIZE_L3,   // level 3: word size not 4
    SIZE_MIN_L3,    // level 3: total < 32
    SIZE_MAX_L3,    // level 3: total > 1 MiB
    EXTENDED_L3,    // level 3: an extended header does not fit
    LEVEL,          // a level above 3
};

// Every fault read_member returns.
constexpr formats::Fault FAULTS[] = {
    {formats::Fault::READ_ERROR, HEADER_START},   {formats::Fault::READ_ERROR, HEADER_BYTES},
    {formats::Fault::TRUNCATED, HEADER_BYTES},    {formats::Fault::BAD_METHOD, METHOD},
    {formats::Fault::OUT_OF_RANGE, NAME_FITS_L0}, {formats::Fault::OUT_OF_RANGE, NAME_FITS_L1},
    {formats::Fault::OUT_OF_RANGE, SIZE_MIN_L2},  {formats::Fault::OUT_OF_RANGE, EXTENDED_L2},
    {formats::Fault::OUT_OF_RANGE, WORD_SIZE_L3}, {formats::Fault::OUT_OF_RANGE, SIZE_MIN_L3},
    {formats::Fault::OUT_OF_RANGE, SIZE_MAX_L3},  {formats::Fault::OUT_OF_RANGE, EXTENDED_L3},
    {formats::Fault::UNSUPPORTED, LEVEL},
};

struct MemberHeader {
    unsigned level = 0;
    uint64_t extent = 0;  // the header, extended headers and data
    uint64_t skip = 0;    // from where the reader stopped to the next header
    std::string name;
};

// Reads the member header at the stream's position into h, using `buf`
// for the header bytes.  `ended` is set when the archive ends there: at
// its zero byte, or where the file ends within a header's first two
// bytes.  A fault says what was wrong and where (a Place).
formats::Fault read_header(platform::InStream& s, MemberHeader& h, bool& ended,
                            std::vector<unsigned char>& buf);

// The member-by-member reader over a stream at an archive's first byte.
struct Reader {
    platform::InStream* s = nullptr;
    std::vector<unsigned char> buf;  // the header being read
};

// The next member, passed over up to the next header; the end at the
// closing zero byte, or where the file ends within a header's first two
// bytes.
formats::Fault read_member(Reader& r, formats::Member& m);

// Closes a volume: the zero byte where the next header would begin.
bool write_end(platform::OutStream& out);

}  // namespace lzh

// The ARJ archive layout: the header frame shared by the main header and
// the local headers, the extended headers, and the end-of-archive header.
//
// Every header has one frame: header id 60 EA, basic header size B
// (0 = end of archive), B bytes of basic header, its CRC-32, then the
// extended headers: a size E; while E is not 0, E bytes, their CRC-32 and
// the next size.  A member's compressed data follows the last size.
// Numbers are unsigned little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/fault.h"
#include "formats/member.h"
#include "platform/bytes.h"
#include "platform/stream.h"

namespace arj {

constexpr uint16_t HEADER_ID = 0xEA60;
constexpr size_t ID_LEN = 2;
constexpr size_t SIZE_LEN = 2;          // basic and extended header sizes
constexpr size_t CRC_LEN = 4;
constexpr size_t MAX_BASIC = 0xFFFF;
constexpr uint32_t END_HEADER_LEN = ID_LEN + SIZE_LEN;   // 60 EA 00 00

// Basic header of a local header, offsets from its first byte (F).
constexpr size_t BH_PACKED = 12;        // compressed size D
constexpr size_t BH_NAME_POS = 24;      // entry name position P
constexpr size_t BH_FIXED = 26;         // the fields up to P; F is at least this

// Basic header of the main header, offsets from its first byte (F):
// F (1), archiver version (1), minimum version (1), host OS (1), flags
// (1), security version (1), file type 2 (1), reserved (1), created (4),
// modified (4), archive size (4), security envelope position (4), file
// name position (2), security envelope length (2), ...
// An ARJ-SECURED archive has the flag 0x40 and an envelope (its length);
// an ARJ-PROTECT one (flag 0x08) keeps its recovery data after the end
// header, at the offset the envelope position holds, with no envelope.
constexpr size_t MH_FLAGS = 4;
constexpr size_t MH_ENVELOPE_LEN = 26;
constexpr size_t MH_FIXED = 28;         // the fields up to the envelope length
constexpr uint8_t FLAG_SECURED = 0x40;

// Where the readers find a fault.
enum Place {
    MAIN_ID,          // the main header's id is not 60 EA
    MAIN_SIZE,        // the file ends (or fails) in the id or basic header size
    MAIN_EXTENDED,    // ... at an extended header size of the main header
    LOCAL_ID,         // a local header's id is not 60 EA
    LOCAL_SIZE,       // ... at its basic header size
    LOCAL_BASIC,      // ... inside its basic header or CRC-32
    LOCAL_FIRST_SIZE, // F below 26
    LOCAL_NAME,       // no zero byte after the name within the basic header
    LOCAL_COMMENT,    // ... after the comment
    LOCAL_EXTENDED,   // the file ends (or fails) at an extended header size
};

// Every fault read_main_header and read_member return.
constexpr formats::Fault FAULTS[] = {
    {formats::Fault::BAD_ID, MAIN_ID},
    {formats::Fault::TRUNCATED, MAIN_SIZE},
    {formats::Fault::READ_ERROR, MAIN_SIZE},
    {formats::Fault::TRUNCATED, MAIN_EXTENDED},
    {formats::Fault::READ_ERROR, MAIN_EXTENDED},
    {formats::Fault::BAD_ID, LOCAL_ID},
    {formats::Fault::TRUNCATED, LOCAL_SIZE},
    {formats::Fault::READ_ERROR, LOCAL_SIZE},
    {formats::Fault::TRUNCATED, LOCAL_BASIC},
    {formats::Fault::READ_ERROR, LOCAL_BASIC},
    {formats::Fault::OUT_OF_RANGE, LOCAL_FIRST_SIZE},
    {formats::Fault::OUT_OF_RANGE, LOCAL_NAME},
    {formats::Fault::OUT_OF_RANGE, LOCAL_COMMENT},
    {formats::Fault::TRUNCATED, LOCAL_EXTENDED},
    {formats::Fault::READ_ERROR, LOCAL_EXTENDED},
};

struct MainHeader {
    uint64_t size = 0;          // bytes of its whole frame, extended headers included
    // A field the first header size F (or the basic header) leaves out
    // reads as 0.
    uint8_t flags = 0;
    uint16_t envelope_len = 0;
};

// The main header at the stream's position.
formats::Fault read_main_header(platform::InStream& s, MainHeader& m);

// Whether the archive is ARJ-SECURED (the flag, or an envelope's
// length): its security envelope signs the whole archive as it stands, so
// no part of it can carry it.
bool secured(const MainHeader& m);

struct LocalHeader {
    bool end = false;       // the end-of-archive header (B = 0) was read
    uint64_t extent = 0;    // frame, extended headers and compressed data
    uint32_t packed = 0;    // compressed size; the stream stands before the data
    std::string name;       // the entry name as stored (path included)
};

// The local header at the stream's position (`buf` holds its basic
// header while it is read).  After the end-of-archive header nothing
// more is read.
formats::Fault read_local_header(platform::InStream& s, LocalHeader& h,
                                 std::vector<unsigned char>& buf);

// The member-by-member reader over a stream just after the main header.
struct Reader {
    platform::InStream* s = nullptr;
    std::vector<unsigned char> buf;  // the basic header being read
};

// The next member, passed over up to the next header; the end at the
// end-of-archive header (its 4 bytes the end's extent).  A member cut
// inside its data is found at the next header, which the file then cannot
// hold.
formats::Fault read_member(Reader& r, formats::Member& m);

// Closes a volume: the end-of-archive header.
bool write_end(platform::OutStream& out);

}  // namespace arj

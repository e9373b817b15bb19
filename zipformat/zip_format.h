// The ZIP archive layout (single disk, no data descriptors, no ZIP64): the
// local headers, the central directory and its end record, as the walk
// from the front reads them, and the directory and end record that close
// a volume.  Numbers are unsigned little-endian.
//
// Local file header (offsets from the record start):
//   0 signature PK 03 04   4 version[2]  6 flags[2]  8 method[2]
//   10 time[2]  12 date[2]  14 CRC-32[4]  18 compressed size d[4]
//   22 uncompressed size[4]  26 name length n[2]  28 extra length m[2]
//   30 name[n]  30+n extra[m]  30+n+m data[d]
// Central directory file header:
//   0 signature PK 01 02   4 made by[2]  6 version[2]  8 flags[2]
//   10 method[2]  12 time[2]  14 date[2]  16 CRC-32[4]
//   20 compressed size[4]  24 uncompressed size[4]  28 n[2]  30 m[2]
//   32 comment length k[2]  34 disk start[2]  36 internal attributes[2]
//   38 external attributes[4]  42 offset of local header[4]
//   46 name, extra, comment
// End of central directory record:
//   0 signature PK 05 06   4 this disk[2]  6 directory disk[2]
//   8 entries here[2]  10 entries[2]  12 directory size[4]
//   16 directory offset[4]  20 comment length[2]  22 comment
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/fault.h"
#include "formats/member.h"
#include "platform/bytes.h"
#include "platform/stream.h"

namespace zip {

constexpr uint32_t SIG_LOCAL = 0x04034B50;
constexpr uint32_t SIG_CENTRAL = 0x02014B50;
constexpr uint32_t SIG_END = 0x06054B50;
constexpr size_t SIG_LEN = 4;

constexpr size_t LOCAL_FIXED = 30;
constexpr size_t CENTRAL_FIXED = 46;
constexpr size_t END_FIXED = 22;
constexpr size_t MAX_FIXED = CENTRAL_FIXED;

// The fields a volume's directory and end record set.
constexpr size_t CENTRAL_OFF_OFFSET = 42;  // the local-header offset
constexpr size_t END_HEAD = 8;             // signature and the two disk numbers
constexpr size_t END_OFF_HERE = 8;
constexpr size_t END_OFF_ENTRIES = 10;
constexpr size_t END_OFF_DIRSIZE = 12;
constexpr size_t END_OFF_DIROFFSET = 16;
constexpr size_t END_OFF_COMMENTLEN = 20;

// Where the reader and the volume writers find a fault.
enum Place {
    RECORD,                // the file ends (or fails) inside a record of the walk
    SIGNATURE,             // a record begins with no signature of the three
    MEMBER_COUNT,          // a local header beyond the reader's max_members
    DATA_DESCRIPTOR,       // a local header with flag bit 3
    ZIP64,                 // a size of all ones
    MEMBER_EXTENT,         // a local part that would end past 4 GiB
    ENTRY_EXTENT,          // ... a directory entry likewise
    LOCAL_OFFSET,          // a directory entry's local-header offset names no member
    MEMBER_SIZE,           // a member and its entry together past 32 bits
    END_EXTENT,            // the end record would end past 4 GiB
    ENTRY_COUNT,           // not one directory entry for each local header
    MEMBER_ENTRY,          // a member left without a directory entry
    COMMENT_EXTENT,        // the archive comment would end past 4 GiB
    SOURCE_SEEK,           // the source failed at a seek
    OUTPUT,                // the output had failed before
    ENTRY_HEAD,            // a directory entry's first 42 bytes
    ENTRY_OFFSET,          // ... its local-header offset
    ENTRY_REST,            // ... its name, extra and comment
    END_RECORD_HEAD,       // the end record's signature and disk numbers
    END_COUNT,             // ... its entry counts
    END_DIRECTORY_SIZE,
    END_DIRECTORY_OFFSET,
    END_COMMENT_LENGTH,
    END_COMMENT,           // ... the archive comment
};

// Every fault read_member, copy_central_entry and write_end_record return.
constexpr formats::Fault FAULTS[] = {
    // The walk.
    {formats::Fault::TRUNCATED, RECORD},
    {formats::Fault::READ_ERROR, RECORD},
    {formats::Fault::BAD_ID, SIGNATURE},
    {formats::Fault::OUT_OF_RANGE, MEMBER_COUNT},
    {formats::Fault::UNSUPPORTED, DATA_DESCRIPTOR},
    {formats::Fault::UNSUPPORTED, ZIP64},
    {formats::Fault::OUT_OF_RANGE, MEMBER_EXTENT},
    {formats::Fault::OUT_OF_RANGE, ENTRY_EXTENT},
    {formats::Fault::OUT_OF_RANGE, LOCAL_OFFSET},
    {formats::Fault::OUT_OF_RANGE, MEMBER_SIZE},
    {formats::Fault::OUT_OF_RANGE, END_EXTENT},
    {formats::Fault::MISMATCH, ENTRY_COUNT},
    {formats::Fault::MISMATCH, MEMBER_ENTRY},
    {formats::Fault::OUT_OF_RANGE, COMMENT_EXTENT},
    // The volume's directory and end record.
    {formats::Fault::READ_ERROR, SOURCE_SEEK},
    {formats::Fault::SHORT_WRITE, OUTPUT},
    {formats::Fault::TRUNCATED, ENTRY_HEAD},
    {formats::Fault::READ_ERROR, ENTRY_HEAD},
    {formats::Fault::SHORT_WRITE, ENTRY_HEAD},
    {formats::Fault::SHORT_WRITE, ENTRY_OFFSET},
    {formats::Fault::TRUNCATED, ENTRY_REST},
    {formats::Fault::READ_ERROR, ENTRY_REST},
    {formats::Fault::SHORT_WRITE, ENTRY_REST},
    {formats::Fault::TRUNCATED, END_RECORD_HEAD},
    {formats::Fault::READ_ERROR, END_RECORD_HEAD},
    {formats::Fault::SHORT_WRITE, END_RECORD_HEAD},
    {formats::Fault::SHORT_WRITE, END_COUNT},
    {formats::Fault::SHORT_WRITE, END_DIRECTORY_SIZE},
    {formats::Fault::SHORT_WRITE, END_DIRECTORY_OFFSET},
    {formats::Fault::SHORT_WRITE, END_COMMENT_LENGTH},
    {formats::Fault::TRUNCATED, END_COMMENT},
    {formats::Fault::READ_ERROR, END_COMMENT},
    {formats::Fault::SHORT_WRITE, END_COMMENT},
};

// What the reader keeps of each member read so far: where its local
// header is, and, once one is matched, where its directory entry is.
struct MemberRecord {
    uint32_t position = 0;  // of its local header
    uint32_t size = 0;      // the local part: header, name, extra and data
    uint32_t size2 = 0;     // its directory entry (0: none matched yet)
    uint32_t dirpos = 0;    // ... and its offset
};

// The member-by-member reader over a stream at the archive's first byte.
// Records must lie back to back from offset 0: the reader counts their
// bytes, never asks the stream.  Each directory entry met on the way is
// attached to the member whose local-header offset it names (the search
// starting where the last one matched), by that offset alone; at the end
// record every member must have its own entry.
struct Reader {
    platform::InStream* s = nullptr;
    size_t max_members = 0;               // a local header past these many is a fault
    uint64_t pos = 0;                     // offset of the next record
    std::vector<MemberRecord> members;    // in the order of their local headers
    size_t search = 0;                    // where the last directory entry matched
    size_t count2 = 0;                    // directory entries met
    uint32_t endpos = 0;                  // at the end: the end record's offset
    uint32_t comment_len = 0;             // ... and its comment's length
    unsigned char h[MAX_FIXED] = {};      // the fixed part of the record being read
    unsigned char piece[2048] = {};       // the archive comment as it is read
};

// The next member: its local part's extent and its whole name, the stream
// passed over its data; directory entries before it are read and matched
// on the way.  The end at the end record, read with its whole comment (the
// extent: the record and the comment), so that a comment cut short is
// found now and not while a volume is half written.  A file that ends (or
// fails) inside a record is a fault at RECORD; data descriptors and ZIP64
// sizes are refused.
formats::Fault read_member(Reader& r, formats::Member& m);

// Bytes every volume holds besides its members' local parts and
// directory entries: the end record with the archive comment.
inline uint64_t volume_overhead(uint32_t comment_len) {
    return uint64_t(END_FIXED) + comment_len;
}

// Copies the directory entry of `size2` bytes at `dirpos` in `src` to
// `out`, with `offset` as its local-header offset.
formats::Fault copy_central_entry(platform::InStream& src, uint64_t dirpos, uint32_t size2,
                                  uint32_t offset, platform::OutStream& out);

// Writes the end record of a volume: the source's record at `endpos` with
// the volume's entry count, directory size and offset, and the source's
// comment of `comment_len` bytes.
formats::Fault write_end_record(platform::InStream& src, uint64_t endpos, uint16_t count,
                                uint32_t dirsize, uint32_t startdir, uint32_t comment_len,
                                platform::OutStream& out);

}  // namespace zip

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

#include "formats/fault.h"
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

// Where the decoders and the volume writers find a fault.
enum Place {
    RECORD,                // the file ends (or fails) inside a record of the walk
    DATA_DESCRIPTOR,       // a local header with flag bit 3
    ZIP64,                 // a size of all ones
    PACKED_SIZE,           // a directory entry differs from its local header in ...
    SIZE,
    CRC,
    METHOD,
    NAME_LENGTH,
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

// The fields a directory entry repeats from its member's local header;
// readers take the member from one or the other, so they must agree.
struct MemberFields {
    uint32_t crc = 0;
    uint32_t packed = 0;   // compressed size
    uint32_t usize = 0;    // uncompressed size
    uint16_t method = 0;
    uint16_t name_len = 0;
};

// What a local header says about its member.
struct LocalHeader {
    uint64_t size = 0;     // header, name, extra and data
    size_t extra_len = 0;
    MemberFields fields;
};

// What a directory entry says.
struct CentralEntry {
    uint64_t size2 = 0;    // the entry with its name, extra and comment
    uint32_t offset = 0;   // of the member's local header
    size_t rest = 0;       // bytes after the name
    MemberFields fields;
};

// The walk from the front over a stream at the archive's first byte: the
// caller reads each record's signature, then the record in the steps
// below, with its own checks between them.  A file that ends (or fails)
// inside a record is a fault at RECORD.
struct Reader {
    platform::InStream* s = nullptr;
    unsigned char h[MAX_FIXED] = {};      // the fixed part of the record being read
    unsigned char piece[2048] = {};       // names compared and comments read
};

formats::Fault read_signature(Reader& r, uint32_t& sig);
// The rest of a local header's fixed part, decoded (decode_local).
formats::Fault read_local(Reader& r, LocalHeader& l);
// The member's name (l.fields.name_len bytes); then its extra and data
// are passed over.
formats::Fault read_local_name(Reader& r, const LocalHeader& l, std::string& name);
// The rest of a directory entry's fixed part, decoded (decode_central).
formats::Fault read_central(Reader& r, CentralEntry& c);
// Whether the entry's name is the n bytes at `name`; then the entry's
// extra and comment are passed over.
formats::Fault read_central_name(Reader& r, const CentralEntry& c, const char* name, bool& same);
// The rest of the end record's fixed part: its comment's length.
formats::Fault read_end(Reader& r, uint32_t& comment_len);
// Reads the comment through, so that one cut short is found now.
formats::Fault read_comment(Reader& r, uint32_t comment_len);

// The fixed part of a local header in h: refuses data descriptors and
// ZIP64 sizes.
formats::Fault decode_local(const unsigned char* h, LocalHeader& l);
// The fixed part of a directory entry in h: refuses ZIP64 sizes.
formats::Fault decode_central(const unsigned char* h, CentralEntry& c);
// A directory entry against the local header it names (the names
// themselves are compared by the caller, which has them).
formats::Fault same_member(const MemberFields& local, const MemberFields& central);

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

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

// The main header at the stream's position: `size` becomes the bytes of
// its whole frame, extended headers included.  SHORT_READ faults come
// from a file that ends inside it (or a read error).
platform::Fault read_main_header(platform::InStream& s, uint64_t& size);

struct LocalHeader {
    bool end = false;       // the end-of-archive header (B = 0) was read
    uint64_t extent = 0;    // frame, extended headers and compressed data
    uint32_t packed = 0;    // compressed size; the stream stands before the data
    std::string name;       // the entry name as stored (path included)
};

// The local header at the stream's position (`buf` holds its basic
// header while it is read).  After the end-of-archive header nothing
// more is read.
platform::Fault read_local_header(platform::InStream& s, LocalHeader& h,
                                  std::vector<unsigned char>& buf);

// Closes a volume: the end-of-archive header.
bool write_end(platform::OutStream& out);

}  // namespace arj

#include "zipformat/zip_format.h"

#include <cstring>

namespace zip {

namespace {

using formats::Fault;
using platform::get16;
using platform::get32;

constexpr size_t LOCAL_OFF_FLAGS = 6;
constexpr size_t LOCAL_OFF_METHOD = 8;
constexpr size_t LOCAL_OFF_CRC = 14;
constexpr size_t LOCAL_OFF_CSIZE = 18;
constexpr size_t LOCAL_OFF_USIZE = 22;
constexpr size_t LOCAL_OFF_NAMELEN = 26;
constexpr size_t LOCAL_OFF_EXTRALEN = 28;

constexpr size_t CENTRAL_OFF_METHOD = 10;
constexpr size_t CENTRAL_OFF_CRC = 16;
constexpr size_t CENTRAL_OFF_CSIZE = 20;
constexpr size_t CENTRAL_OFF_USIZE = 24;
constexpr size_t CENTRAL_OFF_NAMELEN = 28;
constexpr size_t CENTRAL_OFF_EXTRALEN = 30;
constexpr size_t CENTRAL_OFF_COMMENTLEN = 32;
constexpr size_t CENTRAL_OFF_OFFSET = 42;

constexpr size_t END_OFF_COMMENTLEN = 20;
constexpr size_t END_HEAD = 8;           // signature and the two disk numbers
constexpr int64_t END_TO_COMMENT = 14;   // from the disk numbers to the comment

// Flag bit 3: sizes and CRC follow the data in a data descriptor, so the
// next record cannot be found from the header.
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;
// A 32-bit size of all ones stands for a ZIP64 size kept elsewhere.
constexpr uint32_t ZIP64_MARK = 0xFFFFFFFF;

// The copies go in pieces of this many bytes.
constexpr size_t COPY_PIECE = 2048;

// A read that came back short: the file ended, or the stream failed.
Fault cut(const platform::InStream& s, Place place) {
    return formats::fault(s.error ? Fault::READ_ERROR : Fault::TRUNCATED, place);
}

Fault write_bytes(platform::OutStream& out, const void* p, size_t n, Place place) {
    if (platform::out_write(out, p, n) != n) return formats::fault(Fault::SHORT_WRITE, place);
    if (out.error) return formats::fault(Fault::SHORT_WRITE, OUTPUT);
    return {};
}

Fault put_le(platform::OutStream& out, uint32_t value, size_t width, Place place) {
    unsigned char bytes[4];
    platform::put32(bytes, value);
    return write_bytes(out, bytes, width, place);
}

// Copies len bytes from the source's current offset to out.  Nothing to
// copy is a successful copy.
Fault copy_pieces(platform::InStream& src, platform::OutStream& out, uint32_t len, Place place) {
    unsigned char buf[COPY_PIECE];
    while (len > 0) {
        size_t piece = len < COPY_PIECE ? len : COPY_PIECE;
        if (platform::in_read(src, buf, piece) != piece) return cut(src, place);
        if (Fault f = write_bytes(out, buf, piece, place)) return f;
        len -= static_cast<uint32_t>(piece);
    }
    return {};
}

// Reads n bytes at `from` in src and writes them to out.
Fault copy_head(platform::InStream& src, uint64_t from, size_t n, platform::OutStream& out,
                Place place) {
    unsigned char buf[CENTRAL_FIXED];
    platform::in_seek_set(src, from);
    if (src.error) return formats::fault(Fault::READ_ERROR, SOURCE_SEEK);
    if (platform::in_read(src, buf, n) != n) return cut(src, place);
    return write_bytes(out, buf, n, place);
}

// The fields both kinds of header hold, at their offsets in h.
MemberFields decode_fields(const unsigned char* h, size_t method, size_t crc, size_t csize,
                           size_t usize, size_t name_len) {
    MemberFields f;
    f.method = get16(h + method);
    f.crc = get32(h + crc);
    f.packed = get32(h + csize);
    f.usize = get32(h + usize);
    f.name_len = get16(h + name_len);
    return f;
}

bool zip64_sizes(const MemberFields& f) {
    return f.packed == ZIP64_MARK || f.usize == ZIP64_MARK;
}

}  // namespace

namespace {

// Reads n bytes into dst, or the fault of a walk cut short.
Fault walk_read(Reader& r, void* dst, size_t n) {
    if (platform::in_read(*r.s, dst, n) == n) return {};
    return cut(*r.s, RECORD);
}

// The rest of the fixed part of a record whose signature is in h[0..3].
Fault read_rest(Reader& r, size_t fixed) { return walk_read(r, r.h + SIG_LEN, fixed - SIG_LEN); }

}  // namespace

formats::Fault read_signature(Reader& r, uint32_t& sig) {
    if (Fault f = walk_read(r, r.h, SIG_LEN)) return f;
    sig = get32(r.h);
    return {};
}

formats::Fault read_local(Reader& r, LocalHeader& l) {
    if (Fault f = read_rest(r, LOCAL_FIXED)) return f;
    return decode_local(r.h, l);
}

formats::Fault read_local_name(Reader& r, const LocalHeader& l, std::string& name) {
    name.assign(l.fields.name_len, '\0');
    if (Fault f = walk_read(r, name.data(), name.size())) return f;
    platform::in_seek_cur(*r.s, uint64_t(l.extra_len) + l.fields.packed);
    return {};
}

formats::Fault read_central(Reader& r, CentralEntry& c) {
    if (Fault f = read_rest(r, CENTRAL_FIXED)) return f;
    return decode_central(r.h, c);
}

formats::Fault read_central_name(Reader& r, const CentralEntry& c, const char* name, bool& same) {
    same = true;
    size_t n = c.fields.name_len;
    for (size_t done = 0; done < n;) {
        size_t piece = n - done < sizeof r.piece ? n - done : sizeof r.piece;
        if (Fault f = walk_read(r, r.piece, piece)) return f;
        if (std::memcmp(r.piece, name + done, piece) != 0) same = false;
        done += piece;
    }
    platform::in_seek_cur(*r.s, c.rest);
    return {};
}

formats::Fault read_end(Reader& r, uint32_t& comment_len) {
    if (Fault f = read_rest(r, END_FIXED)) return f;
    comment_len = get16(r.h + END_OFF_COMMENTLEN);
    return {};
}

formats::Fault read_comment(Reader& r, uint32_t comment_len) {
    for (uint32_t left = comment_len; left > 0;) {
        size_t piece = left < sizeof r.piece ? left : sizeof r.piece;
        if (Fault f = walk_read(r, r.piece, piece)) return f;
        left -= static_cast<uint32_t>(piece);
    }
    return {};
}

formats::Fault decode_local(const unsigned char* h, LocalHeader& l) {
    l.fields = decode_fields(h, LOCAL_OFF_METHOD, LOCAL_OFF_CRC, LOCAL_OFF_CSIZE,
                             LOCAL_OFF_USIZE, LOCAL_OFF_NAMELEN);
    l.extra_len = get16(h + LOCAL_OFF_EXTRALEN);
    if ((get16(h + LOCAL_OFF_FLAGS) & FLAG_DATA_DESCRIPTOR) != 0) {
        return formats::fault(Fault::UNSUPPORTED, DATA_DESCRIPTOR);
    }
    if (zip64_sizes(l.fields)) return formats::fault(Fault::UNSUPPORTED, ZIP64);
    l.size = uint64_t(LOCAL_FIXED) + l.fields.name_len + l.extra_len + l.fields.packed;
    return {};
}

formats::Fault decode_central(const unsigned char* h, CentralEntry& c) {
    c.fields = decode_fields(h, CENTRAL_OFF_METHOD, CENTRAL_OFF_CRC, CENTRAL_OFF_CSIZE,
                             CENTRAL_OFF_USIZE, CENTRAL_OFF_NAMELEN);
    size_t m = get16(h + CENTRAL_OFF_EXTRALEN);
    size_t k = get16(h + CENTRAL_OFF_COMMENTLEN);
    c.offset = get32(h + CENTRAL_OFF_OFFSET);
    if (zip64_sizes(c.fields)) return formats::fault(Fault::UNSUPPORTED, ZIP64);
    c.rest = m + k;
    c.size2 = CENTRAL_FIXED + c.fields.name_len + c.rest;
    return {};
}

formats::Fault same_member(const MemberFields& local, const MemberFields& central) {
    if (central.packed != local.packed) return formats::fault(Fault::MISMATCH, PACKED_SIZE);
    if (central.usize != local.usize) return formats::fault(Fault::MISMATCH, SIZE);
    if (central.crc != local.crc) return formats::fault(Fault::MISMATCH, CRC);
    if (central.method != local.method) return formats::fault(Fault::MISMATCH, METHOD);
    if (central.name_len != local.name_len) return formats::fault(Fault::MISMATCH, NAME_LENGTH);
    return {};
}

formats::Fault copy_central_entry(platform::InStream& src, uint64_t dirpos, uint32_t size2,
                         uint32_t offset, platform::OutStream& out) {
    if (Fault f = copy_head(src, dirpos, CENTRAL_OFF_OFFSET, out, ENTRY_HEAD)) return f;
    if (Fault f = put_le(out, offset, 4, ENTRY_OFFSET)) return f;
    platform::in_seek_cur(src, 4);
    return copy_pieces(src, out, size2 - static_cast<uint32_t>(CENTRAL_FIXED), ENTRY_REST);
}

formats::Fault write_end_record(platform::InStream& src, uint64_t endpos, uint16_t count,
                       uint32_t dirsize, uint32_t startdir, uint32_t comment_len,
                       platform::OutStream& out) {
    if (Fault f = copy_head(src, endpos, END_HEAD, out, END_RECORD_HEAD)) return f;
    if (Fault f = put_le(out, count, 2, END_COUNT)) return f;
    if (Fault f = put_le(out, count, 2, END_COUNT)) return f;
    if (Fault f = put_le(out, dirsize, 4, END_DIRECTORY_SIZE)) return f;
    if (Fault f = put_le(out, startdir, 4, END_DIRECTORY_OFFSET)) return f;
    if (Fault f = put_le(out, comment_len, 2, END_COMMENT_LENGTH)) return f;
    platform::in_seek_cur(src, END_TO_COMMENT);
    return copy_pieces(src, out, comment_len, END_COMMENT);
}

}  // namespace zip

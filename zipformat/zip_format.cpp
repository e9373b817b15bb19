#include "zipformat/zip_format.h"

namespace zip {

namespace {

using formats::Fault;
using formats::cut;
using formats::extent_fits;
using platform::get16;
using platform::get32;

constexpr size_t LOCAL_OFF_FLAGS = 6;
constexpr size_t LOCAL_OFF_CSIZE = 18;
constexpr size_t LOCAL_OFF_USIZE = 22;
constexpr size_t LOCAL_OFF_NAMELEN = 26;
constexpr size_t LOCAL_OFF_EXTRALEN = 28;

constexpr size_t CENTRAL_OFF_CSIZE = 20;
constexpr size_t CENTRAL_OFF_USIZE = 24;
constexpr size_t CENTRAL_OFF_NAMELEN = 28;
constexpr size_t CENTRAL_OFF_EXTRALEN = 30;
constexpr size_t CENTRAL_OFF_COMMENTLEN = 32;

constexpr int64_t END_TO_COMMENT = 14;   // from the disk numbers to the comment

// Flag bit 3: sizes and CRC follow the data in a data descriptor, so the
// next record cannot be found from the header.
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;
// A 32-bit size of all ones stands for a ZIP64 size kept elsewhere.
constexpr uint32_t ZIP64_MARK = 0xFFFFFFFF;

// The copies go in pieces of this many bytes.
constexpr size_t COPY_PIECE = 2048;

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

// A 32-bit size of all ones in either header stands for a ZIP64 size.
bool zip64_sizes(const unsigned char* h, size_t csize, size_t usize) {
    return get32(h + csize) == ZIP64_MARK || get32(h + usize) == ZIP64_MARK;
}

// What a local header says about its member.
struct LocalHeader {
    uint64_t size = 0;     // header, name, extra and data
    size_t name_len = 0;
    size_t skip = 0;       // extra and data: the bytes after the name
};

// What a directory entry says.
struct CentralEntry {
    uint64_t size2 = 0;    // the entry with its name, extra and comment
    uint32_t offset = 0;   // of the member's local header
    size_t rest = 0;       // bytes after the fixed part
};

// The fixed part of a local header in h: refuses data descriptors and
// ZIP64 sizes.
Fault decode_local(const unsigned char* h, LocalHeader& l) {
    if ((get16(h + LOCAL_OFF_FLAGS) & FLAG_DATA_DESCRIPTOR) != 0) {
        return formats::fault(Fault::UNSUPPORTED, DATA_DESCRIPTOR);
    }
    if (zip64_sizes(h, LOCAL_OFF_CSIZE, LOCAL_OFF_USIZE)) {
        return formats::fault(Fault::UNSUPPORTED, ZIP64);
    }
    l.name_len = get16(h + LOCAL_OFF_NAMELEN);
    uint32_t packed = get32(h + LOCAL_OFF_CSIZE);
    l.skip = size_t(get16(h + LOCAL_OFF_EXTRALEN)) + packed;
    l.size = uint64_t(LOCAL_FIXED) + l.name_len + l.skip;
    return {};
}

// The fixed part of a directory entry in h: refuses ZIP64 sizes.  What
// else it repeats of its local header is copied to each volume as it
// stands, so a volume agrees with itself exactly as far as its source does.
Fault decode_central(const unsigned char* h, CentralEntry& c) {
    if (zip64_sizes(h, CENTRAL_OFF_CSIZE, CENTRAL_OFF_USIZE)) {
        return formats::fault(Fault::UNSUPPORTED, ZIP64);
    }
    c.offset = get32(h + CENTRAL_OFF_OFFSET);
    c.rest = size_t(get16(h + CENTRAL_OFF_NAMELEN)) + get16(h + CENTRAL_OFF_EXTRALEN) +
             get16(h + CENTRAL_OFF_COMMENTLEN);
    c.size2 = CENTRAL_FIXED + c.rest;
    return {};
}

// Reads n bytes into dst, or the fault of a walk cut short.
Fault walk_read(Reader& r, void* dst, size_t n) {
    if (platform::in_read(*r.s, dst, n) == n) return {};
    return cut(*r.s, RECORD);
}

// The rest of the fixed part of a record whose signature is in h[0..3].
Fault read_rest(Reader& r, size_t fixed) { return walk_read(r, r.h + SIG_LEN, fixed - SIG_LEN); }

// A local header after its signature: the member, its data passed over.
Fault read_local_member(Reader& r, formats::Member& m) {
    if (r.members.size() >= r.max_members) return formats::fault(Fault::OUT_OF_RANGE, MEMBER_COUNT);
    LocalHeader l;
    if (Fault f = read_rest(r, LOCAL_FIXED)) return f;
    if (Fault f = decode_local(r.h, l)) return f;
    if (!extent_fits(r.pos, l.size)) return formats::fault(Fault::OUT_OF_RANGE, MEMBER_EXTENT);
    m.name.assign(l.name_len, '\0');
    if (Fault f = walk_read(r, m.name.data(), m.name.size())) return f;
    platform::in_seek_cur(*r.s, l.skip);
    MemberRecord rec;
    rec.position = static_cast<uint32_t>(r.pos);  // both fit: extent_fits held
    rec.size = static_cast<uint32_t>(l.size);
    m.extent = l.size;
    r.members.push_back(rec);
    r.pos += l.size;
    return {};
}

// A directory entry after its signature, attached to the member whose
// local header it names, by that offset alone.  Every member is compared
// once at most; an entry that names none is damage.  A second entry for a member is left out
// here: the count test at the end record, or the test that every member
// has its entry, refuses it.
Fault read_directory_entry(Reader& r) {
    uint64_t dirpos = r.pos;
    CentralEntry c;
    if (Fault f = read_rest(r, CENTRAL_FIXED)) return f;
    if (Fault f = decode_central(r.h, c)) return f;
    if (!extent_fits(dirpos, c.size2)) return formats::fault(Fault::OUT_OF_RANGE, ENTRY_EXTENT);

    size_t count = r.members.size();
    size_t tries = 0;
    while (tries < count && r.members[r.search].position != c.offset) {
        r.search = (r.search + 1) % count;
        ++tries;
    }
    if (tries >= count) return formats::fault(Fault::OUT_OF_RANGE, LOCAL_OFFSET);

    MemberRecord& rec = r.members[r.search];
    platform::in_seek_cur(*r.s, c.rest);
    if (rec.size2 == 0) {
        if (uint64_t(rec.size) + c.size2 > 0xFFFFFFFFu) {
            return formats::fault(Fault::OUT_OF_RANGE, MEMBER_SIZE);
        }
        rec.size2 = static_cast<uint32_t>(c.size2);
        rec.dirpos = static_cast<uint32_t>(dirpos);
    }
    r.pos += c.size2;
    ++r.count2;
    return {};
}

// The end record after its signature: the counts must agree, every member
// must have its own directory entry, and the record with its whole
// comment must be there, since every volume copies it.
Fault read_end_record(Reader& r, formats::Member& m) {
    if (!extent_fits(r.pos, END_FIXED)) return formats::fault(Fault::OUT_OF_RANGE, END_EXTENT);
    if (r.members.size() != r.count2) return formats::fault(Fault::MISMATCH, ENTRY_COUNT);
    for (const MemberRecord& rec : r.members) {
        if (rec.size2 == 0) return formats::fault(Fault::MISMATCH, MEMBER_ENTRY);
    }
    if (Fault f = read_rest(r, END_FIXED)) return f;
    uint32_t comment_len = get16(r.h + END_OFF_COMMENTLEN);
    if (!extent_fits(r.pos, volume_overhead(comment_len))) {
        return formats::fault(Fault::OUT_OF_RANGE, COMMENT_EXTENT);
    }
    for (uint32_t left = comment_len; left > 0;) {
        size_t piece = left < sizeof r.piece ? left : sizeof r.piece;
        if (Fault f = walk_read(r, r.piece, piece)) return f;
        left -= static_cast<uint32_t>(piece);
    }
    r.endpos = static_cast<uint32_t>(r.pos);  // fits: extent_fits held
    r.comment_len = comment_len;
    m.end = true;
    m.extent = volume_overhead(comment_len);
    return {};
}

}  // namespace

formats::Fault read_member(Reader& r, formats::Member& m) {
    m = formats::Member{};
    for (;;) {
        if (Fault f = walk_read(r, r.h, SIG_LEN)) return f;
        uint32_t sig = get32(r.h);
        if (sig == SIG_LOCAL) return read_local_member(r, m);
        if (sig == SIG_END) return read_end_record(r, m);
        if (sig != SIG_CENTRAL) return formats::fault(Fault::BAD_ID, SIGNATURE);
        if (Fault f = read_directory_entry(r)) return f;
    }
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

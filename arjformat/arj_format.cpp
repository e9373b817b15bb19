#include "arjformat/arj_format.h"

#include <cstring>
#include <utility>

namespace arj {

namespace {

using formats::Fault;
using formats::cut;
using formats::damaged;
using platform::get16;
using platform::get32;

bool read_exact(platform::InStream& s, void* dst, size_t n) {
    return platform::in_read(s, dst, n) == n;
}

// The header id; a file too short for it reads as a wrong id.
Fault read_id(platform::InStream& s, Place place) {
    unsigned char b[ID_LEN] = {};
    read_exact(s, b, ID_LEN);
    if (get16(b) != HEADER_ID) return formats::fault(Fault::BAD_ID, place);
    return {};
}

// Walks the extended headers that follow a basic header's CRC-32 and
// adds the bytes they take (size fields and CRCs included) to `bytes`.
// Each one read lies further on in the file, so the walk ends at the last
// size of 0 or at the end of the file.
Fault skip_extended_headers(platform::InStream& s, uint64_t& bytes, Place place) {
    for (;;) {
        unsigned char b[SIZE_LEN] = {};
        if (!read_exact(s, b, sizeof b)) return cut(s, place);
        bytes += SIZE_LEN;
        uint16_t extsize = get16(b);
        if (extsize == 0) return {};
        bytes += uint64_t(extsize) + CRC_LEN;
        platform::in_seek_cur(s, uint64_t(extsize) + CRC_LEN);
    }
}

// The fixed fields of a main header from the first `got` bytes of its
// basic header: those that lie within its first header size F.
void decode_main_fields(const unsigned char* basic, size_t got, MainHeader& m) {
    if (got == 0) return;
    size_t held = basic[0] < got ? basic[0] : got;
    if (MH_FLAGS < held) m.flags = basic[MH_FLAGS];
    if (MH_ENVELOPE_LEN + 2 <= held) m.envelope_len = get16(basic + MH_ENVELOPE_LEN);
}

}  // namespace

formats::Fault read_main_header(platform::InStream& s, MainHeader& m) {
    m = MainHeader{};
    if (Fault f = read_id(s, MAIN_ID)) return f;
    // Basic header size, then the first bytes of the basic header: a file
    // that ends among them is found at the extended header size, after
    // the seek past the rest.
    unsigned char b[SIZE_LEN + MH_FIXED] = {};
    if (!read_exact(s, b, 4)) return cut(s, MAIN_SIZE);
    uint64_t bsize = get16(b);
    size_t got = 2;
    if (bsize > got) {
        size_t want = bsize < MH_FIXED ? static_cast<size_t>(bsize) : MH_FIXED;
        got += platform::in_read(s, b + 4, want - got);
    }
    decode_main_fields(b + SIZE_LEN, got < bsize ? got : static_cast<size_t>(bsize), m);
    platform::in_seek_cur(s, bsize + CRC_LEN - got);  // got is at most bsize, or 2
    m.size = ID_LEN + SIZE_LEN + bsize + CRC_LEN;
    return skip_extended_headers(s, m.size, MAIN_EXTENDED);
}

bool secured(const MainHeader& m) {
    return (m.flags & FLAG_SECURED) != 0 || m.envelope_len != 0;
}

formats::Fault read_local_header(platform::InStream& s, LocalHeader& h, std::vector<unsigned char>& buf) {
    h = LocalHeader{};
    if (Fault f = read_id(s, LOCAL_ID)) return f;
    unsigned char b[SIZE_LEN] = {};
    if (!read_exact(s, b, SIZE_LEN)) return cut(s, LOCAL_SIZE);
    size_t bsize = get16(b);
    if (bsize == 0) {
        h.end = true;
        h.extent = END_HEADER_LEN;
        return {};
    }

    // The basic header and its CRC-32.
    if (buf.size() < MAX_BASIC + CRC_LEN) buf.resize(MAX_BASIC + CRC_LEN);
    if (!read_exact(s, buf.data(), bsize + CRC_LEN)) return cut(s, LOCAL_BASIC);
    size_t first = buf[0];  // first header size F
    if (first < BH_FIXED) return damaged(LOCAL_FIRST_SIZE);

    // The fixed fields may run past a short basic header; the name that
    // follows them cannot.
    size_t namepos = bsize;
    if (bsize >= BH_FIXED) {
        h.packed = get32(&buf[BH_PACKED]);
        namepos = first + get16(&buf[BH_NAME_POS]);
    }
    const unsigned char* end = buf.data() + bsize;
    const unsigned char* name = buf.data() + (namepos < bsize ? namepos : bsize);
    const void* name_end = std::memchr(name, 0, static_cast<size_t>(end - name));
    if (name_end == nullptr) return damaged(LOCAL_NAME);
    const unsigned char* comment = static_cast<const unsigned char*>(name_end) + 1;
    if (std::memchr(comment, 0, static_cast<size_t>(end - comment)) == nullptr) {
        return damaged(LOCAL_COMMENT);
    }
    h.name.assign(reinterpret_cast<const char*>(name),
                  static_cast<size_t>(static_cast<const unsigned char*>(name_end) - name));

    h.extent = ID_LEN + SIZE_LEN + uint64_t(bsize) + CRC_LEN;
    if (Fault f = skip_extended_headers(s, h.extent, LOCAL_EXTENDED)) return f;
    h.extent += h.packed;
    return {};
}

formats::Fault read_member(Reader& r, formats::Member& m) {
    m = formats::Member{};
    LocalHeader h;
    if (Fault f = read_local_header(*r.s, h, r.buf)) return f;
    m.end = h.end;
    m.extent = h.extent;
    if (h.end) return {};
    m.name = std::move(h.name);
    platform::in_seek_cur(*r.s, h.packed);
    return {};
}

bool write_end(platform::OutStream& out) {
    static const unsigned char END_HEADER[END_HEADER_LEN] = {0x60, 0xEA, 0x00, 0x00};
    return platform::out_write(out, END_HEADER, sizeof END_HEADER) == sizeof END_HEADER &&
           !out.error;
}

}  // namespace arj

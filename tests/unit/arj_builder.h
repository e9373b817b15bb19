// A tiny ARJ writer for test fixtures: stored members, correct CRC-32s,
// optional extended headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "le_bytes.h"

namespace arjtest {

using Bytes = std::vector<unsigned char>;

inline uint32_t crc32(const unsigned char* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

using lebytes::put16;
using lebytes::put32;
inline void put_text(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// Header id, size, basic header, its CRC, the extended headers (each with
// its CRC) and the closing size 0.
inline Bytes frame(const Bytes& basic, const std::vector<Bytes>& ext) {
    Bytes b{0x60, 0xEA};
    put16(b, static_cast<uint32_t>(basic.size()));
    b.insert(b.end(), basic.begin(), basic.end());
    put32(b, crc32(basic.data(), basic.size()));
    for (const Bytes& x : ext) {
        put16(b, static_cast<uint32_t>(x.size()));
        b.insert(b.end(), x.begin(), x.end());
        put32(b, crc32(x.data(), x.size()));
    }
    put16(b, 0);
    return b;
}

struct MainHeader {
    std::string name = "TEST.ARJ";
    std::string comment;
    std::vector<Bytes> ext;
};

inline Bytes main_header(const MainHeader& m) {
    Bytes h{30, 11, 1, 0, 0, 0, 2, 0};
    put32(h, 0x5A210000);  // created
    put32(h, 0x5A210000);  // modified
    put32(h, 0);           // archive size
    put32(h, 0);           // security envelope position
    put16(h, 0);           // entry name position
    put16(h, 0);           // security envelope length
    h.push_back(0);        // encryption version
    h.push_back(0);        // last chapter
    put_text(h, m.name);
    put_text(h, m.comment);
    return frame(h, m.ext);
}

struct Member {
    std::string path;       // stored path; the name proper starts at name_pos
    uint16_t name_pos = 0;
    Bytes data;
    std::string comment;
    std::vector<Bytes> ext;
    unsigned first_size = 30;  // F
};

// The basic header of a stored member, without the frame.
inline Bytes local_basic(const Member& m) {
    Bytes h{static_cast<unsigned char>(m.first_size), 11, 1, 0, 0, 0, 0, 0};
    put32(h, 0x5A210000);  // date and time
    put32(h, static_cast<uint32_t>(m.data.size()));
    put32(h, static_cast<uint32_t>(m.data.size()));
    put32(h, crc32(m.data.data(), m.data.size()));
    put16(h, m.name_pos);
    put16(h, 0x20);        // access mode
    h.push_back(0);        // first chapter
    h.push_back(0);        // last chapter
    while (h.size() < m.first_size) h.push_back(0);  // extra data
    put_text(h, m.path);
    put_text(h, m.comment);
    return h;
}

inline Bytes local(const Member& m) {
    Bytes b = frame(local_basic(m), m.ext);
    b.insert(b.end(), m.data.begin(), m.data.end());
    return b;
}

inline Bytes end_header() { return Bytes{0x60, 0xEA, 0x00, 0x00}; }

inline Bytes archive(const MainHeader& mh, const std::vector<Member>& members,
                     bool with_end = true) {
    Bytes b = main_header(mh);
    for (const Member& m : members) {
        Bytes l = local(m);
        b.insert(b.end(), l.begin(), l.end());
    }
    if (with_end) {
        Bytes e = end_header();
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

inline Member stored(const std::string& path, size_t len, unsigned char fill = 'x') {
    Member m;
    m.path = path;
    size_t slash = path.find_last_of('/');
    m.name_pos = static_cast<uint16_t>(slash == std::string::npos ? 0 : slash + 1);
    m.data.assign(len, fill);
    return m;
}

}  // namespace arjtest

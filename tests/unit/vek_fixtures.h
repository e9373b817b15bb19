// Small VEK archives built in memory for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vekformat/vek_format.h"

namespace fixtures {

using Bytes = std::vector<unsigned char>;

// One member: a header with a correct sum, then packsize bytes of data
// (a pattern that differs from member to member through `seed`).
inline Bytes vek_member(const std::string& name, uint32_t packsize,
                        const char* method = "-lh5-", uint32_t unpacksize = 0,
                        unsigned seed = 1) {
    Bytes m(vek::OFF_NAME + name.size() + vek::HDRTAIL_LEN, 0);
    m[vek::OFF_HDRLEN] = static_cast<unsigned char>(vek::BLOCK_FIXED + name.size());
    for (size_t i = 0; i < vek::METHOD_LEN; ++i) m[vek::OFF_METHOD + i] = method[i];
    vek::put32(&m[vek::OFF_PACKSIZE], packsize);
    vek::put32(&m[vek::OFF_UNPACKSIZE], unpacksize);
    m[vek::OFF_NAMESIZE] = static_cast<unsigned char>(name.size());
    for (size_t i = 0; i < name.size(); ++i) m[vek::OFF_NAME + i] = name[i];
    for (size_t i = 0; i < vek::HDRTAIL_LEN; ++i) {
        m[vek::OFF_NAME + name.size() + i] = static_cast<unsigned char>(0x30 + i + seed);
    }
    m[vek::OFF_HDRSUM] = vek::header_sum(&m[vek::PREFIX_LEN], m[vek::OFF_HDRLEN]);
    for (uint32_t i = 0; i < packsize; ++i) {
        m.push_back(static_cast<unsigned char>((i * 7 + seed * 13 + (i >> 8)) & 0xFF));
    }
    return m;
}

// The worked example: A.TXT, -lh5-, packsize 100, unpacksize 200, a
// hdrtail of zeros, 100 bytes of data, the end marker.
inline Bytes worked_example() {
    Bytes a = {0x1E, 0x03, 0x2D, 0x6C, 0x68, 0x35, 0x2D, 0x64, 0x00, 0x00, 0x00,
               0xC8, 0x00, 0x00, 0x00, 0x05, 0x41, 0x2E, 0x54, 0x58, 0x54, 0x00,
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (int i = 0; i < 100; ++i) a.push_back(static_cast<unsigned char>('a' + i % 26));
    a.push_back(0);
    return a;
}

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes filled(size_t n, unsigned char c = 'c') { return Bytes(n, c); }

}  // namespace fixtures

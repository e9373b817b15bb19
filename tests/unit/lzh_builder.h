// Small LZH archives built in memory, for the catalogue and writer tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "le_bytes.h"

using Bytes = std::vector<unsigned char>;
using lebytes::put16;
using lebytes::put32;

// A level-1 member: basic header of 27 + n bytes (h = 25 + n), no
// extended header, `data` as packed data.  `packed` overrides the packed
// size field when given.
inline Bytes lzh1_member(const std::string& name, const Bytes& data,
                         const char* method = "-lh0-", int64_t packed = -1) {
    size_t n = name.size();
    Bytes b(27 + n, 0);
    b[0] = static_cast<unsigned char>(25 + n);
    for (int i = 0; i < 5; ++i) b[2 + static_cast<size_t>(i)] = static_cast<unsigned char>(method[i]);
    put32(b, 7, packed >= 0 ? static_cast<uint32_t>(packed) : static_cast<uint32_t>(data.size()));
    put32(b, 11, static_cast<uint32_t>(data.size()));
    b[19] = 0x20;
    b[20] = 1;
    b[21] = static_cast<unsigned char>(n);
    for (size_t i = 0; i < n; ++i) b[22 + i] = static_cast<unsigned char>(name[i]);
    b[24 + n] = 'U';
    unsigned sum = 0;
    for (size_t i = 2; i < b.size(); ++i) sum += b[i];
    b[1] = static_cast<unsigned char>(sum);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A level-0 member: h = 22 + n (name and CRC only).
inline Bytes lzh0_member(const std::string& name, const Bytes& data) {
    size_t n = name.size();
    Bytes b(24 + n, 0);
    b[0] = static_cast<unsigned char>(22 + n);
    const char* method = "-lh0-";
    for (int i = 0; i < 5; ++i) b[2 + static_cast<size_t>(i)] = static_cast<unsigned char>(method[i]);
    put32(b, 7, static_cast<uint32_t>(data.size()));
    put32(b, 11, static_cast<uint32_t>(data.size()));
    b[20] = 0;
    b[21] = static_cast<unsigned char>(n);
    for (size_t i = 0; i < n; ++i) b[22 + i] = static_cast<unsigned char>(name[i]);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A level-2 member: 26-byte base, a file-name extended header, and the
// closing size 0.  `os_id` 'K' with `short_by` 2 gives the header length
// LHa for OS-9/68k writes, 2 bytes short.
inline Bytes lzh2_member(const std::string& name, const Bytes& data, char os_id = 'U',
                         size_t short_by = 0) {
    size_t n = name.size();
    size_t ext = 3 + n;                 // type, name, next size
    size_t total = 26 + ext;
    Bytes b(total, 0);
    put16(b, 0, static_cast<uint16_t>(total - short_by));
    const char* method = "-lh0-";
    for (int i = 0; i < 5; ++i) b[2 + static_cast<size_t>(i)] = static_cast<unsigned char>(method[i]);
    put32(b, 7, static_cast<uint32_t>(data.size()));
    put32(b, 11, static_cast<uint32_t>(data.size()));
    b[20] = 2;
    b[23] = static_cast<unsigned char>(os_id);
    put16(b, 24, static_cast<uint16_t>(ext));
    b[26] = 0x01;
    for (size_t i = 0; i < n; ++i) b[27 + i] = static_cast<unsigned char>(name[i]);
    put16(b, 27 + n, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A level-3 member: 32-byte base (word size 4, the 32-bit total at 24 and
// the first extended size at 28), a file-name extended header, `pad`
// bytes of another extended header when pad > 0, and the closing size 0.
inline Bytes lzh3_member(const std::string& name, const Bytes& data, size_t pad = 0) {
    size_t n = name.size();
    size_t ext = 5 + n;                 // type, name, next size
    size_t total = 32 + ext + pad;
    Bytes b(total, 0);
    put16(b, 0, 4);
    const char* method = "-lh0-";
    for (int i = 0; i < 5; ++i) b[2 + static_cast<size_t>(i)] = static_cast<unsigned char>(method[i]);
    put32(b, 7, static_cast<uint32_t>(data.size()));
    put32(b, 11, static_cast<uint32_t>(data.size()));
    b[20] = 3;
    b[23] = 'U';
    put32(b, 24, static_cast<uint32_t>(total));
    put32(b, 28, static_cast<uint32_t>(ext));
    b[32] = 0x01;
    for (size_t i = 0; i < n; ++i) b[33 + i] = static_cast<unsigned char>(name[i]);
    put32(b, 33 + n, static_cast<uint32_t>(pad));
    if (pad > 0) b[37 + n] = 0x7F;      // the padding header's next size stays 0
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline Bytes filled(size_t n, unsigned char seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 7);
    return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

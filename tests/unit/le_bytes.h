// Little-endian numbers in fixture bytes: appended, or written at an
// offset, through the platform's writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bytes.h"

namespace lebytes {

using Bytes = std::vector<unsigned char>;

inline void put16(Bytes& b, size_t at, uint32_t v) {
    platform::put16(&b[at], static_cast<uint16_t>(v));
}
inline void put32(Bytes& b, size_t at, uint32_t v) { platform::put32(&b[at], v); }

inline void put16(Bytes& b, uint32_t v) {
    b.resize(b.size() + 2);
    put16(b, b.size() - 2, v);
}
inline void put32(Bytes& b, uint32_t v) {
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}

}  // namespace lebytes

// Appending little-endian numbers to a byte vector, for the fixture builders.
#pragma once

#include <cstdint>
#include <vector>

namespace lebytes {

using Bytes = std::vector<unsigned char>;

inline void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

}  // namespace lebytes

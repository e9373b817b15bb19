// Archive bytes: little-endian numbers, and what a reader or writer of a
// format found wrong.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline uint16_t get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get32(const unsigned char* p) {
    // Each byte is widened before its shift: as an int, a top byte of 0x80 or more would not fit
    // when shifted by 24.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, uint32_t v) {
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The outcome of a format step: nothing wrong, or the condition that
// failed (as its caller reports it) and why.
struct Fault {
    enum Why {
        NONE,
        DAMAGED,      // the bytes break the format
        SHORT_READ,   // the input gave fewer bytes than asked (its indicators tell why)
        SHORT_WRITE,  // the output took fewer bytes, or had failed before
    };
    Why why = NONE;
    const char* expression = nullptr;
    explicit operator bool() const { return why != NONE; }
};

inline Fault damaged(const char* expression) { return Fault{Fault::DAMAGED, expression}; }
inline Fault short_read(const char* expression) { return Fault{Fault::SHORT_READ, expression}; }
inline Fault short_write(const char* expression) { return Fault{Fault::SHORT_WRITE, expression}; }

}  // namespace platform

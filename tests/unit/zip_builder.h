// Builds small ZIP archives in memory for the ZIP tests: stored members
// with chosen names, extra fields and comments, a central directory in any
// order, and an end record with an archive comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "le_bytes.h"

namespace ziptest {

using Bytes = std::vector<unsigned char>;

using lebytes::put16;
using lebytes::put32;
inline void append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void append(Bytes& b, const Bytes& s) { b.insert(b.end(), s.begin(), s.end()); }

struct Member {
    std::string name;
    std::string data;
    std::string local_extra;
    std::string central_extra;
    std::string comment;
    uint16_t flags = 0;
    uint32_t crc = 0x12345678;  // in both headers; never checked against the data
};

struct Builder {
    std::vector<Member> members;
    Bytes locals;                    // local parts, back to back from 0
    std::vector<uint32_t> offsets;   // of each member's local header
    std::string comment;

    Builder& add(const Member& m) {
        offsets.push_back(static_cast<uint32_t>(locals.size()));
        members.push_back(m);
        put32(locals, 0x04034B50);
        put16(locals, 20);
        put16(locals, m.flags);
        put16(locals, 0);  // stored
        put16(locals, 0x6000);
        put16(locals, 0x5A21);
        put32(locals, m.crc);
        put32(locals, static_cast<uint32_t>(m.data.size()));
        put32(locals, static_cast<uint32_t>(m.data.size()));
        put16(locals, static_cast<uint32_t>(m.name.size()));
        put16(locals, static_cast<uint32_t>(m.local_extra.size()));
        append(locals, m.name);
        append(locals, m.local_extra);
        append(locals, m.data);
        return *this;
    }
    Builder& add(const std::string& name, const std::string& data) {
        Member m;
        m.name = name;
        m.data = data;
        return add(m);
    }

    // The central entry of member i, naming the local header at `offset`.
    Bytes central(size_t i, uint32_t offset) const {
        const Member& m = members[i];
        Bytes b;
        put32(b, 0x02014B50);
        put16(b, 0x031E);
        put16(b, 20);
        put16(b, m.flags);
        put16(b, 0);
        put16(b, 0x6000);
        put16(b, 0x5A21);
        put32(b, m.crc);
        put32(b, static_cast<uint32_t>(m.data.size()));
        put32(b, static_cast<uint32_t>(m.data.size()));
        put16(b, static_cast<uint32_t>(m.name.size()));
        put16(b, static_cast<uint32_t>(m.central_extra.size()));
        put16(b, static_cast<uint32_t>(m.comment.size()));
        put16(b, 0);
        put16(b, 1);
        put32(b, 0x81A40000);
        put32(b, offset);
        append(b, m.name);
        append(b, m.central_extra);
        append(b, m.comment);
        return b;
    }
    Bytes central(size_t i) const { return central(i, offsets[i]); }

    static Bytes end_record(uint32_t entries, uint32_t dirsize, uint32_t startdir,
                            const std::string& comment) {
        Bytes b;
        put32(b, 0x06054B50);
        put16(b, 0);
        put16(b, 0);
        put16(b, entries);
        put16(b, entries);
        put32(b, dirsize);
        put32(b, startdir);
        put16(b, static_cast<uint32_t>(comment.size()));
        append(b, comment);
        return b;
    }

    // The whole archive, its directory listing the members in `order`
    // (all of them, in local order, when empty).
    Bytes bytes(std::vector<size_t> order = {}) const {
        if (order.empty()) {
            for (size_t i = 0; i < members.size(); ++i) order.push_back(i);
        }
        Bytes out = locals;
        Bytes dir;
        for (size_t i : order) append(dir, central(i));
        append(out, dir);
        append(out, end_record(static_cast<uint32_t>(order.size()),
                               static_cast<uint32_t>(dir.size()),
                               static_cast<uint32_t>(locals.size()), comment));
        return out;
    }
};

}  // namespace ziptest

// What a format's reader or writer found wrong: the kind of fault and the
// place in the format where it was found.  The place is the format
// module's own (its Place enumeration); the caller decides how each is
// reported.
#pragma once

#include "platform/stream.h"

namespace formats {

struct Fault {
    enum Why {
        NONE,
        TRUNCATED,     // the input ended inside what was being read
        READ_ERROR,    // the input failed (its error indicator is set)
        BAD_ID,        // a header id or signature is not the format's
        BAD_METHOD,    // a method id the format does not name
        OUT_OF_RANGE,  // a size, length or position outside what the header allows
        UNSUPPORTED,   // a feature the volumes cannot carry (a header level, ZIP64, ...)
        MISMATCH,      // two records of one member disagree
        SHORT_WRITE,   // the output took fewer bytes, or had failed before
    };
    Why why = NONE;
    int place = 0;
    explicit operator bool() const { return why != NONE; }
};

inline Fault fault(Fault::Why why, int place) { return Fault{why, place}; }

// A size, length or position outside what the header allows.
inline Fault damaged(int place) { return fault(Fault::OUT_OF_RANGE, place); }

// A read that came back short: the file ended, or the stream failed.
inline Fault cut(const platform::InStream& s, int place) {
    return fault(s.error ? Fault::READ_ERROR : Fault::TRUNCATED, place);
}

}  // namespace formats

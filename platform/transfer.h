// Byte ranges moved from one file to another without passing through a
// program's buffer where the system can: copied in the kernel, or shared
// between the two files' blocks.
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace platform {

// Copies len bytes from offset `from` of `in` to the end of `out`.
// Large ranges go through copy_file_range where the system has it and the
// range keeps its offset within a page, else through a 256 KiB buffer;
// short ones through the output buffer.  Returns the bytes copied; on a short
// copy `read_failed` tells which side failed (errno is left as the
// failing call set it).
uint64_t copy_range(InStream& in, uint64_t from, OutStream& out, uint64_t len,
                    bool& read_failed);

// Gives `out`, at its end, bytes from .. from+len of `in` by having the two
// files share the blocks that hold them, where the file system can: no
// byte is read or written.  Only whole blocks are shared (blocks of both
// files and of the file system `out` lies on), so the count shared is len
// rounded down to a block, and 0 when `from` or the end of `out` is not at
// a block boundary or when the system will not share them (the file
// system cannot, the files lie on different file systems, a size limit or
// a full disk that a copy then meets at its exact byte).  Then the caller
// copies the bytes instead, from the same end of `out` (a refused share
// may have mapped some blocks there; the copy writes over all of them).
// `failed` (errno set) tells a failure that a copy would not get around.
uint64_t share_range(InStream& in, uint64_t from, OutStream& out, uint64_t len, bool& failed);

}  // namespace platform

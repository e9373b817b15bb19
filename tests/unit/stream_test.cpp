// A stream over memory reads as a stream over a file of the same bytes:
// the fuzz targets and most unit tests read memory in place of the files
// users split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "platform/transfer.h"
#include "scratch_dir.h"

namespace {

// The stream operations a script can name. run maps each one to calls in the platform layer, so
// one script can drive both a memory stream and a file stream.
enum Op { GETC, READ, TO, BY, CLEAR, COPY };

// One scripted call. The operands are signed so that cases can compute them from sizes, and run
// casts them to unsigned, so they must not be negative.
struct Step {
    Op op;
    int64_t a = 0;  // GETC: times; READ: count; TO: offset; BY: forward; COPY: from
    int64_t b = 0;  // COPY: length
};

// What each step gave, and the stream's state after it.  Every read must
// give the bytes where the stream stood.
std::string run(platform::InStream& s, const std::vector<Step>& steps,
                const std::vector<unsigned char>& bytes) {
    // The trace is plain text so that two runs compare with one EXPECT_EQ, and a mismatch prints
    // the step where they part.
    std::string trace;
    for (const Step& st : steps) {
        switch (st.op) {
            case GETC:
                // Results go in as decimal numbers, so whatever in_getc returns at the end is
                // compared too, not just the bytes.
                for (int64_t i = 0; i < st.a; ++i) trace += std::to_string(platform::in_getc(s)) + ",";
                break;
            case READ: {
                std::vector<unsigned char> buf(static_cast<size_t>(st.a));
                // Taken before the read, because in_read moves pos and the check below needs the
                // offset where the read began.
                uint64_t at = s.pos;
                size_t n = platform::in_read(s, buf.data(), buf.size());
                // n == 0 comes first so that no iterator is formed from an offset past the end, as
                // after a seek to size * 3.
                EXPECT_TRUE(n == 0 || (at + n <= bytes.size() &&
                                       std::equal(buf.begin(), buf.begin() + static_cast<long>(n),
                                                  bytes.begin() + static_cast<long>(at))));
                trace += "read " + std::to_string(n) + ":" +
                         std::string(buf.begin(), buf.begin() + static_cast<long>(n));
                break;
            }
            case TO:
                platform::in_seek_set(s, static_cast<uint64_t>(st.a));
                break;
            case BY:
                platform::in_seek_cur(s, static_cast<uint64_t>(st.a));
                break;
            case CLEAR:
                platform::in_clearerr(s);
                break;
            case COPY: {
                // A new sink for each copy keeps earlier copies out of this step's trace. The
                // stream is closed before the sink is read.
                std::vector<unsigned char> sink;
                platform::OutStream out;
                platform::out_open_memory(out, sink);
                bool read_failed = false;
                uint64_t n = platform::copy_range(s, static_cast<uint64_t>(st.a), out,
                                                  static_cast<uint64_t>(st.b), read_failed);
                platform::out_close(out);
                trace += "copy " + std::to_string(n) + (read_failed ? " short:" : ":") +
                         std::string(sink.begin(), sink.end());
                break;
            }
        }
        // pos and both flags are logged after every step, so a stream that gives the right bytes
        // but stands in the wrong place still fails.
        trace += " @" + std::to_string(s.pos) + (s.eof ? " eof" : "") + (s.error ? " error" : "") +
                 "\n";
    }
    return trace;
}

}  // namespace

TEST(Streams, MemoryReadsAsAFileOfTheSameBytes) {
    // Three whole buffers and a part of one, so the cases can cross a buffer's end and also meet a
    // last fill that is not full.
    std::vector<unsigned char> bytes(3 * platform::IN_BUF_SIZE + 123);
    uint32_t x = 12345;
    // A fixed seed gives the same bytes on every run. The unsigned multiplication wraps by
    // definition, and bits 16 to 23 are taken because the low bits of such a generator repeat
    // after short periods.
    for (unsigned char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    const int64_t size = static_cast<int64_t>(bytes.size());
    const int64_t buf = static_cast<int64_t>(platform::IN_BUF_SIZE);
    // Offsets are set around IN_BUF_SIZE. From buf - 150, three reads of 100 cover buf - 150 to
    // buf + 150, and the second one straddles the boundary. From size - 10, a read of 20 can give
    // only 10 bytes.
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"bytes one at a time over a refill", {{TO, buf - 2}, {GETC, 5}}},
        {"small reads over the buffer's end",
         {{TO, buf - 150}, {READ, 100}, {READ, 100}, {READ, 100}}},
        {"a read longer than the buffer passes it by", {{READ, 10}, {READ, buf + 7}, {READ, 10}}},
        {"back into the buffer",
         {{READ, 100}, {TO, 50}, {READ, 20}, {TO, 40}, {READ, 10}, {BY, 5}}},
        {"the end", {{TO, size - 10}, {READ, 20}, {READ, 1}, {GETC, 1}, {CLEAR},
                     {TO, size - 1}, {GETC, 2}, {TO, size}, {READ, buf * 2}}},
        {"far past the end and back",
         {{TO, size * 3}, {GETC, 1}, {CLEAR}, {TO, 4}, {BY, 3}, {READ, 5}}},
        {"range copies",
         {{READ, 7}, {COPY, 3, 300}, {COPY, buf - 5, buf * 2}, {COPY, size - 50, 100},
          {COPY, size + 1, 1}, {READ, 3}}},
    };
    ScratchDir d;
    std::string path = d.file("bytes");
    write_file(path, bytes);
    for (const Case& c : cases) {
        // New streams for each case, so no position or flag carries over from the case before.
        platform::InStream mem, file;
        platform::in_open_memory(mem, bytes.data(), bytes.size());
        ASSERT_TRUE(platform::in_open(file, path));
        std::string from_file = run(file, c.steps, bytes);
        EXPECT_EQ(run(mem, c.steps, bytes), from_file) << c.what;
        platform::in_close(file);
        platform::in_close(mem);
    }
}

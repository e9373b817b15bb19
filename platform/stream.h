// Buffered byte streams over POSIX file descriptors.
//
// They behave like the C library's binary streams as far as the programs
// use them (sticky end-of-file and error indicators, relative seeks that
// may pass the end of the file, short counts on failure), but keep the
// logical offset apart from the descriptor's, so that the range transfer
// (platform/transfer.h) can move whole byte ranges in the kernel.  A
// stream can also read from a block of memory or write into one, which
// the fuzz targets and unit tests use: the same buffering serves both,
// only the last step (a pread, or a copy out of the memory) differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

#if KESTRAN_SMALL_BUFFERS
// The fuzz build's: far smaller than the inputs, so that refills, reads
// past the buffer and flushes come every few bytes, as they come every few
// members of the archives users split.
constexpr size_t IN_BUF_SIZE = 61;
constexpr size_t OUT_BUF_SIZE = 127;
#else
constexpr size_t IN_BUF_SIZE = 8192;     // the C library's default BUFSIZ
constexpr size_t OUT_BUF_SIZE = 32760;   // the volume stream's buffer
#endif

// The system's handle of an open file: a descriptor, or a Windows HANDLE
// as its value; -1 when none.
using Handle = intptr_t;

struct InStream {
    Handle fd = -1;                      // the system's handle of the file
    const unsigned char* mem = nullptr;  // memory source instead of a file
    uint64_t memlen = 0;
    bool is_open = false;
    bool eof = false;
    bool error = false;
    uint64_t pos = 0;        // logical offset of the next byte to read
    uint64_t buf_start = 0;  // file offset of buf[0]
    size_t buf_len = 0;
    // For tests: when not 0, no single read of the file or memory asks for
    // more than this many bytes (a refill, a long read passing the buffer
    // by, a range copy through a buffer), so the same input can be read in
    // pieces of any size.  Kept when the stream is opened again.
    size_t refill_limit = 0;
    unsigned char buf[IN_BUF_SIZE];
};

struct OutStream {
    Handle fd = -1;                              // the system's handle of the file
    std::vector<unsigned char>* sink = nullptr;  // memory target instead of a file
    bool is_open = false;
    bool error = false;
    uint64_t pos = 0;        // bytes handed to the stream so far
    size_t buf_len = 0;
    unsigned char* given = nullptr;  // the buffer given by out_give_buffer, if any
    size_t given_size = 0;
    unsigned char buf[OUT_BUF_SIZE];  // else this one
};

// Opens `path` for reading; false (errno set) when it cannot be opened.
bool in_open(InStream& s, const std::string& path);
// Opens `path` for reading when it names a regular file.  The open does not
// wait (a FIFO without a writer, a device) and never makes a terminal the
// controlling one; any other kind of file is closed again and refused
// (errno EISDIR for a directory, else EINVAL).
bool in_open_file(InStream& s, const std::string& path);
void in_open_memory(InStream& s, const unsigned char* data, size_t len);
// Reads up to n bytes; a short count sets eof or error.
size_t in_read(InStream& s, void* dst, size_t n);
// Reads up to n bytes from where the descriptor stands, as a pipe or FIFO
// is read (a memory stream reads as in_read); a short count sets eof or
// error.  Not for a stream also read with in_read.
size_t in_read_sequential(InStream& s, void* dst, size_t n);
// One byte, or -1 at end of file or on error.
int in_getc(InStream& s);
// Seeks forward from the current offset, or from the start; clears eof.
void in_seek_cur(InStream& s, uint64_t delta);
void in_seek_set(InStream& s, uint64_t offset);
// Clears the end-of-file and error indicators.
void in_clearerr(InStream& s);
// Length of the open file (memory length for memory streams).
bool in_length(InStream& s, uint64_t& len);
// Tells the system that the file is about to be read at scattered places
// (a walk from header to header: no read ahead of them), or, with false,
// in order again.  Only a hint; nothing where the system takes none.
void in_expect_scattered(InStream& s, bool scattered);
void in_close(InStream& s);

// Creates `path` for writing; it must not exist (O_EXCL).  The new file
// gets the permission bits `mode`, less those of the umask.
bool out_create(OutStream& s, const std::string& path, unsigned mode = 0666);
// Writes into `sink` (appending to what it holds) instead of a file.
void out_open_memory(OutStream& s, std::vector<unsigned char>& sink);
// Gives the open stream, before anything is written to it, `size` bytes
// at `buffer` to gather its writes in instead of its own buffer (as
// setvbuf does), until it is closed.  A larger buffer means fewer writes.
void out_give_buffer(OutStream& s, unsigned char* buffer, size_t size);
// Appends n bytes; returns how many were accepted (less on a failed write).
size_t out_write(OutStream& s, const void* src, size_t n);
bool out_putc(OutStream& s, unsigned char c);
bool out_flush(OutStream& s);
// Flushes and has the system write the file to its disk (fsync).
bool out_sync(OutStream& s);
// Flushes and asks the system to start writing bytes `from` .. pos of the
// file to its disk without waiting (a later out_sync then waits less).
// Only a hint: false when the flush failed.
bool out_start_writeback(OutStream& s, uint64_t from);
// Length of the file written, as the system has it (what was flushed);
// false (errno set) when it cannot tell.  For a memory target, what it
// holds.
bool out_length(const OutStream& s, uint64_t& len);
// Flushes and closes; false when a write or the close failed.
bool out_close(OutStream& s);
// Closes without writing what is still buffered (a file being given up).
void out_abandon(OutStream& s);

}  // namespace platform

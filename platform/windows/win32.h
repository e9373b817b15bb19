// What the Windows implementation of platform/ shares between its files:
// names as the system takes them (UTF-16), its errors as errno values,
// device names, and files opened and looked at through their handles.
// Nothing outside platform/ and its tests includes it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/stream.h"
#include "platform/stream_io.h"

namespace platform {

// UTF-8 to UTF-16 and back.  A byte that is not part of valid UTF-8, and
// an unpaired surrogate, become U+FFFD.
std::wstring widen(const std::string& s);
std::string narrow(const wchar_t* s, size_t n);
inline std::string narrow(const std::wstring& s) { return narrow(s.data(), s.size()); }

// The errno value that tells the Win32 error `error` (ENOENT for a file
// or path not found, EACCES for a refused or shared access, ...).
int errno_of(DWORD error);
// errno set from GetLastError(); returns false, for `return fail();`.
bool fail_with_last_error();

// Whether `c` separates the pieces of a path: '\' or '/'.
inline bool is_separator(char c) { return c == '\\' || c == '/'; }

// Whether the last component of `path` is a device name the system opens
// as a device in every folder: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to
// LPT9 (the superscript digits 1 to 3 too), CONIN$ and CONOUT$, in any
// case, with any extension and with spaces before it ("NUL .TXT"); or
// whether the whole path is in the device namespace (\\.\ or \\?\ before a
// device, "GLOBALROOT").
bool reserved_device_name(const std::string& path);

// The handle as a HANDLE, and back.
inline HANDLE as_handle(Handle h) { return reinterpret_cast<HANDLE>(h); }
inline Handle as_value(HANDLE h) { return reinterpret_cast<Handle>(h); }

// Opens `path` with CreateFileW: `access`, all sharing (others may read,
// write, rename and delete it meanwhile, as on POSIX), `disposition`, and
// `flags`.  A reserved device name is refused (EINVAL) and not opened.
// INVALID_HANDLE_VALUE on failure, errno set.
HANDLE open_path(const std::string& path, DWORD access, DWORD disposition, DWORD flags);

// The file open as `h`: its identity (the volume's serial number and the
// file's index on it), kind, size, times and read-only bit.
FileInfo info_of_handle(HANDLE h);

// Opens `path` for reading, a link not followed when `no_follow`.  Only a
// disk file is kept: a folder is refused (EISDIR) and, with `regular_only`,
// anything else that is no plain file (EINVAL); a character device or a
// pipe never (EINVAL) and none of it is read.  The handle with `info` the
// file opened, or INVALID_HANDLE_VALUE (errno set).
HANDLE open_reading(const std::string& path, bool no_follow, bool regular_only, FileInfo& info);

// Streams over handles already open: for reading, and for writing.
void in_open_handle(InStream& s, HANDLE h);
void out_open_handle(OutStream& s, HANDLE h);

// Writes all n bytes at the handle's own offset; false (errno set) on a
// failure.
bool write_all(HANDLE h, const void* src, size_t n);

// The handle of a C stream (stdout, stderr), or INVALID_HANDLE_VALUE.
HANDLE handle_of(FILE* f);
// Whether `h` is a console (GetConsoleMode succeeds): a console's input or
// screen buffer, never a file, pipe or the NUL device.
bool is_console(HANDLE h);
// Writes UTF-8 text to the console `h` as UTF-16 (WriteConsoleW); a text
// that is not valid UTF-8 has each byte >= 0x80 shown as its code page 437
// glyph.  False when the console takes none of it.
bool write_console(HANDLE h, const char* s, size_t n);

}  // namespace platform

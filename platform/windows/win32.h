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

// UTF-8 text to UTF-16: a byte that is not part of valid UTF-8 becomes
// U+FFFD.  For text to show, never for a name (see system_name).
std::wstring widen(const std::string& s);
// UTF-16 to UTF-8, every unit kept: an unpaired surrogate is written as
// the three bytes of its own code point (no valid UTF-8, so that such a
// name is refused where it is used, never taken for another).
std::string narrow(const wchar_t* s, size_t n);
inline std::string narrow(const std::wstring& s) { return narrow(s.data(), s.size()); }

// The name `path` as the system is given it: UTF-16, and a path whose full
// form is MAX_PATH long or longer in that form with the \\?\ (or
// \\?\UNC\) prefix (long_path_form).  A device name (reserved_device_name)
// and a name that is not valid UTF-8 are refused (EINVAL), an empty one
// is not there (ENOENT): false, with errno set.
bool system_name(const std::string& path, std::wstring& name);
// The name `name` of an entry in a folder whose own path the caller puts
// before it (as the system gives the path of a folder opened): refused as
// system_name refuses a name, otherwise only made UTF-16, never read as a
// path in the current folder nor prefixed.
bool system_leaf(const std::string& name, std::wstring& leaf);
// `path` as the system takes it: as it is while its full path (after "."
// and "..", the '/' and the dots and spaces that end it, as the system
// reads a path) is shorter than MAX_PATH, and a path already in the
// system's own form (\\?\, \??\); otherwise that full path prefixed.
// Empty (the system's error set) when there is no full path.
std::wstring long_path_form(const std::wstring& path);
// The full path `full` with the prefix that turns the system's length
// limit and its reading of the path off: \\?\C:\..., \\?\UNC\host\share\...
std::wstring prefixed_form(const std::wstring& full);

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

// Sharing of every kind: others may read, write, rename and delete a file
// meanwhile, as on POSIX.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` (as system_name gives it) with CreateFileW: `access`,
// `disposition`, `flags`, `share` and, for a file made, `security` (null:
// what a new file in that folder gets).  A name system_name refuses is not
// opened.  INVALID_HANDLE_VALUE on failure, errno set.
HANDLE open_path(const std::string& path, DWORD access, DWORD disposition, DWORD flags,
                 DWORD share = SHARE_ALL, SECURITY_ATTRIBUTES* security = nullptr);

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
// Blanks the rest of the row the cursor of the console `h` is on, its
// last column left alone; the cursor does not move.
void blank_line_end(HANDLE h);
// Writes UTF-8 text to the console `h` as UTF-16 (WriteConsoleW); a text
// that is not valid UTF-8 has each byte >= 0x80 shown as its code page 437
// glyph.  False when the console takes none of it.
bool write_console(HANDLE h, const char* s, size_t n);

}  // namespace platform

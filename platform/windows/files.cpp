#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <new>

#include "platform/memory.h"
#include "platform/text.h"
#include "platform/windows/win32.h"

namespace platform {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* s, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned cp = static_cast<unsigned>(s[i]) & 0xFFFF;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            unsigned low = static_cast<unsigned>(s[i + 1]) & 0xFFFF;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        // An unpaired surrogate is written as a code point of its own: the
        // bytes are then no valid UTF-8, and no name the system is given.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool system_leaf(const std::string& name, std::wstring& leaf) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    if (reserved_device_name(name) || !valid_utf8(bytes, name.size())) {
        errno = EINVAL;
        return false;
    }
    if (name.empty()) {
        errno = ENOENT;
        return false;
    }
    leaf = widen(name);
    return true;
}

bool system_name(const std::string& path, std::wstring& name) {
    std::wstring wide;
    if (!system_leaf(path, wide)) return false;
    name = long_path_form(wide);
    if (name.empty()) return fail_with_last_error();
    return true;
}

std::wstring prefixed_form(const std::wstring& full) {
    bool unc = full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\';
    // A drive in the device namespace (\\.\C:\, \\?\C:\), whatever it was
    // typed as: the form that skips the system's reading of the path.
    if (unc && full.size() >= 4 && (full[2] == L'.' || full[2] == L'?') && full[3] == L'\\') {
        return L"\\\\?\\" + full.substr(4);
    }
    if (unc) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

std::wstring long_path_form(const std::wstring& path) {
    // Given in the system's own form already: taken as it is.
    if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\??\\") == 0) return path;
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return {};
    full.resize(n);
    // A path the system takes as it is typed; a longer one only in the
    // form that turns its length limit off, and with it the system's own
    // reading of the path: the full path above has its "." and ".."
    // resolved, its '/' made '\\' and the dots and spaces that end it
    // dropped, as the system itself does.
    if (full.size() < MAX_PATH) return path;
    return prefixed_form(full);
}

int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_NOT_READY:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_CANNOT_MAKE:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
        case ERROR_CALL_NOT_IMPLEMENTED:
            return ENOTSUP;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        default:
            return EIO;
    }
}

bool fail_with_last_error() {
    errno = errno_of(GetLastError());
    return false;
}

namespace {

// Where the last component of `path` starts: after the last separator,
// or after the drive of "A:NAME".
size_t component_start(const std::string& path) {
    size_t sep = path.find_last_of("\\/");
    if (sep != std::string::npos) return sep + 1;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        return 2;
    }
    return 0;
}

}  // namespace

std::string folder_part(const std::string& path) { return path.substr(0, component_start(path)); }

std::string last_component(const std::string& path) { return path.substr(component_start(path)); }

std::string folder_of(const std::string& path) {
    std::string dir = folder_part(path);
    if (dir.empty()) return ".";
    // "\", "A:\" and "A:" are whole: the root, or the drive's own folder.
    if (dir.size() > 1 && is_separator(dir.back()) && dir[dir.size() - 2] != ':') dir.pop_back();
    return dir;
}

bool reserved_device_name(const std::string& path) {
    // The device namespaces: \\.\PhysicalDrive0, \\?\GLOBALROOT\..., and
    // the system's own object names, \??\C: (the volume) or \??\PhysicalDrive0,
    // which the system takes as they are; only a drive letter path
    // (\\?\C:\..., \??\C:\...) names plain files there.
    bool win32_devices = path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
                         (path[2] == '.' || path[2] == '?') && is_separator(path[3]);
    bool object_names = path.size() >= 4 && is_separator(path[0]) && path[1] == '?' &&
                        path[2] == '?' && is_separator(path[3]);
    std::string rest = path;
    if (win32_devices || object_names) {
        rest = path.substr(4);
        bool drive = rest.size() >= 3 && rest[1] == ':' && is_separator(rest[2]);
        // \\?\UNC\host\share\... is the share's path, as long paths on a
        // share are written.
        bool share = path[2] == '?' && rest.size() >= 4 &&
                     equal_ignoring_case(rest.substr(0, 3), "UNC") && is_separator(rest[3]);
        if (share) rest = "\\\\" + rest.substr(4);
        if (path[2] == '.' || !(drive || share)) return true;
    }
    // A share's pipes and mailslots (\\host\pipe\name) are no files.
    if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1])) {
        size_t host_end = rest.find_first_of("\\/", 2);
        if (host_end != std::string::npos) {
            size_t share_end = rest.find_first_of("\\/", host_end + 1);
            std::string share = rest.substr(host_end + 1, share_end == std::string::npos
                                                              ? std::string::npos
                                                              : share_end - host_end - 1);
            if (equal_ignoring_case(share, "pipe") || equal_ignoring_case(share, "mailslot")) {
                return true;
            }
        }
    }
    // A colon past the drive names a stream of a file (A.LZH:hidden, a
    // stream written into whatever file A.LZH is) or a device (COM1:).
    size_t after_drive = rest.size() >= 2 && rest[1] == ':' ? 2 : 0;
    if (rest.find(':', after_drive) != std::string::npos) return true;
    std::string name = last_component(path);
    size_t end = name.find_first_of(".:");
    std::string stem = name.substr(0, end);
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : DEVICES) {
        if (equal_ignoring_case(stem, d)) return true;
    }
    if (stem.size() < 4) return false;
    std::string head = stem.substr(0, 3);
    if (!equal_ignoring_case(head, "COM") && !equal_ignoring_case(head, "LPT")) return false;
    std::string digit = stem.substr(3);
    if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
    // The superscripts one, two and three (U+00B9, U+00B2, U+00B3).
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

HANDLE open_path(const std::string& path, DWORD access, DWORD disposition, DWORD flags,
                 DWORD share, SECURITY_ATTRIBUTES* security) {
    std::wstring w;
    if (!system_name(path, w)) return INVALID_HANDLE_VALUE;
    // A name may lead to a named pipe (\\host\pipe\..., or a link to one):
    // its server is let know who opens it, never act as them.
    flags |= SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    HANDLE h = CreateFileW(w.c_str(), access, share, security, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail_with_last_error();
    return h;
}

namespace {

// The attributes of the entry `path`; INVALID_FILE_ATTRIBUTES (errno set)
// when there is none or the name is refused.
DWORD attributes_of(const std::string& path) {
    std::wstring w;
    if (!system_name(path, w)) return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) fail_with_last_error();
    return attributes;
}

}  // namespace

namespace {

// 100-nanosecond steps since 1601 to seconds and nanoseconds since 1970.
FileTime time_of(int64_t ticks) {
    constexpr int64_t TICKS_1601_TO_1970 = 116444736000000000LL;
    int64_t t = ticks - TICKS_1601_TO_1970;
    int64_t sec = t / 10000000;
    int64_t rest = t % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --sec;
    }
    return {sec, static_cast<long>(rest * 100)};
}

int64_t ticks_of(const FILETIME& f) {
    return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
}

}  // namespace

FileInfo info_of_handle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION bi;
    if (!GetFileInformationByHandle(h, &bi)) {
        fail_with_last_error();
        return {};
    }
    FileInfo f;
    f.valid = true;
    // The file's 128-bit identity where the system gives it (unique on
    // ReFS, where the 64-bit index is not); else the volume and index.
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
        f.device = id.VolumeSerialNumber;
        std::memcpy(&f.number, id.FileId.Identifier, sizeof f.number);
        std::memcpy(&f.number_high, id.FileId.Identifier + sizeof f.number, sizeof f.number_high);
    } else {
        f.device = bi.dwVolumeSerialNumber;
        f.number = (static_cast<uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
    }
    f.size = (static_cast<uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow;
    f.modified = time_of(ticks_of(bi.ftLastWriteTime));
    // The time of the last change, data or attributes, where the file
    // system keeps one; else the time written.
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
        basic.ChangeTime.QuadPart != 0) {
        f.changed = time_of(basic.ChangeTime.QuadPart);
    } else {
        f.changed = f.modified;
    }
    DWORD type = GetFileType(h);
    if ((bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag;
        bool link = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                    (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
                     tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
        // Opened as the link itself only where asked; a followed one
        // shows its target's attributes.
        if (link) f.kind = FileInfo::LINK;
    }
    if (f.kind != FileInfo::LINK) {
        f.kind = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileInfo::DIRECTORY
                 : type == FILE_TYPE_DISK                            ? FileInfo::REGULAR
                 : type == FILE_TYPE_CHAR                            ? FileInfo::DEVICE
                 : type == FILE_TYPE_PIPE                            ? FileInfo::FIFO
                                                                     : FileInfo::OTHER;
    }
    bool read_only = (bi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    f.permissions = read_only ? 0444 : 0666;
    if (f.kind == FileInfo::DIRECTORY) f.permissions |= 0111;
    return f;
}

HANDLE open_reading(const std::string& path, bool no_follow, bool regular_only, FileInfo& info) {
    // Looked at before it is opened: a folder is not opened for reading,
    // and a name that is no disk file's never.
    DWORD attributes = attributes_of(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        !(no_follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        errno = EISDIR;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = open_path(path, GENERIC_READ, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0));
    if (h == INVALID_HANDLE_VALUE) return h;
    int err = 0;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        err = EINVAL;
    } else {
        info = info_of_handle(h);
        if (!info.valid) {
            err = errno;
        } else if (info.kind == FileInfo::DIRECTORY) {
            err = EISDIR;
        } else if (regular_only && info.kind != FileInfo::REGULAR) {
            err = EINVAL;
        }
    }
    if (err != 0) {
        CloseHandle(h);
        errno = err;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

namespace {

// Whether an entry of that name exists (a link itself counts); errno set
// when not.
bool entry_exists(const std::string& path) {
    return attributes_of(path) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// The file system itself finds a name in any case of its letters: the
// name as given is the name of the file.
std::string find_file(const std::string& path) {
    if (entry_exists(path)) return path;
    if (errno == ENOMEM) {
        release_failure_memory();
        throw std::bad_alloc();
    }
    return {};
}

std::string find_file(FolderIndex&, const std::string& path) { return find_file(path); }

void index_added(FolderIndex&, const std::string&) {}

void index_removed(FolderIndex&, const std::string&) {}

EntryAccess entry_access(const std::string& path) {
    EntryAccess a;
    int saved = errno;
    DWORD attributes = attributes_of(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        a.exists = true;
        a.regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
        const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
        HANDLE r = open_path(path, GENERIC_READ, OPEN_EXISTING, flags);
        a.readable = r != INVALID_HANDLE_VALUE;
        if (a.readable) CloseHandle(r);
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            a.write_error = EACCES;
        } else {
            HANDLE h = open_path(path, FILE_WRITE_DATA, OPEN_EXISTING, flags);
            a.writable = h != INVALID_HANDLE_VALUE;
            if (a.writable) {
                CloseHandle(h);
            } else {
                a.write_error = errno;
            }
        }
    }
    errno = saved;
    return a;
}

bool remove_entry(const std::string& path) {
    std::wstring w;
    if (!system_name(path, w)) return false;
    if (DeleteFileW(w.c_str())) return true;
    DWORD e = GetLastError();
    // A folder is refused as "access denied": said as unlink says it.
    DWORD attributes = GetFileAttributesW(w.c_str());
    if (e == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return false;
    }
    errno = errno_of(e);
    return false;
}

FileInfo file_info(const InStream& s) {
    if (s.mem != nullptr || s.fd == -1) return {};
    return info_of_handle(as_handle(s.fd));
}

namespace {

FileInfo info_of_path(const std::string& path, DWORD flags) {
    HANDLE h = open_path(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | flags);
    if (h == INVALID_HANDLE_VALUE) return {};
    FileInfo f = info_of_handle(h);
    CloseHandle(h);
    return f;
}

}  // namespace

FileInfo file_info_of_path(const std::string& path) { return info_of_path(path, 0); }

FileInfo file_info_of_entry(const std::string& path) {
    return info_of_path(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

FileInfo regular_file_if_readable(const std::string& path) {
    FileInfo info;
    HANDLE h = open_reading(path, false, true, info);
    if (h == INVALID_HANDLE_VALUE) return {};
    CloseHandle(h);
    return info;
}

bool open_standard_descriptors() {
    int saved = errno;
    // A closed standard stream gets the NUL device, so that nothing the
    // programs write there goes to a file opened later; all three carry
    // bytes unchanged (no CR LF translation, no end at a Ctrl-Z).
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) == -1 || _get_osfhandle(fd) == -2) {
            int got = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
            if (got < 0) return false;
            if (got != fd) {
                if (_dup2(got, fd) != 0) return false;
                _close(got);
            }
        }
        _setmode(fd, _O_BINARY);
    }
    errno = saved;
    return true;
}

}  // namespace platform

#define _CRT_RAND_S
#include <stdlib.h>

#include "platform/replace.h"

#include <aclapi.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/replace_io.h"
#include "platform/windows/win32.h"

namespace platform {

namespace {

constexpr char TEMP_PREFIX[] = "murvel-";
constexpr int TEMP_RANDOM = 10;
constexpr int TEMP_TRIES = 100;

// The temporary file, where the console control handler can reach it.
std::string temp_name;
std::string temp_path;
wchar_t temp_wide[32768];
volatile LONG temp_armed = 0;
// A second handle of the finished new file, for the rename by handle.
HANDLE rename_handle = INVALID_HANDLE_VALUE;
// The file lock_exclusive locked (the archive being replaced).
InStream* locked = nullptr;

// The control handler waits while this lives.
struct SignalHold {
    SignalHold() { hold_ending_signals(); }
    ~SignalHold() { release_ending_signals(); }
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
};

std::string join(const Folder& folder, const std::string& name) {
    const std::string& p = folder.path;
    if (p.empty() || p == ".") return name;
    if (is_separator(p.back()) || p.back() == ':') return p + name;
    return p + "\\" + name;
}

std::string random_letters() {
    static const char LETTERS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (int i = 0; i < TEMP_RANDOM; ++i) {
        unsigned int r = 0;
        if (rand_s(&r) != 0) r = static_cast<unsigned>(GetTickCount64() * 2654435761u) + i;
        out += LETTERS[r % (sizeof LETTERS - 1)];
    }
    return out;
}

void close_rename_handle() {
    if (rename_handle != INVALID_HANDLE_VALUE) CloseHandle(rename_handle);
    rename_handle = INVALID_HANDLE_VALUE;
}

// The rename by handle, with the target's old file replaced even while
// it is open (POSIX semantics): a system without it says so by the error.
bool rename_posix(HANDLE h, const std::string& name, bool& unsupported) {
    std::wstring w = widen(name);
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + (w.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    const DWORD flags = 0x1 | 0x2;  // replace if it exists, POSIX semantics
    std::memcpy(buf.data(), &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(w.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    // FileRenameInfoEx, of Windows 10 1607 and later.
    const auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    if (SetFileInformationByHandle(h, rename_info_ex, info, static_cast<DWORD>(buf.size()))) {
        return true;
    }
    DWORD e = GetLastError();
    unsupported = e == ERROR_INVALID_PARAMETER || e == ERROR_NOT_SUPPORTED ||
                  e == ERROR_INVALID_FUNCTION || e == ERROR_CALL_NOT_IMPLEMENTED;
    errno = errno_of(e);
    return false;
}

}  // namespace

bool folder_open(Folder& folder, const std::string& path) {
    HANDLE h = open_path(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS);
    folder.path = path;
    if (h == INVALID_HANDLE_VALUE) {
        folder.handle = -1;
        return false;
    }
    FileInfo info = info_of_handle(h);
    if (info.kind != FileInfo::DIRECTORY) {
        CloseHandle(h);
        folder.handle = -1;
        errno = ENOTDIR;
        return false;
    }
    folder.handle = as_value(h);
    return true;
}

void folder_close(Folder& folder) {
    if (folder.handle != -1) CloseHandle(as_handle(folder.handle));
    folder.handle = -1;
}

// The file system finds the name in any case of its letters.
std::string folder_find(const Folder& folder, const std::string& name) {
    // The name the entry is stored under, as the file system matched it
    // (another case, the dots and spaces it drops at the end), so that a
    // rename to it replaces that entry and keeps its name.  A name with a
    // wildcard names no file: the listing would match others.
    if (name.empty() || name.find_first_of("*?<>\"") != std::string::npos) return {};
    int saved = errno;
    std::string found;
    std::wstring w;
    if (!find_file(join(folder, name)).empty() && system_name(join(folder, name), w)) {
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(w.c_str(), &data);
        if (h != INVALID_HANDLE_VALUE) {
            found = narrow(data.cFileName, wcslen(data.cFileName));
            FindClose(h);
        }
    }
    errno = saved;
    return found;
}

FileInfo folder_entry(const Folder& folder, const std::string& name) {
    return file_info_of_entry(join(folder, name));
}

bool folder_may_write(const Folder& folder, const std::string& name) {
    std::string path = join(folder, name);
    FileInfo info = file_info_of_path(path);
    if (!info.valid) return false;
    if ((info.permissions & 0222) == 0) {
        errno = EACCES;
        return false;
    }
    HANDLE h = open_path(path, FILE_WRITE_DATA, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// No sticky folders: whoever may write the folder may rename in it.
bool folder_may_rename_over(const Folder&, const FileInfo&) { return true; }

bool follow_links(Folder& folder, std::string& name) {
    FileInfo entry = folder_entry(folder, name);
    if (!entry.valid) return false;
    if (entry.kind != FileInfo::LINK) return true;
    // The system follows the whole chain; where it ends is the file.
    HANDLE h = open_path(join(folder, name), FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return false;
    FileInfo target = info_of_handle(h);
    std::vector<wchar_t> buf(32768);
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (target.kind == FileInfo::DIRECTORY) {
        errno = EISDIR;
        return false;
    }
    if (n == 0 || n >= buf.size()) return fail_with_last_error();
    std::string path = narrow(buf.data(), n);
    // Shown as it would be typed: C:\..., \\host\share\... (the system
    // form comes back where the path is long).
    if (path.compare(0, 4, "\\\\?\\") == 0 && path.size() > 6 && path[5] == ':') {
        path.erase(0, 4);
    } else if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        path.replace(0, 8, "\\\\");
    }
    Folder next;
    if (!folder_open(next, folder_of(path))) return false;
    folder_close(folder);
    folder = next;
    name = last_component(path);
    return true;
}

bool open_entry_reading(const Folder& folder, const std::string& name, bool regular_only,
                        InStream& in, FileInfo& info) {
    HANDLE h = open_reading(join(folder, name), true, regular_only, info);
    if (h == INVALID_HANDLE_VALUE) return false;
    in_open_handle(in, h);
    return true;
}

bool lock_exclusive(InStream& in) {
    // One byte far past any archive's end: the lock keeps a second run
    // out, and no one else's reads.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    if (LockFileEx(as_handle(in.fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at)) {
        locked = &in;
        return true;
    }
    DWORD e = GetLastError();
    errno = errno_of(e);
    return e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING;
}

bool replace_begin(Replacement& r, const Folder& folder, unsigned mode) {
    SignalHold hold;
    for (int tries = 0; tries < TEMP_TRIES; ++tries) {
        std::string name = TEMP_PREFIX + random_letters();
        std::string path = join(folder, name);
        DWORD attributes = (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
        HANDLE h = open_path(path, GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, CREATE_NEW,
                             attributes | FILE_FLAG_OPEN_REPARSE_POINT);
        if (h != INVALID_HANDLE_VALUE) {
            std::wstring w = widen(path);
            if (w.size() >= sizeof temp_wide / sizeof temp_wide[0]) {
                DeleteFileW(w.c_str());
                CloseHandle(h);
                errno = ENAMETOOLONG;
                return false;
            }
            std::memcpy(temp_wide, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
            temp_name = name;
            temp_path = path;
            temp_armed = 1;
            out_open_handle(r.out, h);
            r.folder = &folder;
            r.temporary = true;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool replace_in_place(Replacement& r, const Folder& folder, const std::string& name,
                      const FileInfo& seen) {
    HANDLE h = open_path(join(folder, name), GENERIC_WRITE, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) return false;
    FileInfo now = GetFileType(h) == FILE_TYPE_DISK ? info_of_handle(h) : FileInfo{};
    FILE_END_OF_FILE_INFO end{};
    if (!is_regular(now) || !same_file(now, seen) ||
        !SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) {
        CloseHandle(h);
        errno = EINVAL;
        return false;
    }
    out_open_handle(r.out, h);
    r.folder = &folder;
    r.temporary = false;
    return true;
}

std::string replace_temp_path() { return temp_armed ? temp_path : std::string(); }

bool replace_keep_attributes(Replacement& r, const InStream& like, const FileInfo&) {
    HANDLE to = as_handle(r.out.fd);
    HANDLE from = as_handle(like.fd);
    // The attribute bits a user sees (hidden, system, archive) ...
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(from, FileBasicInfo, &basic, sizeof basic)) {
        const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        FILE_BASIC_INFO set{};
        set.FileAttributes = (basic.FileAttributes & kept) != 0 ? basic.FileAttributes & kept
                                                                : FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(to, FileBasicInfo, &set, sizeof set);
    }
    // ... and the access list: the new file lets in no one the old one
    // kept out.  A file system without access lists has none to keep.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD e = GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd);
    if (e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION || e == ERROR_CALL_NOT_IMPLEMENTED) {
        return true;
    }
    if (e != ERROR_SUCCESS) {
        errno = errno_of(e);
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION |
                                ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION);
    e = SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
    if (e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION || e == ERROR_CALL_NOT_IMPLEMENTED) {
        return true;
    }
    if (e != ERROR_SUCCESS) {
        errno = errno_of(e);
        return false;
    }
    return true;
}

bool replace_finish(Replacement& r) {
    bool ok = out_sync(r.out);
    if (ok && r.temporary) {
        // The rename goes by the file's own handle, not by its name.
        HANDLE self = GetCurrentProcess();
        close_rename_handle();
        if (!DuplicateHandle(self, as_handle(r.out.fd), self, &rename_handle, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            rename_handle = INVALID_HANDLE_VALUE;
            ok = fail_with_last_error();
        }
    }
    return out_close(r.out) && ok;
}

bool replace_place(Replacement& r, const std::string& name) {
    if (rename_handle == INVALID_HANDLE_VALUE) return false;
    SignalHold hold;
    bool unsupported = false;
    bool placed = rename_posix(rename_handle, name, unsupported);
    close_rename_handle();
    if (!placed && unsupported) {
        // An older system replaces only a file no one holds open: the
        // archive is let go first (the lock with it).
        if (locked != nullptr) in_close(*locked);
        locked = nullptr;
        std::wstring from = widen(temp_path), to = widen(join(*r.folder, name));
        placed = MoveFileExW(from.c_str(), to.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
                 fail_with_last_error();
    }
    if (!placed) return false;
    temp_armed = 0;
    return true;
}

void replace_abandon(Replacement& r) {
    out_abandon(r.out);
    if (r.temporary) {
        SignalHold hold;
        close_rename_handle();
        replace_remove_on_signal();
    }
    r.temporary = false;
    r.folder = nullptr;
}

void replace_remove_on_signal() {
    if (temp_armed) {
        DeleteFileW(temp_wide);
        temp_armed = 0;
    }
}

}  // namespace platform

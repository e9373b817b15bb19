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

// What Windows 10 added (the headers give it only to programs for Windows
// 10 alone): the rename with POSIX semantics (1607), and the removal
// that takes the name at once (1607) and of a read-only file too (1809).
const auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
const auto DISPOSITION_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD RENAME_REPLACE_IF_EXISTS = 0x1;
constexpr DWORD RENAME_POSIX_SEMANTICS = 0x2;
constexpr DWORD DISPOSITION_DELETE = 0x1;
constexpr DWORD DISPOSITION_POSIX_SEMANTICS = 0x2;
constexpr DWORD DISPOSITION_IGNORE_READONLY = 0x10;
constexpr int TEMP_RANDOM = 10;
constexpr int TEMP_TRIES = 100;

// The temporary file, where the console control handler can reach it: its
// path as shown, and a handle of its own, with the right to delete, that
// lives from its making to its rename or removal.  Others may only read
// the file meanwhile, so a second open to remove it would be refused: it
// is removed and renamed through this handle.
std::string temp_path;
HANDLE temp_handle = INVALID_HANDLE_VALUE;
volatile LONG temp_armed = 0;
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

// The security descriptor of the file open as `h`: its access list, owner
// and group.  `self` is what the system gave (LocalFree it).
struct Security {
    PSECURITY_DESCRIPTOR self = nullptr;
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    bool protect = false;  // the list takes nothing from the folder's
    Security() = default;
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;
    ~Security() {
        if (self != nullptr) LocalFree(self);
    }
};

bool no_security(DWORD e) {
    return e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION ||
           e == ERROR_CALL_NOT_IMPLEMENTED;
}

// Reads the security of `h` into `s`; true with nothing read on a file
// system that keeps none.
bool read_security(HANDLE h, Security& s) {
    DWORD e = GetSecurityInfo(h, SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                  DACL_SECURITY_INFORMATION,
                              &s.owner, &s.group, &s.dacl, nullptr, &s.self);
    if (no_security(e)) return true;
    if (e != ERROR_SUCCESS) {
        errno = errno_of(e);
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(s.self, &control, &revision)) {
        s.protect = (control & SE_DACL_PROTECTED) != 0;
    }
    return true;
}

// Creates the file `path` afresh with the security `s` has (none read:
// what a new file there gets).  The owner is kept where this user may
// give it (else the user's own), the group and the access list always.
// Shared for reading only.
HANDLE create_like(const std::string& path, DWORD attributes, const Security& s) {
    const DWORD access = GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
    const DWORD flags = attributes | FILE_FLAG_OPEN_REPARSE_POINT;
    if (s.self == nullptr) {
        return open_path(path, access, CREATE_NEW, flags, FILE_SHARE_READ);
    }
    for (bool owner : {true, false}) {
        SECURITY_DESCRIPTOR sd;
        if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&sd, owner ? s.owner : nullptr, FALSE) ||
            !SetSecurityDescriptorGroup(&sd, s.group, FALSE) ||
            !SetSecurityDescriptorDacl(&sd, TRUE, s.dacl, FALSE) ||
            !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED,
                                          s.protect ? SE_DACL_PROTECTED : 0)) {
            fail_with_last_error();
            return INVALID_HANDLE_VALUE;
        }
        SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
        SetLastError(ERROR_SUCCESS);
        HANDLE h = open_path(path, access, CREATE_NEW, flags, FILE_SHARE_READ, &sa);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_INVALID_OWNER) return h;
    }
    return INVALID_HANDLE_VALUE;
}

// Marks the file open as `h` for removal when its last handle is closed;
// a read-only file too.
bool remove_by_handle(HANDLE h) {
    DWORD ex = DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS | DISPOSITION_IGNORE_READONLY;
    if (SetFileInformationByHandle(h, DISPOSITION_INFO_EX, &ex, sizeof ex)) return true;
    FILE_DISPOSITION_INFO del{TRUE};
    if (SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del)) return true;
    FILE_BASIC_INFO plain{};
    plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return (SetFileInformationByHandle(h, FileBasicInfo, &plain, sizeof plain) &&
            SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del)) ||
           fail_with_last_error();
}

void close_temp_handle() {
    if (temp_handle != INVALID_HANDLE_VALUE) CloseHandle(temp_handle);
    temp_handle = INVALID_HANDLE_VALUE;
}

// The full path, in the system's own form, of `name` in the folder open as
// `folder`, wherever that folder is now; where the system cannot tell
// (wine, past MAX_PATH), by the path the folder was opened by.
bool path_in(const Folder& folder, const std::string& name, std::wstring& path) {
    std::wstring leaf;
    // The name alone, put after the folder's own path below: never read
    // as a path in the current folder.
    if (!system_leaf(name, leaf)) return false;
    std::vector<wchar_t> buf(32768);
    DWORD n = GetFinalPathNameByHandleW(as_handle(folder.handle), buf.data(),
                                        static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= buf.size()) return system_name(join(folder, name), path);
    path.assign(buf.data(), n);
    if (path.back() != L'\\') path += L'\\';
    path += leaf;
    return true;
}

// Renames the file open as `h` to the full path `to`, an old file there
// replaced: with POSIX semantics (even while the old one is open) where
// `posix`; a system without them says so in `unsupported`.
bool rename_by_handle(HANDLE h, const std::wstring& to, bool posix, bool& unsupported) {
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + (to.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    if (posix) {
        const DWORD flags = RENAME_REPLACE_IF_EXISTS | RENAME_POSIX_SEMANTICS;
        std::memcpy(buf.data(), &flags, sizeof flags);
    } else {
        info->ReplaceIfExists = TRUE;
    }
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, to.c_str(), (to.size() + 1) * sizeof(wchar_t));
    if (SetFileInformationByHandle(h, posix ? RENAME_INFO_EX : FileRenameInfo, info,
                                   static_cast<DWORD>(buf.size()))) {
        return true;
    }
    DWORD e = GetLastError();
    unsupported = e == ERROR_INVALID_PARAMETER || no_security(e);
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

bool replace_begin(Replacement& r, const Folder& folder, unsigned mode, const InStream* like) {
    // The new file lets in no one the old one keeps out, from its first
    // byte on.
    Security security;
    if (like != nullptr && like->mem == nullptr && !read_security(as_handle(like->fd), security)) {
        return false;
    }
    DWORD attributes = (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    SignalHold hold;
    for (int tries = 0; tries < TEMP_TRIES; ++tries) {
        std::string name = TEMP_PREFIX + random_letters();
        std::string path = join(folder, name);
        HANDLE h = create_like(path, attributes, security);
        if (h == INVALID_HANDLE_VALUE) {
            if (errno != EEXIST) return false;
            continue;
        }
        HANDLE self = GetCurrentProcess();
        if (!DuplicateHandle(self, h, self, &temp_handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            fail_with_last_error();
            int err = errno;
            remove_by_handle(h);
            CloseHandle(h);
            temp_handle = INVALID_HANDLE_VALUE;
            errno = err;
            return false;
        }
        temp_path = path;
        temp_armed = 1;
        out_open_handle(r.out, h);
        r.folder = &folder;
        r.temporary = true;
        return true;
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
    // ... and the access list again, now with what it takes from the folder
    // put as the system puts it.  A file system without access lists has
    // none to keep.
    Security security;
    if (!read_security(from, security)) return false;
    if (security.self == nullptr) return true;
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION |
                                (security.protect ? PROTECTED_DACL_SECURITY_INFORMATION
                                                  : UNPROTECTED_DACL_SECURITY_INFORMATION);
    DWORD e = SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, security.dacl, nullptr);
    if (e != ERROR_SUCCESS && !no_security(e)) {
        errno = errno_of(e);
        return false;
    }
    return true;
}

bool replace_finish(Replacement& r) {
    bool ok = out_sync(r.out);
    return out_close(r.out) && ok;
}

bool replace_place(Replacement& r, const std::string& name) {
    if (temp_handle == INVALID_HANDLE_VALUE) return false;
    SignalHold hold;
    // By the file's own handle, to the name in the folder that was opened.
    std::wstring to;
    if (!path_in(*r.folder, name, to)) return false;
    bool unsupported = false;
    bool placed = rename_by_handle(temp_handle, to, true, unsupported);
    if (!placed && unsupported) {
        // An older system replaces only a file no one holds open: the
        // archive is let go first (the lock with it).
        if (locked != nullptr) in_close(*locked);
        locked = nullptr;
        placed = rename_by_handle(temp_handle, to, false, unsupported);
    }
    if (!placed) return false;
    // The new name on the disk too (the file's bytes are there already).
    FlushFileBuffers(temp_handle);
    close_temp_handle();
    temp_armed = 0;
    return true;
}

void replace_abandon(Replacement& r) {
    out_abandon(r.out);
    if (r.temporary) {
        SignalHold hold;
        replace_remove_on_signal();
    }
    r.temporary = false;
    r.folder = nullptr;
}

// On the control handler's thread too: the file goes when its last handle
// is closed, this one at once, the program's own when it ends.
void replace_remove_on_signal() {
    if (temp_armed) {
        remove_by_handle(temp_handle);
        close_temp_handle();
        temp_armed = 0;
    }
}

}  // namespace platform

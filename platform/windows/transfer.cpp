#include "platform/transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/windows/win32.h"

#include <winioctl.h>

namespace platform {

namespace {

// Block sharing on ReFS and Dev Drive volumes: the request, the flag a
// volume that takes it shows, and the request that tells its cluster size.
constexpr DWORD DUPLICATE_EXTENTS_TO_FILE =
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 209, METHOD_BUFFERED, FILE_WRITE_DATA);
constexpr DWORD GET_INTEGRITY_INFORMATION =
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 159, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD SUPPORTS_BLOCK_REFCOUNTING = 0x08000000;

struct DuplicateExtents {
    HANDLE source;
    LARGE_INTEGER source_offset;
    LARGE_INTEGER target_offset;
    LARGE_INTEGER byte_count;
};

struct IntegrityInformation {
    WORD checksum_algorithm;
    WORD reserved;
    DWORD flags;
    DWORD checksum_chunk_size;
    DWORD cluster_size;
};

// The largest cluster that ranges are shared by: with a larger one the
// tail left to write would no longer be small.
constexpr uint64_t SHARE_BLOCK_MAX = uint64_t(64) << 20;

// The cluster both files share by, or 0 when they cannot share: not on
// one volume, or one that takes no block sharing.
uint64_t share_block(HANDLE in, HANDLE out) {
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(out, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
        (flags & SUPPORTS_BLOCK_REFCOUNTING) == 0) {
        return 0;
    }
    FileInfo a = info_of_handle(in), b = info_of_handle(out);
    if (!a.valid || !b.valid || a.device != b.device || a.kind != FileInfo::REGULAR ||
        b.kind != FileInfo::REGULAR) {
        return 0;
    }
    IntegrityInformation info{};
    DWORD got = 0;
    if (!DeviceIoControl(in, GET_INTEGRITY_INFORMATION, nullptr, 0, &info, sizeof info, &got,
                         nullptr) ||
        info.cluster_size == 0 || info.cluster_size > SHARE_BLOCK_MAX) {
        return 0;
    }
    return info.cluster_size;
}

bool set_length(HANDLE h, uint64_t len) {
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(len);
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) != 0;
}

}  // namespace

uint64_t copy_range(InStream& in, uint64_t from, OutStream& out, uint64_t len,
                    bool& read_failed) {
    read_failed = false;
    if (!out.is_open) return 0;
    return copy_buffered(in, from, out, len, 0, read_failed);
}

uint64_t file_share_block(Handle in, Handle out) {
    return share_block(as_handle(in), as_handle(out));
}

bool file_share(Handle in, uint64_t from, Handle out, uint64_t to, uint64_t len, bool& failed) {
    HANDLE target = as_handle(out);
    // The target range must lie inside the file before its blocks can be
    // shared; a refused share gives the length back.
    if (!set_length(target, to + len)) return false;
    DuplicateExtents d{};
    d.source = as_handle(in);
    d.source_offset.QuadPart = static_cast<LONGLONG>(from);
    d.target_offset.QuadPart = static_cast<LONGLONG>(to);
    d.byte_count.QuadPart = static_cast<LONGLONG>(len);
    DWORD got = 0;
    if (DeviceIoControl(target, DUPLICATE_EXTENTS_TO_FILE, &d, sizeof d, nullptr, 0, &got,
                        nullptr)) {
        return true;
    }
    int err = errno_of(GetLastError());
    if (!set_length(target, to)) failed = true;
    errno = err;
    return false;
}

bool file_seek(Handle h, uint64_t at) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(at);
    return SetFilePointerEx(as_handle(h), to, nullptr, FILE_BEGIN) != 0 || fail_with_last_error();
}

}  // namespace platform

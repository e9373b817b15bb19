// The Windows platform layer: names as the system takes them, files by
// their handles, and the replacement of a file through its folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/replace.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "platform/windows/win32.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

using platform::as_handle;

// A fresh folder under the system's temporary folder, removed with all in
// it at the end.
struct ScratchFolder {
    // UTF-8 and without a separator at the end; at() adds it.
    std::string path;
    ScratchFolder() {
        wchar_t base[MAX_PATH + 1];
        // The length returned leaves out the terminating null, and the path ends in a backslash,
        // so the folder's name is appended directly.
        DWORD n = GetTempPathW(MAX_PATH + 1, base);
        std::string root = platform::narrow(base, n);
        // CreateDirectoryW fails on a name that exists, so a folder left by another run is passed
        // over and the next number tried.
        for (unsigned i = GetCurrentProcessId();; ++i) {
            path = root + "kestran-test-" + std::to_string(i);
            if (CreateDirectoryW(platform::widen(path).c_str(), nullptr)) break;
        }
    }
    ~ScratchFolder() {
        WIN32_FIND_DATAW found;
        std::wstring w = platform::widen(path);
        HANDLE h = FindFirstFileW((w + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                // Every folder lists itself and its parent; neither is an entry to delete.
                if (name == L"." || name == L"..") continue;
                std::wstring full = w + L"\\" + name;
                // DeleteFileW refuses a read-only file, and ChangedOrReadOnlyArchiveIsNotReplaced
                // leaves one behind.
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            } while (FindNextFileW(h, &found));
            // The search handle is closed before the folder is removed, as an open handle can keep
            // the folder in being.
            FindClose(h);
        }
        // This works only on an empty folder. The loop above deletes files, not subfolders, so a
        // test that makes a subfolder must remove it itself.
        RemoveDirectoryW(w.c_str());
    }
    std::string at(const std::string& name) const { return path + "\\" + name; }
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void write_file(const std::string& path, const std::string& bytes) {
    platform::OutStream out;
    ASSERT_TRUE(platform::out_create(out, path)) << path;
    ASSERT_EQ(platform::out_write(out, bytes.data(), bytes.size()), bytes.size());
    ASSERT_TRUE(platform::out_close(out));
}

std::string read_file(const std::string& path) {
    platform::InStream in;
    if (!platform::in_open_file(in, path)) return "<none>";
    std::string bytes;
    char buf[256];
    size_t n;
    while ((n = platform::in_read(in, buf, sizeof buf)) > 0) bytes.append(buf, n);
    platform::in_close(in);
    return bytes;
}

bool exists(const std::string& path) {
    std::wstring w = platform::long_path_form(platform::widen(path));
    return GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(WindowsNames, DeviceNamesInAnyFolderCaseAndExtension) {
    struct Case {
        const char* path;
        bool device;
    };
    const Case cases[] = {
        {"CON", true},          {"con.lzh", true},       {"A:\\DISK\\LPT1.LZH", true},
        {"dir/Nul.txt", true},  {"AUX .ARJ", true},      {"COM9.ZIP", true},
        {"prn", true},          {"CONIN$", true},        {"conout$.x", true},
        {"LPT\xC2\xB9.LZH", true}, {"C:NUL", true},      {"\\\\.\\PhysicalDrive0", true},
        {"\\\\?\\GLOBALROOT\\Device\\Null", true},
        {"COM0.ZIP", false},    {"COM10.ZIP", false},    {"LPT.LZH", false},
        {"CONSOLE.TXT", false}, {"NULL", false},         {"AUXFILE.ARJ", false},
        {"NUL\\ARC.LZH", false}, {"XCON.LZH", false},    {"\\\\?\\C:\\ARC.LZH", false},
        {"DISK1.LZH", false},   {"", false},
        // The system's object names, which CreateFileW takes as they are.
        {"\\??\\GLOBALROOT\\Device\\Null", true}, {"\\??\\PhysicalDrive0", true},
        {"\\??\\C:", true},   {"\\??\\C:\\ARC.LZH", false},
        // Streams: a colon past the drive.
        {"A.LZH:hidden", true}, {"sub:1.LZH", true},    {"C:\\dir\\A.LZH::$DATA", true},
        {"\\\\localhost\\pipe\\x", true}, {"//127.0.0.1/PIPE/x", true},
        {"\\\\host\\mailslot\\m", true}, {"\\\\host\\share\\A.LZH", false},
        {"COM1:", true},        {"\\\\?\\C:\\A:B.LZH", true}, {"C:ARC.LZH", false},
        // A share's path in the system's own form, as a long one is given.
        {"\\\\?\\UNC\\host\\share\\A.LZH", false}, {"\\??\\UNC\\host\\share\\A.LZH", false},
        {"\\\\?\\UNC\\host\\pipe\\x", true},         {"\\\\?\\UNC\\host\\share\\NUL.LZH", true},
        {"\\\\.\\UNC\\host\\share\\A.LZH", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::reserved_device_name(c.path), c.device) << c.path;
    }
}

// folder_part keeps its separator, so folder and last joined give the path back unchanged.
// folder_of drops the separator except at a root, where "A:\\" without it would mean the drive's
// current folder, and gives "." when there is no folder. Only a letter makes a drive, so "1:X.LZH"
// is all name.
TEST(WindowsNames, PathPiecesSplitOnBothSeparatorsAndTheDrive) {
    struct Case {
        const char* path;
        const char* folder;
        const char* last;
        const char* folder_of;
    };
    const Case cases[] = {
        {"A:\\DISK1.LZH", "A:\\", "DISK1.LZH", "A:\\"},
        {"A:DISK1.LZH", "A:", "DISK1.LZH", "A:"},
        {"C:\\ARC\\SUB\\X.ZIP", "C:\\ARC\\SUB\\", "X.ZIP", "C:\\ARC\\SUB"},
        {"dir/sub\\x.vek", "dir/sub\\", "x.vek", "dir/sub"},
        {"\\x.vek", "\\", "x.vek", "\\"},
        {"x.vek", "", "x.vek", "."},
        {"1:X.LZH", "", "1:X.LZH", "."},
        {"C:\\", "C:\\", "", "C:\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::folder_part(c.path), c.folder) << c.path;
        EXPECT_EQ(platform::last_component(c.path), c.last) << c.path;
        EXPECT_EQ(platform::folder_of(c.path), c.folder_of) << c.path;
    }
}

TEST(WindowsNames, Utf8AndUtf16RoundTrip) {
    const std::string names[] = {"ARC.LZH", "na\xC3\xAFve.zip", "\xE6\x97\xA5\xE6\x9C\xAC.lzh",
                                 "\xF0\x9F\x98\x80.arj", ""};
    for (const std::string& n : names) EXPECT_EQ(platform::narrow(platform::widen(n)), n);
    EXPECT_EQ(platform::widen("\xE6\x97\xA5"), std::wstring(L"\x65E5"));
    // U+1F600 lies above U+FFFF, and wchar_t has 16 bits on Windows, so one character takes two
    // units.
    EXPECT_EQ(platform::widen("\xF0\x9F\x98\x80").size(), 2u);  // a surrogate pair
    // A byte that is no UTF-8 is no name the system could take as it is.
    EXPECT_EQ(platform::widen("\xC9"), std::wstring(L"\xFFFD"));
}

TEST(WindowsNames, EveryUtf16UnitIsKept) {
    struct Case {
        std::wstring wide;
        std::string bytes;
        bool name;  // valid UTF-8: a name the system may be given
    };
    const Case cases[] = {
        {L"ARC.LZH", "ARC.LZH", true},
        {L"\xD83D\xDE00.arj", "\xF0\x9F\x98\x80.arj", true},  // a pair: one character
        {L"S\xD800.LZH", "S\xED\xA0\x80.LZH", false},         // unpaired, high
        {L"S\xDC00.LZH", "S\xED\xB0\x80.LZH", false},         // unpaired, low
        {L"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD", false}, // a pair the wrong way round
        {L"S\xFFFD.LZH", "S\xEF\xBF\xBD.LZH", true},          // what the system makes of them
    };
    for (const Case& c : cases) {
        std::string got = platform::narrow(c.wide);
        EXPECT_EQ(got, c.bytes);
        const auto* u = reinterpret_cast<const unsigned char*>(got.data());
        EXPECT_EQ(platform::valid_utf8(u, got.size()), c.name) << c.bytes;
        std::wstring w;
        errno = 0;
        EXPECT_EQ(platform::system_name(got, w), c.name) << c.bytes;
        if (c.name) {
            EXPECT_EQ(w, c.wide);
        } else {
            EXPECT_EQ(errno, EINVAL) << c.bytes;
        }
    }
}

TEST(WindowsNames, ALongPathIsGivenInItsPrefixedForm) {
    // Full paths as GetFullPathNameW gives them, and their prefixed form.
    struct Form {
        const wchar_t* full;
        const wchar_t* prefixed;
    };
    const Form forms[] = {
        {L"C:\\A\\B.LZH", L"\\\\?\\C:\\A\\B.LZH"},
        {L"\\\\host\\share\\A.LZH", L"\\\\?\\UNC\\host\\share\\A.LZH"},
        {L"\\\\?\\C:\\A.LZH", L"\\\\?\\C:\\A.LZH"},
        {L"\\\\.\\C:\\A.LZH", L"\\\\?\\C:\\A.LZH"},
    };
    for (const Form& f : forms) EXPECT_EQ(platform::prefixed_form(f.full), f.prefixed) << f.full;

    wchar_t cwd[32768];
    DWORD n = GetCurrentDirectoryW(32768, cwd);
    ASSERT_GT(n, 2u);
    std::wstring here(cwd, n);
    if (here.back() == L'\\') here.pop_back();
    const std::wstring deep = std::wstring(150, L'd') + L"\\" + std::wstring(150, L'e');
    const std::wstring drive_deep = L"C:\\" + deep;
    struct Case {
        std::wstring path;
        std::wstring form;
    };
    const Case cases[] = {
        // Short enough: as typed, the system reads it itself.
        {L"dir/ARC.LZH", L"dir/ARC.LZH"},
        {L"C:\\A\\..\\ARC.LZH.", L"C:\\A\\..\\ARC.LZH."},
        // Longer: the full path, read as the system reads one.
        {deep + L"\\ARC.LZH", L"\\\\?\\" + here + L"\\" + deep + L"\\ARC.LZH"},
        {L"C:/" + deep + L"/x/../ARC.LZH", L"\\\\?\\" + drive_deep + L"\\ARC.LZH"},
        {drive_deep + L"\\.\\ARC.LZH. .", L"\\\\?\\" + drive_deep + L"\\ARC.LZH"},
        {L"\\\\host\\share\\" + deep, L"\\\\?\\UNC\\host\\share\\" + deep},
        {L"//host/share/" + deep + L"/x/..", L"\\\\?\\UNC\\host\\share\\" + deep},
        // Given in the system's own form: as it is.
        {L"\\\\?\\" + drive_deep + L"\\..\\A.", L"\\\\?\\" + drive_deep + L"\\..\\A."},
        {L"\\\\?\\UNC\\host\\share\\" + deep, L"\\\\?\\UNC\\host\\share\\" + deep},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::long_path_form(c.path), c.form) << platform::narrow(c.path);
    }
}

TEST(WindowsNames, DisplayColumns) {
    // Widths are in terminal columns, which differ from both bytes and characters; lining up a
    // list by either would go wrong for the wide and the combining ones.
    EXPECT_EQ(platform::char_columns('A'), 1u);
    EXPECT_EQ(platform::char_columns(0x65E5), 2u);   // CJK
    EXPECT_EQ(platform::char_columns(0x0301), 0u);   // combining acute
    EXPECT_EQ(platform::char_columns(0x2554), 1u);   // a code page 437 box corner
    EXPECT_EQ(platform::char_columns(0x1F600), 2u);  // an emoji
}

// Every way into the file layer must refuse a device name, since opening one could reach a console
// or a port. Names are tried bare and inside a real folder, because Windows may take "folder\\NUL"
// for the device as well.
TEST(WindowsFiles, DeviceNamesAreNeitherOpenedNorMade) {
    ScratchFolder dir;
    platform::InStream in;
    for (const char* name : {"NUL", "nul.lzh", "CON.ZIP", "LPT1.LZH", "COM1.VEK"}) {
        // Cleared so that EINVAL can only come from the call that follows, not from the previous
        // name in the loop.
        errno = 0;
        EXPECT_FALSE(platform::in_open_file(in, dir.at(name))) << name;
        EXPECT_EQ(errno, EINVAL) << name;
        EXPECT_FALSE(platform::in_open(in, name)) << name;
        EXPECT_TRUE(platform::find_file(dir.at(name)).empty()) << name;
        EXPECT_FALSE(platform::regular_file_if_readable(name).valid) << name;
        EXPECT_FALSE(platform::file_info_of_entry(name).valid) << name;
        EXPECT_FALSE(platform::entry_access(name).exists) << name;
        platform::OutStream out;
        errno = 0;
        EXPECT_FALSE(platform::out_create(out, dir.at(name))) << name;
        EXPECT_EQ(errno, EINVAL) << name;
    }
}

TEST(WindowsFiles, NamesThatAreNoUtf8AreRefusedNotReplaced) {
    ScratchFolder dir;
    // The file whose name has U+FFFD where the unpaired surrogate was: the
    // one the system's own conversion would lead to.
    write_file(dir.at("S\xEF\xBF\xBD.LZH"), "keep");
    ASSERT_TRUE(CreateDirectoryW(platform::widen(dir.at("D\xEF\xBF\xBD")).c_str(), nullptr));
    write_file(dir.at("D\xEF\xBF\xBD\\S.LZH"), "keep");
    const std::string names[] = {
        "S\xED\xA0\x80.LZH",    // U+D800, kept as its own bytes
        "D\xED\xA0\x80\\S.LZH", // in the folder's name
        "S\xE6\x97.LZH",        // a character cut short
        "S\xC9.LZH",            // a code page 437 byte
    };
    for (const std::string& n : names) {
        std::string path = dir.at(n);
        platform::InStream in;
        platform::OutStream out;
        platform::Folder folder;
        errno = 0;
        EXPECT_FALSE(platform::in_open_file(in, path)) << n;
        EXPECT_EQ(errno, EINVAL) << n;
        errno = 0;
        EXPECT_TRUE(platform::find_file(path).empty()) << n;
        EXPECT_EQ(errno, EINVAL) << n;
        errno = 0;
        EXPECT_FALSE(platform::out_create(out, path)) << n;
        EXPECT_EQ(errno, EINVAL) << n;
        errno = 0;
        EXPECT_FALSE(platform::remove_entry(path)) << n;
        EXPECT_EQ(errno, EINVAL) << n;
        EXPECT_FALSE(platform::entry_access(path).exists) << n;
        EXPECT_FALSE(platform::file_info_of_entry(path).valid) << n;
        EXPECT_FALSE(platform::folder_open(folder, platform::folder_of(path)) &&
                     !platform::folder_find(folder, platform::last_component(path)).empty())
            << n;
        platform::folder_close(folder);
    }
    EXPECT_EQ(read_file(dir.at("S\xEF\xBF\xBD.LZH")), "keep");
    EXPECT_EQ(read_file(dir.at("D\xEF\xBF\xBD\\S.LZH")), "keep");
    DeleteFileW(platform::widen(dir.at("D\xEF\xBF\xBD\\S.LZH")).c_str());
    RemoveDirectoryW(platform::widen(dir.at("D\xEF\xBF\xBD")).c_str());
}

TEST(WindowsFiles, PathsPastMaxPathAreOpened) {
    ScratchFolder dir;
    // Two folders deep, the path past MAX_PATH whatever the temporary
    // folder's own length; each made by the system's own long form.
    const std::string one(130, 'a'), two(130, 'b');
    const std::string deep = dir.at(one) + "\\" + two;
    for (const std::string& f : {dir.at(one), deep}) {
        ASSERT_TRUE(CreateDirectoryW(platform::long_path_form(platform::widen(f)).c_str(), nullptr))
            << GetLastError();
    }
    const std::string arc = deep + "\\ARC.LZH";
    ASSERT_GT(arc.size(), size_t(MAX_PATH));
    write_file(arc, "archive");
    // Another spelling of it: '/', "..", and the dot the system drops.
    const std::string other = dir.path + "/" + one + "/" + two + "/../" + two + "/arc.lzh.";
    EXPECT_EQ(read_file(other), "archive");
    EXPECT_TRUE(platform::same_file(platform::file_info_of_path(arc),
                                    platform::file_info_of_path(other)));
    EXPECT_FALSE(platform::find_file(other).empty());
    EXPECT_TRUE(platform::entry_access(other).writable);
    // A device name is refused there as anywhere, before any prefix.
    errno = 0;
    EXPECT_TRUE(platform::find_file(deep + "\\NUL.LZH").empty());
    EXPECT_EQ(errno, EINVAL);

    // Replaced through its folder, by the rename of the new file's handle.
    platform::Folder folder;
    ASSERT_TRUE(platform::folder_open(folder, deep));
    EXPECT_EQ(platform::folder_find(folder, "arc.lzh"), "ARC.LZH");
    platform::InStream in;
    platform::FileInfo seen;
    ASSERT_TRUE(platform::open_entry_reading(folder, "ARC.LZH", true, in, seen));
    ASSERT_TRUE(platform::lock_exclusive(in));
    platform::Replacement r;
    ASSERT_TRUE(platform::replace_begin(r, folder, 0600, &in));
    ASSERT_EQ(platform::out_write(r.out, "new", 3), 3u);
    ASSERT_TRUE(platform::replace_keep_attributes(r, in, seen));
    ASSERT_TRUE(platform::replace_finish(r));
    ASSERT_TRUE(platform::replace_commit(r, "ARC.LZH", &seen));
    platform::replace_abandon(r);
    platform::in_close(in);
    platform::folder_close(folder);
    EXPECT_EQ(read_file(arc), "new");

    EXPECT_TRUE(platform::remove_entry(other));
    EXPECT_FALSE(exists(arc));
    RemoveDirectoryW(platform::long_path_form(platform::widen(deep)).c_str());
    RemoveDirectoryW(platform::long_path_form(platform::widen(dir.at(one))).c_str());
}

// Opening a folder must fail with EISDIR and a missing file with ENOENT, so that callers can tell
// the two apart.
TEST(WindowsFiles, OnlyDiskFilesAreRead) {
    ScratchFolder dir;
    platform::InStream in;
    errno = 0;
    EXPECT_FALSE(platform::in_open_file(in, dir.path));
    EXPECT_EQ(errno, EISDIR);
    errno = 0;
    // The second opener must refuse a folder with the same error as in_open_file.
    EXPECT_FALSE(platform::in_open(in, dir.path));
    EXPECT_EQ(errno, EISDIR);
    errno = 0;
    EXPECT_FALSE(platform::in_open_file(in, dir.at("ABSENT.LZH")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(platform::regular_file_if_readable(dir.path).valid);
    // A folder can still be described, though it can't be read: this look-up reports its kind
    // where regular_file_if_readable gives nothing valid.
    EXPECT_EQ(platform::file_info_of_path(dir.path).kind, platform::FileInfo::DIRECTORY);
}

TEST(WindowsFiles, BytesPassUnchanged) {
    ScratchFolder dir;
    // What a text mode would change: line ends, a Ctrl-Z, a lone CR.
    const std::string bytes("a\nb\r\nc\x1a" "d\re\0f", 12);
    // The 12 bytes include a null, which is why the string is built with an explicit length.
    // Without it the string would end before the null and lose the last two bytes.
    write_file(dir.at("RAW.BIN"), bytes);
    EXPECT_EQ(read_file(dir.at("RAW.BIN")), bytes);
    platform::InStream in;
    ASSERT_TRUE(platform::in_open_file(in, dir.at("RAW.BIN")));
    uint64_t len = 0;
    ASSERT_TRUE(platform::in_length(in, len));
    EXPECT_EQ(len, bytes.size());
    // Offset 7 is the byte just after the Ctrl-Z. A text mode would end the file at that Ctrl-Z,
    // or shift the offset by dropping the CR before it.
    platform::in_seek_set(in, 7);
    EXPECT_EQ(platform::in_getc(in), 'd');
    platform::in_close(in);
}

TEST(WindowsFiles, IdentityIsTheVolumeAndFileId) {
    ScratchFolder dir;
    write_file(dir.at("ONE.LZH"), "one");
    write_file(dir.at("TWO.LZH"), "one");
    platform::FileInfo one = platform::file_info_of_path(dir.at("ONE.LZH"));
    platform::FileInfo two = platform::file_info_of_path(dir.at("TWO.LZH"));
    ASSERT_TRUE(one.valid);
    ASSERT_TRUE(two.valid);
    EXPECT_EQ(one.kind, platform::FileInfo::REGULAR);
    EXPECT_EQ(one.size, 3u);
    // Two files of the same bytes are two files; one file by another case
    // of its name, another spelling of its path or an open stream is one.
    EXPECT_FALSE(platform::same_file(one, two));
    EXPECT_NE(one.number, 0u);
    EXPECT_TRUE(platform::same_file(one, platform::file_info_of_entry(dir.at("one.lzh"))));
    EXPECT_TRUE(platform::same_file(one, platform::file_info_of_path(dir.path + "/./ONE.LZH")));
    platform::InStream in;
    ASSERT_TRUE(platform::in_open_file(in, dir.at("One.Lzh")));
    // The 128-bit identity where the system gives one (the 64-bit index
    // is not unique on ReFS), all of it compared.
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(as_handle(in.fd), FileIdInfo, &id, sizeof id)) {
        uint64_t low, high;
        std::memcpy(&low, id.FileId.Identifier, 8);
        std::memcpy(&high, id.FileId.Identifier + 8, 8);
        EXPECT_EQ(one.device, id.VolumeSerialNumber);
        EXPECT_EQ(one.number, low);
        EXPECT_EQ(one.number_high, high);
    }
    platform::FileInfo twin = one;
    twin.number_high ^= 1;
    EXPECT_FALSE(platform::same_file(one, twin));
    EXPECT_TRUE(platform::same_file(one, platform::file_info(in)));
    EXPECT_TRUE(platform::same_state(one, platform::file_info(in)));
    platform::in_close(in);
    // A write changes the state the splitter checks, not the identity.
    platform::InStream again;
    HANDLE h = CreateFileW(platform::widen(dir.at("ONE.LZH")).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(h, "xy", 2, &put, nullptr);
    CloseHandle(h);
    platform::FileInfo now = platform::file_info_of_path(dir.at("ONE.LZH"));
    EXPECT_TRUE(platform::same_file(one, now));
    EXPECT_FALSE(platform::same_state(one, now));
}

TEST(WindowsFiles, LookUpAccessAndRemoval) {
    ScratchFolder dir;
    write_file(dir.at("ARC.LZH"), "x");
    // The file system's own look-up finds any case of the name.
    EXPECT_FALSE(platform::find_file(dir.at("arc.lzh")).empty());
    errno = 0;
    EXPECT_TRUE(platform::find_file(dir.at("NONE.LZH")).empty());
    EXPECT_EQ(errno, ENOENT);
    platform::EntryAccess a = platform::entry_access(dir.at("ARC.LZH"));
    EXPECT_TRUE(a.exists && a.regular && a.readable && a.writable);
    // Read-only takes away writing but not reading, and write_error must give the reason as an
    // errno value.
    SetFileAttributesW(platform::widen(dir.at("ARC.LZH")).c_str(), FILE_ATTRIBUTE_READONLY);
    a = platform::entry_access(dir.at("ARC.LZH"));
    EXPECT_TRUE(a.exists && a.readable);
    EXPECT_FALSE(a.writable);
    EXPECT_EQ(a.write_error, EACCES);
    // Made writable again so that the removal that follows is tested on an ordinary file.
    SetFileAttributesW(platform::widen(dir.at("ARC.LZH")).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(platform::remove_entry(dir.at("ARC.LZH")));
    EXPECT_FALSE(exists(dir.at("ARC.LZH")));
    // Removing the same name twice must fail the second time with ENOENT, not pass as done.
    errno = 0;
    EXPECT_FALSE(platform::remove_entry(dir.at("ARC.LZH")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(platform::entry_access(dir.at("ARC.LZH")).exists);
    // A folder is no entry to remove, and says so as on POSIX.
    ASSERT_TRUE(CreateDirectoryW(platform::widen(dir.at("T2.LZH")).c_str(), nullptr));
    errno = 0;
    EXPECT_FALSE(platform::remove_entry(dir.at("T2.LZH")));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(exists(dir.at("T2.LZH")));
    // Removed here because ScratchFolder's clean-up deletes only files and would leave the folder
    // behind.
    RemoveDirectoryW(platform::widen(dir.at("T2.LZH")).c_str());
}

// Follows both endings of a replacement on one archive. The calls run in the order begin, write,
// keep attributes, finish, commit, and abandon ends one that is given up. The archive stays open
// and locked from before the first begin until after the commit.
TEST(WindowsReplace, CommitReplacesTheNameAbandonLeavesNothing) {
    ScratchFolder dir;
    write_file(dir.at("ARC.VEK"), "old bytes");
    platform::Folder folder;
    ASSERT_TRUE(platform::folder_open(folder, dir.path));
    // The name the entry is stored under, however it was typed; a
    // wildcard matches nothing.
    EXPECT_EQ(platform::folder_find(folder, "arc.vek"), "ARC.VEK");
    // Win32 drops a dot or a space at the end of a name, so these reach the same entry, and the
    // stored name must come back.
    EXPECT_EQ(platform::folder_find(folder, "ARC.VEK."), "ARC.VEK");
    EXPECT_EQ(platform::folder_find(folder, "ARC.VEK "), "ARC.VEK");
    // A find call given these patterns would match ARC.VEK, so a typed wildcard could lead to a
    // file the user did not name.
    EXPECT_EQ(platform::folder_find(folder, "A*.VEK"), "");
    EXPECT_EQ(platform::folder_find(folder, "AR?.VEK"), "");
    EXPECT_EQ(platform::folder_find(folder, "NONE.VEK"), "");

    platform::InStream arc;
    platform::FileInfo seen;
    ASSERT_TRUE(platform::open_entry_reading(folder, "ARC.VEK", true, arc, seen));
    ASSERT_TRUE(platform::lock_exclusive(arc));
    // A second run finds the archive locked.
    platform::InStream second;
    platform::FileInfo second_seen;
    // Opening a second time succeeds; only the lock is refused. Callers must therefore check
    // lock_exclusive and not take an open stream as proof that the archive is theirs.
    ASSERT_TRUE(platform::open_entry_reading(folder, "ARC.VEK", true, second, second_seen));
    EXPECT_FALSE(platform::lock_exclusive(second));
    platform::in_close(second);

    // Given up: the temporary file goes, the archive is as it was.
    platform::Replacement gone;
    ASSERT_TRUE(platform::replace_begin(gone, folder, 0600));
    // The path is asked for without naming a replacement, so it must be read while one is under
    // way. After abandon it is empty, which is why the test keeps a copy.
    std::string temp = platform::replace_temp_path();
    ASSERT_FALSE(temp.empty());
    // The temporary file sits in the archive's own folder, so it is on the same volume and can
    // take the archive's name by a rename.
    EXPECT_EQ(platform::folder_of(temp), dir.path);
    EXPECT_TRUE(exists(temp));
    // Some bytes are written first, so abandon has to close and remove a file in use, not just an
    // empty one.
    platform::out_write(gone.out, "half", 4);
    platform::replace_abandon(gone);
    EXPECT_FALSE(exists(temp));
    EXPECT_EQ(platform::replace_temp_path(), "");
    EXPECT_EQ(read_file(dir.at("ARC.VEK")), "old bytes");

    // Put in place while the archive is still open and locked.
    platform::Replacement r;
    ASSERT_TRUE(platform::replace_begin(r, folder, 0600));
    temp = platform::replace_temp_path();
    ASSERT_EQ(platform::out_write(r.out, "new", 3), 3u);
    // Takes the old archive's attributes from its open stream, so it has to run before arc is
    // closed and before the new file takes its name.
    ASSERT_TRUE(platform::replace_keep_attributes(r, arc, seen));
    ASSERT_TRUE(platform::replace_finish(r));
    // Passing seen makes the commit depend on the name still holding the file that was opened.
    ASSERT_TRUE(platform::replace_commit(r, "ARC.VEK", &seen));
    platform::in_close(arc);
    EXPECT_EQ(read_file(dir.at("ARC.VEK")), "new");
    EXPECT_FALSE(exists(temp));
    platform::replace_abandon(r);  // nothing left to remove
    EXPECT_EQ(read_file(dir.at("ARC.VEK")), "new");
    platform::folder_close(folder);
}

// The access list of the file open as `h`, as text ("" when the file
// system keeps none).
std::string access_list(HANDLE h) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                        nullptr, &sd) != ERROR_SUCCESS) {
        return "";
    }
    LPWSTR text = nullptr;
    std::string out;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
        out = platform::narrow(text, wcslen(text));
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

std::string access_list(const std::string& path) {
    HANDLE h = CreateFileW(platform::widen(path).c_str(), READ_CONTROL, platform::SHARE_ALL,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::string out = h == INVALID_HANDLE_VALUE ? "<none>" : access_list(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return out;
}

// This user's security identifier, as text.
std::string own_sid() {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
    unsigned char buf[256];
    DWORD n = 0;
    std::string out;
    LPWSTR text = nullptr;
    if (GetTokenInformation(token, TokenUser, buf, sizeof buf, &n) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text)) {
        out = platform::narrow(text, wcslen(text));
        LocalFree(text);
    }
    CloseHandle(token);
    return out;
}

TEST(WindowsReplace, TheNewFileIsNeverMoreOpenThanTheArchive) {
    ScratchFolder dir;
    write_file(dir.at("ARC.VEK"), "old bytes");
    // A private archive: only its user may read it, in a folder others may.
    std::string sddl = "D:P(A;;FA;;;" + own_sid() + ")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        platform::widen(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr));
    ASSERT_TRUE(SetFileSecurityW(platform::widen(dir.at("ARC.VEK")).c_str(),
                                 DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    std::string archive = access_list(dir.at("ARC.VEK"));
    write_file(dir.at("NEW"), "");
    std::string fresh = access_list(dir.at("NEW"));
    if (archive.empty() || archive == fresh) GTEST_SKIP() << "no access lists kept here";

    platform::Folder folder;
    ASSERT_TRUE(platform::folder_open(folder, dir.path));
    platform::InStream arc;
    platform::FileInfo seen;
    ASSERT_TRUE(platform::open_entry_reading(folder, "ARC.VEK", true, arc, seen));
    ASSERT_TRUE(platform::lock_exclusive(arc));
    platform::Replacement r;
    ASSERT_TRUE(platform::replace_begin(r, folder, 0600, &arc));
    std::string temp = platform::replace_temp_path();
    // From its first byte, before anything is written.
    EXPECT_EQ(access_list(as_handle(r.out.fd)), archive);
    // Others may read it meanwhile, never change, rename or remove it.
    std::wstring w = platform::widen(temp);
    HANDLE other = CreateFileW(w.c_str(), GENERIC_WRITE, platform::SHARE_ALL, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    EXPECT_FALSE(DeleteFileW(w.c_str()));
    EXPECT_FALSE(MoveFileW(w.c_str(), platform::widen(dir.at("MOVED")).c_str()));
    HANDLE reader = CreateFileW(w.c_str(), GENERIC_READ, platform::SHARE_ALL, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

    ASSERT_EQ(platform::out_write(r.out, "new", 3), 3u);
    ASSERT_TRUE(platform::replace_keep_attributes(r, arc, seen));
    ASSERT_TRUE(platform::replace_finish(r));
    ASSERT_TRUE(platform::replace_commit(r, "ARC.VEK", &seen));
    platform::in_close(arc);
    EXPECT_EQ(read_file(dir.at("ARC.VEK")), "new");
    // Where the list is kept as it was set (not under wine, which keeps
    // Unix permission bits instead and reads the list back from them, so
    // that its folder's entries are added when it is set again).
    if (archive == sddl) {
        EXPECT_EQ(access_list(dir.at("ARC.VEK")), archive);
    }

    // Without a file to be like (murvel's save file): what a new file in
    // that folder gets.
    platform::Replacement save;
    ASSERT_TRUE(platform::replace_begin(save, folder, 0600));
    EXPECT_EQ(access_list(as_handle(save.out.fd)), fresh);
    platform::replace_abandon(save);
    platform::folder_close(folder);
}

TEST(WindowsReplace, TheTemporaryFileIsRemovedThroughItsOwnHandle) {
    ScratchFolder dir;
    platform::Folder folder;
    ASSERT_TRUE(platform::folder_open(folder, dir.path));
    struct Case {
        const char* what;
        unsigned mode;
        bool signal;  // removed as Ctrl-C removes it, else abandoned
        bool finished;
    };
    const Case cases[] = {
        {"abandoned while written", 0600, false, false},
        {"abandoned once finished", 0600, false, true},
        {"read-only, abandoned", 0444, false, false},
        {"Ctrl-C while written", 0600, true, false},
        {"Ctrl-C once finished", 0444, true, true},
    };
    for (const Case& c : cases) {
        platform::Replacement r;
        ASSERT_TRUE(platform::replace_begin(r, folder, c.mode)) << c.what;
        std::string temp = platform::replace_temp_path();
        platform::out_write(r.out, "some bytes", 10);
        if (c.finished) {
            ASSERT_TRUE(platform::replace_finish(r)) << c.what;
        }
        if (c.signal) {
            platform::replace_remove_on_signal();
            // The process ends then, its handles closed with it.
            platform::out_abandon(r.out);
        } else {
            platform::replace_abandon(r);
        }
        EXPECT_FALSE(exists(temp)) << c.what;
        EXPECT_EQ(platform::replace_temp_path(), "") << c.what;
        platform::replace_abandon(r);
    }
    platform::folder_close(folder);
}

// A folder in `dir` whose full path is `length` characters long, made the
// current folder; the old one is current again, and the folder gone with
// what is in it, at the end.
struct DeepCurrentFolder {
    std::wstring old;
    std::string path;
    explicit DeepCurrentFolder(const ScratchFolder& dir, size_t length) {
        wchar_t buf[32768];
        DWORD n = GetCurrentDirectoryW(32768, buf);
        old.assign(buf, n);
        path = dir.at("");
        path += std::string(length - path.size(), 'q');
        // Made by its prefixed form: past 248 characters a folder is made
        // only so on Windows.
        CreateDirectoryW(platform::prefixed_form(platform::widen(path)).c_str(), nullptr);
        SetCurrentDirectoryW(platform::widen(path).c_str());
    }
    ~DeepCurrentFolder() {
        SetCurrentDirectoryW(old.c_str());
        std::wstring w = platform::prefixed_form(platform::widen(path));
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((w + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") DeleteFileW((w + L"\\" + name).c_str());
            } while (FindNextFileW(h, &found));
            FindClose(h);
        }
        RemoveDirectoryW(w.c_str());
    }
    // Whether it is the current folder now.
    bool current() const {
        wchar_t buf[32768];
        DWORD n = GetCurrentDirectoryW(32768, buf);
        std::string now = platform::narrow(buf, n);
        return now == path || now == path + "\\";
    }
};

TEST(WindowsNames, ANameInAFolderIsNeverReadAsAPathInTheCurrentOne) {
    ScratchFolder dir;
    // The current folder's path and a name in it reach MAX_PATH together.
    DeepCurrentFolder here(dir, MAX_PATH - 6);
    ASSERT_TRUE(here.current()) << here.path;
    struct Case {
        std::string name;
        std::wstring leaf;  // empty: refused, with `error`
        int error;
    };
    const Case cases[] = {
        {"ARC.VEK", L"ARC.VEK", 0},
        {"na\xC3\xAFve.vek", L"na\x00EFve.vek", 0},
        // No reading of it: the dots and spaces that end it are kept.
        {"ARC.VEK. .", L"ARC.VEK. .", 0},
        {"NUL.VEK", L"", EINVAL},
        {"CON", L"", EINVAL},
        {"S\xED\xA0\x80.VEK", L"", EINVAL},
        {"S\xC9.VEK", L"", EINVAL},
        {"", L"", ENOENT},
    };
    for (const Case& c : cases) {
        std::wstring leaf = L"unchanged";
        errno = 0;
        EXPECT_EQ(platform::system_leaf(c.name, leaf), c.error == 0) << c.name;
        if (c.error == 0) {
            EXPECT_EQ(leaf, c.leaf) << c.name;
        } else {
            EXPECT_EQ(errno, c.error) << c.name;
        }
    }
    // A path, by contrast, is read in the current folder.
    std::wstring w;
    ASSERT_TRUE(platform::system_name("ARC.VEK", w));
    EXPECT_EQ(w, platform::prefixed_form(platform::widen(here.path + "\\ARC.VEK")));
}

TEST(WindowsReplace, TheNewFileGetsItsNameInTheFolderOpenedWhateverTheCurrentOne) {
    ScratchFolder dir;
    DeepCurrentFolder here(dir, MAX_PATH - 6);
    ASSERT_TRUE(here.current()) << here.path;
    struct Case {
        const char* what;
        std::string folder;  // as opened
        std::string archive; // the archive's full path
    };
    const Case cases[] = {
        {"the current folder, as \".\"", ".", here.path + "\\ARC.VEK"},
        {"the current folder, by its full path", here.path, here.path + "\\ARC.VEK"},
        {"another folder", dir.path, dir.at("ARC.VEK")},
    };
    for (const Case& c : cases) {
        write_file(c.archive, "old bytes");
        platform::Folder folder;
        ASSERT_TRUE(platform::folder_open(folder, c.folder)) << c.what;
        platform::InStream arc;
        platform::FileInfo seen;
        ASSERT_TRUE(platform::open_entry_reading(folder, "ARC.VEK", true, arc, seen)) << c.what;
        ASSERT_TRUE(platform::lock_exclusive(arc)) << c.what;
        platform::Replacement r;
        ASSERT_TRUE(platform::replace_begin(r, folder, 0600, &arc)) << c.what;
        std::string temp = platform::replace_temp_path();
        ASSERT_EQ(platform::out_write(r.out, "new", 3), 3u);
        ASSERT_TRUE(platform::replace_keep_attributes(r, arc, seen)) << c.what;
        ASSERT_TRUE(platform::replace_finish(r)) << c.what;
        EXPECT_TRUE(platform::replace_commit(r, "ARC.VEK", &seen)) << c.what;
        platform::replace_abandon(r);
        platform::in_close(arc);
        platform::folder_close(folder);
        EXPECT_EQ(read_file(c.archive), "new") << c.what;
        EXPECT_FALSE(exists(temp)) << c.what;
        EXPECT_TRUE(platform::remove_entry(c.archive)) << c.what;
    }
}

// Covers two reasons for commit to refuse: another file has taken the name, or the file is
// read-only. Each time the archive must keep its bytes.
TEST(WindowsReplace, ChangedOrReadOnlyArchiveIsNotReplaced) {
    ScratchFolder dir;
    write_file(dir.at("ARC.VEK"), "old");
    platform::Folder folder;
    ASSERT_TRUE(platform::folder_open(folder, dir.path));
    platform::FileInfo seen = platform::folder_entry(folder, "ARC.VEK");
    ASSERT_TRUE(seen.valid);

    // Another file under the name since it was seen.
    ASSERT_TRUE(platform::remove_entry(dir.at("ARC.VEK")));
    write_file(dir.at("ARC.VEK"), "other");
    platform::Replacement r;
    ASSERT_TRUE(platform::replace_begin(r, folder, 0600));
    std::string temp = platform::replace_temp_path();
    platform::out_write(r.out, "new", 3);
    ASSERT_TRUE(platform::replace_finish(r));
    EXPECT_FALSE(platform::replace_commit(r, "ARC.VEK", &seen));
    // A failed commit leaves the temporary file in place, and the caller must abandon the
    // replacement to be rid of it.
    platform::replace_abandon(r);
    EXPECT_EQ(read_file(dir.at("ARC.VEK")), "other");
    EXPECT_FALSE(exists(temp));

    // DOS's read-only file.
    seen = platform::folder_entry(folder, "ARC.VEK");
    SetFileAttributesW(platform::widen(dir.at("ARC.VEK")).c_str(), FILE_ATTRIBUTE_READONLY);
    // Looked up again after the attribute is set, so that the refusal below comes from read-only
    // and not from a difference to what was seen before.
    seen = platform::folder_entry(folder, "ARC.VEK");
    EXPECT_FALSE(platform::folder_may_write(folder, "ARC.VEK"));
    // Beginning and finishing still work, because only the temporary file is touched until commit.
    ASSERT_TRUE(platform::replace_begin(r, folder, 0600));
    platform::out_write(r.out, "new", 3);
    ASSERT_TRUE(platform::replace_finish(r));
    EXPECT_FALSE(platform::replace_commit(r, "ARC.VEK", &seen));
    platform::replace_abandon(r);
    EXPECT_EQ(read_file(dir.at("ARC.VEK")), "other");
    platform::folder_close(folder);
}

// Writes into the existing file instead of putting a new one under its name. The identity is
// compared when the file is opened, so a name that leads to any file but the one seen is refused.
TEST(WindowsReplace, InPlaceOnlyTheFileSeen) {
    ScratchFolder dir;
    // Longer than the text that replaces it: 20 bytes against 3. If the old length were kept, the
    // end of this comment would follow "new".
    write_file(dir.at("ARC.CMT"), "a longer old comment");
    write_file(dir.at("OTHER.CMT"), "x");
    platform::Folder folder;
    ASSERT_TRUE(platform::folder_open(folder, dir.path));
    platform::FileInfo seen = platform::folder_entry(folder, "ARC.CMT");
    platform::Replacement r;
    // OTHER.CMT exists and can be written, so only its identity, which differs from seen, can be
    // the reason to refuse.
    EXPECT_FALSE(platform::replace_in_place(r, folder, "OTHER.CMT", seen));
    ASSERT_TRUE(platform::replace_in_place(r, folder, "ARC.CMT", seen));
    // No temporary file is made in this mode, so there is none to clean up.
    EXPECT_EQ(platform::replace_temp_path(), "");
    platform::out_write(r.out, "new", 3);
    ASSERT_TRUE(platform::replace_finish(r));
    // No file is passed to compare with, as replace_in_place has already checked it against seen.
    ASSERT_TRUE(platform::replace_commit(r, "ARC.CMT", nullptr));
    EXPECT_EQ(read_file(dir.at("ARC.CMT")), "new");
    platform::folder_close(folder);
}

TEST(WindowsReplace, FolderOpenRefusesFilesAndDevices) {
    ScratchFolder dir;
    write_file(dir.at("ARC.VEK"), "x");
    platform::Folder folder;
    errno = 0;
    // A file where a folder is needed gives ENOTDIR, so the caller can report it apart from a
    // missing folder.
    EXPECT_FALSE(platform::folder_open(folder, dir.at("ARC.VEK")));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(platform::folder_open(folder, "NUL"));
    EXPECT_FALSE(platform::folder_open(folder, dir.at("NONE")));
    // After the failed opens the handle must hold -1, the mark of a folder that is not open.
    EXPECT_EQ(folder.handle, -1);
}

// The characters of row `y` of the console `h`.
std::wstring console_row(HANDLE h, SHORT y, SHORT width) {
    std::wstring row(static_cast<size_t>(width), L'\0');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(h, row.data(), static_cast<DWORD>(width), {0, y}, &got);
    row.resize(got);
    return row;
}

// What a console shows, so only where there is one: the windows preset
// runs these in a pseudo-terminal too, where wine makes one (and sets
// KESTRAN_CONSOLE_TESTS, so that they fail there without one).
TEST(WindowsConsole, TheRestOfTheRowIsBlankedUpToItsLastColumn) {
    HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!platform::is_console(h)) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (std::getenv("KESTRAN_CONSOLE_TESTS") != nullptr) FAIL() << "no console";
        GTEST_SKIP() << "no console";
    }
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(h, &mode));
    // A console before Windows 10: no terminal sequences.
    SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING));
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(h, &info));
    const SHORT width = info.dwSize.X, y = info.dwCursorPosition.Y;
    ASSERT_GT(width, 8);
    for (SHORT at : {SHORT(0), SHORT(5), SHORT(width - 2), SHORT(width - 1)}) {
        std::wstring full(static_cast<size_t>(width), L'x');
        DWORD put = 0;
        WriteConsoleOutputCharacterW(h, full.data(), static_cast<DWORD>(width), {0, y}, &put);
        SetConsoleCursorPosition(h, {at, y});
        platform::blank_line_end(h);
        std::wstring want = full;
        for (SHORT i = at; i < width - 1; ++i) want[static_cast<size_t>(i)] = L' ';
        EXPECT_EQ(console_row(h, y, width), want) << at;
        ASSERT_TRUE(GetConsoleScreenBufferInfo(h, &info));
        EXPECT_EQ(info.dwCursorPosition.X, at);
        EXPECT_EQ(info.dwCursorPosition.Y, y);
    }
    // The progress line's erase on standard output, where that is this
    // console: blanks, no sequence shown.
    platform::Display d = platform::display_for(stdout);
    if (d.terminal) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        ASSERT_TRUE(GetConsoleScreenBufferInfo(h, &info));
        const SHORT row = info.dwCursorPosition.Y;
        std::wstring full(static_cast<size_t>(width), L'x');
        DWORD put = 0;
        WriteConsoleOutputCharacterW(h, full.data(), static_cast<DWORD>(width), {0, row}, &put);
        std::fputs("   4 bytes", stdout);
        platform::erase_line_end(stdout, d);
        std::fflush(stdout);
        std::wstring want =
            L"   4 bytes" + std::wstring(static_cast<size_t>(width) - 11, L' ') + L"x";
        EXPECT_EQ(console_row(h, row, width), want);
        std::fputs("\n", stdout);
    }
    SetConsoleMode(h, mode);
    CloseHandle(h);
}

}  // namespace

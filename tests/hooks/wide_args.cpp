// Starts a Windows program with arguments of any UTF-16, valid or not,
// for the end-to-end tests of the Windows build: what a program started
// from another Windows program can be given, and a command line typed
// through wine cannot (wine turns the bytes it is given into valid UTF-16).
//
//   wide_args.exe PROGRAM ARG0 ARG...
//
// PROGRAM is the name of a program beside this one (kestran.exe); ARG0 is
// the program's own name as it is given it, ARG its arguments.  In every
// ARG0 and ARG a "\uXXXX" stands for the one UTF-16 unit XXXX (hex), an
// unpaired surrogate too.  The standard streams pass through; the status
// is the program's.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring decoded(const wchar_t* s) {
    std::wstring out;
    for (size_t i = 0; s[i] != L'\0'; ++i) {
        if (s[i] == L'\\' && s[i + 1] == L'u' && std::wcslen(s + i) >= 6) {
            std::wstring hex(s + i + 2, 4);
            out += static_cast<wchar_t>(std::wcstoul(hex.c_str(), nullptr, 16));
            i += 5;
        } else {
            out += s[i];
        }
    }
    return out;
}

// `arg` as the C runtime's command line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, L'\\');
    return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputws(L"usage: wide_args.exe PROGRAM ARG0 [ARG...]\n", stderr);
        return 2;
    }
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self, n);
    program = program.substr(0, program.find_last_of(L"\\/") + 1) + argv[1];
    std::wstring line;
    for (int i = 2; i < argc; ++i) line += (i > 2 ? L" " : L"") + quoted(decoded(argv[i]));
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &start, &child)) {
        std::fwprintf(stderr, L"wide_args.exe: %ls not started (error %lu)\n", program.c_str(),
                      GetLastError());
        return 127;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}

/*
 * Converts the process's wide arguments to owned strings, then runs program_main on pointers into
 * them and returns its result.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "platform/entry.h"

// The command line as the system gives it, UTF-16, handed on as UTF-8.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const wchar_t* w = wargv[i];
        int wlen = static_cast<int>(wcslen(w));
        // An empty argument measures 0 and stays an empty string, keeping its place.
        int n = WideCharToMultiByte(CP_UTF8, 0, w, wlen, nullptr, 0, nullptr, nullptr);
        std::string a(static_cast<size_t>(n > 0 ? n : 0), '\0');
        if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, wlen, a.data(), n, nullptr, nullptr);
        args.push_back(std::move(a));
    }
    std::vector<char*> argv;
    // Taken only once args is full: growing it could move the characters.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return program_main(argc, argv.data());
}

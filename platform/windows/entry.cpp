#include <windows.h>

#include <string>
#include <vector>

#include "platform/entry.h"
#include "platform/windows/win32.h"

// The command line as the system gives it, UTF-16, handed on as UTF-8.
// Every argument is kept as it is, one that is no valid UTF-16 too (see
// narrow): it is refused only where the program uses it as a name.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(platform::narrow(wargv[i], wcslen(wargv[i])));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return program_main(argc, argv.data());
}

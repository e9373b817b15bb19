// A scratch folder for the fuzz targets that need real files: made once
// per process (in memory where the system has /dev/shm), entered, and
// emptied of what a run left there.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

inline void empty_folder(int at, const std::vector<std::string>& keep = {});

inline std::string& scratch_path() {
    static std::string path;
    return path;
}

// Makes the folder and enters it, to be removed when the process ends
// (run the target with absolute paths: its own folder is not the one it
// was started in); the process ends when it cannot.
inline void enter_scratch(const char* tag) {
    std::string tmpl = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm/") : "/tmp/") +
                       tag + ".XXXXXX";
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr || chdir(path.data()) != 0) {
        std::perror("scratch folder");
        std::exit(1);
    }
    scratch_path() = path.data();
    std::atexit([] {
        int fd = open(scratch_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            empty_folder(fd);
            close(fd);
        }
        rmdir(scratch_path().c_str());
    });
}

// The names in folder `at` (open), "." and ".." left out.
inline std::vector<std::string> names_in(int at) {
    std::vector<std::string> names;
    int fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) std::abort();
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    return names;
}

// Removes everything in folder `at` but the names in `keep` (one level
// of folders deep, which is all the targets make).
inline void empty_folder(int at, const std::vector<std::string>& keep) {
    for (const std::string& n : names_in(at)) {
        bool kept = false;
        for (const std::string& k : keep) kept = kept || k == n;
        if (kept) continue;
        if (unlinkat(at, n.c_str(), 0) == 0) continue;
        int sub = openat(at, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) std::abort();
        empty_folder(sub);
        close(sub);
        if (unlinkat(at, n.c_str(), AT_REMOVEDIR) != 0) std::abort();
    }
}

// Writes a file of the scratch folder; false when the name cannot hold one.
inline bool write_file(const std::string& name, const uint8_t* data, size_t size) {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    return ok;
}

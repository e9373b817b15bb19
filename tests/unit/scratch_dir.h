// A scratch folder for tests that need real files, removed afterwards,
// and whole-file reads and writes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

struct ScratchDir {
    std::string path;
    // A new folder of a fresh random name in the system's temporary
    // folder (create_directory fails on a name that exists: no folder is
    // ever shared).
    ScratchDir() {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = ".";
        std::random_device random;
        for (int tries = 0; tries < 100; ++tries) {
            std::filesystem::path p = base / ("kestran-unit-" + std::to_string(random()));
            if (std::filesystem::create_directory(p, ec)) {
                path = p.generic_string();
                return;
            }
        }
        std::abort();
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
    // The names of the entries in the folder.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path)) {
            out.insert(e.path().filename().string());
        }
        return out;
    }
};

inline std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::vector<unsigned char>& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

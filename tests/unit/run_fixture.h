// A run state that reads an archive from memory and captures its output:
// the one the splitter's unit tests share.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "splitter/run_state.h"

#ifndef _WIN32
struct Captured {
    char* data = nullptr;
    size_t len = 0;
    FILE* f = nullptr;
    Captured() { f = open_memstream(&data, &len); }
    ~Captured() {
        if (f) std::fclose(f);
        std::free(data);
    }
    std::string text() {
        std::fflush(f);
        return std::string(data, len);
    }
};
#else
// No memory streams in the Windows C library: a temporary file, read back.
struct Captured {
    FILE* f = nullptr;
    Captured() { f = std::tmpfile(); }
    ~Captured() {
        if (f) std::fclose(f);
    }
    std::string text() {
        std::fflush(f);
        long end = std::ftell(f);
        std::string s(static_cast<size_t>(end), '\0');
        std::rewind(f);
        size_t got = std::fread(s.data(), 1, s.size(), f);
        s.resize(got);
        std::fseek(f, 0, SEEK_END);
        return s;
    }
};
#endif

struct RunFixture {
    std::unique_ptr<RunState> st = std::make_unique<RunState>();
    Captured out, err;
    std::vector<unsigned char> source;

    explicit RunFixture(const char* kind = ".LZH") {
        st->out = out.f;
        st->err = err.f;
        st->ArchiveKind = kind;
        st->archive_name = std::string("TEST") + kind;
        recognise_kind(*st);
    }
    void read_from(const std::vector<unsigned char>& bytes) {
        source = bytes;
        platform::in_open_memory(st->fp, source.data(), source.size());
    }
    RunState& operator*() { return *st; }
    RunState* operator->() { return st.get(); }
};

// The check that failed (both texts empty when none did).
struct Failure {
    std::string expression, message;
};

// Catalogues `bytes` as the fixture's kind; returns the failed check.
inline Failure catalogue_bytes(RunFixture& f, const std::vector<unsigned char>& bytes) {
    f.read_from(bytes);
    try {
        catalogue_archive(*f);
    } catch (const CheckFailure& c) {
        return {c.expression, c.message};
    }
    return {};
}

// The splitter's command line: usage screen, size limit, path pieces and
// finding the source archive.
#pragma once

#include <cstdint>
#include <string>

#include "splitter/run_state.h"

// Splits a path by the DOS rules ("/" and "\" both separate).
PathParts split_path(const std::string& path);

// The 21-line usage screen, exactly as it is written.
std::string usage_screen();
// Writes the usage screen and ends the run with status 0.
[[noreturn]] void usage(RunState& st);

// Resolves Max_Size from the last argument: a negative number ends the run
// with "Error: Invalid file size" (status 1); the diskette keywords give
// their sizes; anything else is read as an unsigned decimal number that
// saturates at 4,294,967,295.
uint32_t resolve_size(RunState& st, const std::string& arg);

// Finds the archive (trying the default extensions), writes the opening
// line, opens it as fp, upper-cases and splits the name, writes the
// searching line and sets ArchiveKind.
void open_archive(RunState& st);

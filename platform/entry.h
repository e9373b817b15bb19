// Where a program starts: the system's entry point (platform/*/entry.cpp)
// hands the command line over as UTF-8 strings, whatever form the system
// gives it in.
#pragma once

// Each program's own, defined in its main.cpp; its result is the exit
// status.
int program_main(int argc, char** argv);

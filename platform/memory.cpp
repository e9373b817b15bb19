#include "platform/memory.h"

#include <cstdlib>
#include <new>

namespace platform {

namespace {

// Enough for the exception objects of one failure and what reporting it
// takes, many times over; and no less than the spare memory the C++
// runtime takes for exceptions at its own start (about 72 KiB with
// libstdc++), so that where the runtime could not have that, this fails
// too and the failure is reported at once.
constexpr size_t RESERVE_SIZE = 96 * 1024;

void* reserve = nullptr;

void on_failed_new() {
    release_failure_memory();
    throw std::bad_alloc();
}

}  // namespace

bool reserve_failure_memory() {
    if (reserve == nullptr) reserve = std::malloc(RESERVE_SIZE);
    if (reserve == nullptr) return false;
    std::set_new_handler(on_failed_new);
    return true;
}

void release_failure_memory() {
    std::free(reserve);
    reserve = nullptr;
}

}  // namespace platform

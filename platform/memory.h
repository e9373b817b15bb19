// Memory for reporting that memory ran out.
//
// Failures travel up to main as exceptions, and throwing one takes a
// little memory of its own.  When the address space is nearly full from
// the start (a tight `ulimit -v`), the C++ runtime has no spare memory for
// that either, and a failure could not be reported at all.  So the
// programs set a little memory aside at the start and give it back the
// moment an allocation fails or a failure is on its way up.
#pragma once

namespace platform {

// Sets the memory aside and makes every failed `new` give it back before
// it throws std::bad_alloc.  False when not even that much memory is
// there: nothing can be thrown then, and the caller reports at once.
bool reserve_failure_memory();

// Gives the memory back (again: nothing), so that the failure being
// reported can be thrown and its report made.
void release_failure_memory();

}  // namespace platform

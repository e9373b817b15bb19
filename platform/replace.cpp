// The steps of a file replacement that are the same on every system.
#include "platform/replace.h"

#include "platform/replace_io.h"

namespace platform {

bool replace_commit(Replacement& r, const std::string& name, const FileInfo* expected) {
    if (r.folder == nullptr) return false;
    if (expected != nullptr) {
        // The name must still hold that file, untouched since (else the
        // new file, made from what was read, would undo what another
        // program wrote meanwhile), and the user must be one who may
        // write it: a read-only file is refused, not replaced behind its
        // back.
        FileInfo now = folder_entry(*r.folder, name);
        if (!same_file(*expected, now) || !same_state(*expected, now) ||
            !folder_may_write(*r.folder, name)) {
            return false;
        }
    }
    if (!r.temporary) return true;
    if (!replace_place(r, name)) return false;
    r.temporary = false;
    return true;
}

}  // namespace platform

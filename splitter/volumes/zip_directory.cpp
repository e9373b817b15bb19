#include "splitter/volumes/writer.h"

// ZIP volumes get their central directory and end record here; ZIP
// archives are not catalogued yet, so no ZIP volume is ever written.
void zip_volume_directory(RunState& st, int v) {
    (void)st;
    (void)v;
}

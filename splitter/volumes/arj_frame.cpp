#include "splitter/check.h"
#include "splitter/volumes/writer.h"

// The end-of-archive header that closes every ARJ volume: header id and a
// basic header size of 0.
void arj_end_volume(RunState& st) {
    static const unsigned char END_HEADER[4] = {0x60, 0xEA, 0x00, 0x00};
    for (unsigned char b : END_HEADER) platform::out_putc(st.sfp, b);
    st.outpos += sizeof END_HEADER;
    CHECK(!st.sfp.error, "!ferror(sfp)", "Write error\n");
}

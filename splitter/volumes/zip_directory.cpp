#include "splitter/check.h"
#include "splitter/volumes/writer.h"

// After the local parts of a volume's members, the volume's own central
// directory (each member's source entry with its new local-header offset)
// and end record (the source's, with the volume's counts, directory size
// and offset, and the archive comment).

namespace {

constexpr size_t ENTRY_HEAD = 42;      // central entry bytes before the offset
constexpr size_t ENTRY_FIXED = 46;     // ... and with it
constexpr size_t END_HEAD = 8;         // signature and the two disk numbers
constexpr size_t END_FIXED = 22;
constexpr int64_t END_TO_COMMENT = 14; // from the disk numbers to the comment

void put_le(RunState& st, uint32_t value, size_t width, const char* expression) {
    unsigned char bytes[4];
    for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    CHECK(platform::out_write(st.sfp, bytes, width) == width, expression, "Write error\n");
    CHECK(!st.sfp.error, "!ferror(sfp)", "Write error\n");
}

// Copies len bytes from the source's current offset to the volume in
// pieces of at most BUF_SIZ; the checks carry the texts of the one-piece
// copy they stand for.  Nothing to copy is a successful copy.
void copy_pieces(RunState& st, uint32_t len, const char* read_expression,
                 const char* write_expression) {
    while (len > 0) {
        size_t piece = len < BUF_SIZ ? len : BUF_SIZ;
        CHECK(platform::in_read(st.fp, st.buffer, piece) == piece, read_expression,
              "Read error\n");
        CHECK(platform::out_write(st.sfp, st.buffer, piece) == piece, write_expression,
              "Write error\n");
        CHECK(!st.sfp.error, "!ferror(sfp)", "Write error\n");
        len -= static_cast<uint32_t>(piece);
    }
}

}  // namespace

void zip_volume_directory(RunState& st, int v) {
    int count2 = 0;
    uint32_t startdir = st.outpos;
    for (int k = 0; k < st.count; ++k) {
        const SubFileEntry& e = *st.file[static_cast<size_t>(k)];
        if (e.volume != v) continue;
        platform::in_seek_set(st.fp, e.dirpos);
        CHECK(!st.fp.error, "!ferror(fp)", "Read error\n");
        CHECK(platform::in_read(st.fp, st.buffer, ENTRY_HEAD) == ENTRY_HEAD,
              "fread(buffer,1,42,fp)==42", "Read error\n");
        CHECK(platform::out_write(st.sfp, st.buffer, ENTRY_HEAD) == ENTRY_HEAD,
              "fwrite(buffer,1,42,sfp)==42", "Write error\n");
        CHECK(!st.sfp.error, "!ferror(sfp)", "Write error\n");
        put_le(st, e.position, 4, "fwrite(&(file[k]->position),sizeof(long),1,sfp)==1");
        platform::in_seek_cur(st.fp, 4);
        copy_pieces(st, e.size2 - static_cast<uint32_t>(ENTRY_FIXED),
                    "fread(buffer,file[k]->size2-46,1,fp)==1",
                    "fwrite(buffer,file[k]->size2-46,1,sfp)==1");
        st.outpos += e.size2;
        ++count2;
    }
    uint32_t dirsize = st.outpos - startdir;

    platform::in_seek_set(st.fp, st.endpos);
    CHECK(!st.fp.error, "!ferror(fp)", "Read error\n");
    CHECK(platform::in_read(st.fp, st.buffer, END_HEAD) == END_HEAD, "fread(buffer,1,8,fp)==8",
          "Read error\n");
    CHECK(platform::out_write(st.sfp, st.buffer, END_HEAD) == END_HEAD,
          "fwrite(buffer,1,8,sfp)==8", "Write error\n");
    CHECK(!st.sfp.error, "!ferror(sfp)", "Write error\n");
    put_le(st, static_cast<uint32_t>(count2), 2, "fwrite(&count2,sizeof(int),1,sfp)==1");
    put_le(st, static_cast<uint32_t>(count2), 2, "fwrite(&count2,sizeof(int),1,sfp)==1");
    put_le(st, dirsize, 4, "fwrite(&dirsize,sizeof(long),1,sfp)==1");
    put_le(st, startdir, 4, "fwrite(&startdir,sizeof(long),1,sfp)==1");
    put_le(st, st.fsize2, 2, "fwrite(&fsize2,sizeof(int),1,sfp)==1");
    platform::in_seek_cur(st.fp, END_TO_COMMENT);
    copy_pieces(st, st.fsize2, "fread(buffer,1,fsize2,fp)==fsize2",
                "fwrite(buffer,1,fsize2,sfp)==fsize2");
    st.outpos += static_cast<uint32_t>(END_FIXED) + st.fsize2;
}

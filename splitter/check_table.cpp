#include "splitter/check_table.h"

#include <cstring>

#include "arjformat/arj_format.h"
#include "lhaformat/lzh_format.h"
#include "splitter/check.h"
#include "vekformat/vek_format.h"
#include "zipformat/zip_format.h"

namespace {

using F = formats::Fault;

const char* const LZH_PROBLEMS = "LZH file has problems\n";
const char* const VEK_PROBLEMS = "VEK file has problems\n";
const char* const ARJ_MAIN = "ARJ main header file is corrupt\n";
const char* const ARJ_LOCAL = "ARJ local hdr file is corrupt\n";
const char* const ZIP_DAMAGED = "ZIP file is damaged\n";
const char* const READ = "Read error\n";
const char* const WRITE = "Write error\n";

// kind, fault, place: expression, message.
const FaultCheck FAULT_CHECKS[] = {
    // The LZH catalogue.
    {".LZH", F::READ_ERROR, ANY_PLACE, "!ferror(fp)", READ},
    {".LZH", F::BAD_METHOD, lzh::METHOD, "!strncmp(temp,\"-lh\",3)", LZH_PROBLEMS},
    {".LZH", F::TRUNCATED, lzh::HEADER_BYTES, "fread(header,1,n,fp)==n", LZH_PROBLEMS},
    {".LZH", F::OUT_OF_RANGE, lzh::NAME_FITS_L0, "22+n<=hsize", LZH_PROBLEMS},
    {".LZH", F::OUT_OF_RANGE, lzh::NAME_FITS_L1, "25+n<=hsize", LZH_PROBLEMS},
    {".LZH", F::OUT_OF_RANGE, lzh::SIZE_MIN_L2, "hsize>=26", LZH_PROBLEMS},
    {".LZH", F::OUT_OF_RANGE, lzh::EXTENDED_L2, "extsize>=3&&pos+extsize<=hsize", LZH_PROBLEMS},
    {".LZH", F::OUT_OF_RANGE, lzh::WORD_SIZE_L3, "wordsize==4", LZH_PROBLEMS},
    {".LZH", F::OUT_OF_RANGE, lzh::SIZE_MIN_L3, "hsize>=32", LZH_PROBLEMS},
    {".LZH", F::OUT_OF_RANGE, lzh::SIZE_MAX_L3, "hsize<=0x100000", LZH_PROBLEMS},
    {".LZH", F::OUT_OF_RANGE, lzh::EXTENDED_L3, "extsize>=5&&pos+extsize<=hsize", LZH_PROBLEMS},
    {".LZH", F::UNSUPPORTED, lzh::LEVEL, "level<=3", LZH_PROBLEMS},
    // The VEK catalogue.
    {".VEK", F::READ_ERROR, ANY_PLACE, "!ferror(fp)", READ},
    {".VEK", F::BAD_METHOD, vek::METHOD, "!strncmp(temp,\"-lh\",3)", VEK_PROBLEMS},
    {".VEK", F::TRUNCATED, vek::HEADER_BYTES, "fread(header,1,n,fp)==n", VEK_PROBLEMS},
    {".VEK", F::OUT_OF_RANGE, vek::NAME_FITS, "25+n<=hsize", VEK_PROBLEMS},
    // The ARJ catalogue: the main header, then the local headers.
    {".ARJ", F::BAD_ID, arj::MAIN_ID, "hsize==0xEA60", ARJ_MAIN},
    {".ARJ", F::TRUNCATED, arj::MAIN_SIZE, "fread(&hsize,2,1,fp)==1", ARJ_MAIN},
    {".ARJ", F::TRUNCATED, arj::MAIN_EXTENDED, "fread(&extsize,2,1,fp)==1", ARJ_MAIN},
    {".ARJ", F::BAD_ID, arj::LOCAL_ID, "hsize==0xEA60", ARJ_LOCAL},
    {".ARJ", F::READ_ERROR, ANY_PLACE, "!ferror(fp)", "read error\n"},
    {".ARJ", F::TRUNCATED, arj::LOCAL_SIZE, "fread(&bsize,2,1,fp)==1", ARJ_LOCAL},
    {".ARJ", F::TRUNCATED, arj::LOCAL_BASIC, "fread(header,1,bsize+4,fp)==bsize+4", ARJ_LOCAL},
    {".ARJ", F::OUT_OF_RANGE, arj::LOCAL_FIRST_SIZE, "hsize>=26", ARJ_LOCAL},
    {".ARJ", F::OUT_OF_RANGE, arj::LOCAL_NAME, "memchr(name,0,header+bsize-name)!=NULL",
     ARJ_LOCAL},
    {".ARJ", F::OUT_OF_RANGE, arj::LOCAL_COMMENT, "memchr(comment,0,header+bsize-comment)!=NULL",
     ARJ_LOCAL},
    {".ARJ", F::TRUNCATED, arj::LOCAL_EXTENDED, "fread(&extsize,2,1,fp)==1", ARJ_LOCAL},
    // The ZIP catalogue.
    {".ZIP", F::OUT_OF_RANGE, zip::MEMBER_COUNT, "count<MAX_SUB_FILES",
     "Sorry - Too many files in ZIP\n"},
    {".ZIP", F::MISMATCH, zip::ENTRY_COUNT, "count==count2", ZIP_DAMAGED},
    {".ZIP", F::BAD_ID, zip::SIGNATURE, "1==0", ZIP_DAMAGED},
    {".ZIP", F::TRUNCATED, zip::RECORD, "!feof(fp)", ZIP_DAMAGED},
    {".ZIP", F::READ_ERROR, zip::RECORD, "!feof(fp)", ZIP_DAMAGED},
    {".ZIP", F::UNSUPPORTED, zip::DATA_DESCRIPTOR, "(flags&8)==0", ZIP_DAMAGED},
    {".ZIP", F::UNSUPPORTED, zip::ZIP64, "csize!=0xFFFFFFFF&&usize!=0xFFFFFFFF", ZIP_DAMAGED},
    {".ZIP", F::OUT_OF_RANGE, zip::MEMBER_EXTENT, "srcpos+size<=0x100000000", ZIP_DAMAGED},
    {".ZIP", F::OUT_OF_RANGE, zip::ENTRY_EXTENT, "srcpos+size2<=0x100000000", ZIP_DAMAGED},
    {".ZIP", F::OUT_OF_RANGE, zip::LOCAL_OFFSET, "tries<count", ZIP_DAMAGED},
    {".ZIP", F::MISMATCH, zip::PACKED_SIZE, "csize==lcsize", ZIP_DAMAGED},
    {".ZIP", F::MISMATCH, zip::SIZE, "usize==lusize", ZIP_DAMAGED},
    {".ZIP", F::MISMATCH, zip::CRC, "crc==lcrc", ZIP_DAMAGED},
    {".ZIP", F::MISMATCH, zip::METHOD, "method==lmethod", ZIP_DAMAGED},
    {".ZIP", F::MISMATCH, zip::NAME_LENGTH, "namelen==lnamelen", ZIP_DAMAGED},
    {".ZIP", F::MISMATCH, zip::NAME, "!memcmp(name,lname,namelen)", ZIP_DAMAGED},
    {".ZIP", F::OUT_OF_RANGE, zip::MEMBER_SIZE, "size+size2<=0xFFFFFFFF", ZIP_DAMAGED},
    {".ZIP", F::OUT_OF_RANGE, zip::END_EXTENT, "srcpos+22<=0x100000000", ZIP_DAMAGED},
    {".ZIP", F::MISMATCH, zip::MEMBER_ENTRY, "file[k]->size2!=0", ZIP_DAMAGED},
    {".ZIP", F::OUT_OF_RANGE, zip::COMMENT_EXTENT, "srcpos+22+fsize2<=0x100000000", ZIP_DAMAGED},
    // The ZIP volume directory: each read of the source cut short or
    // failed, each write short.
    {".ZIP", F::READ_ERROR, zip::SOURCE_SEEK, "!ferror(fp)", READ},
    {".ZIP", F::SHORT_WRITE, zip::OUTPUT, "!ferror(sfp)", WRITE},
    {".ZIP", F::TRUNCATED, zip::ENTRY_HEAD, "fread(buffer,1,42,fp)==42", READ},
    {".ZIP", F::READ_ERROR, zip::ENTRY_HEAD, "fread(buffer,1,42,fp)==42", READ},
    {".ZIP", F::SHORT_WRITE, zip::ENTRY_HEAD, "fwrite(buffer,1,42,sfp)==42", WRITE},
    {".ZIP", F::SHORT_WRITE, zip::ENTRY_OFFSET, "fwrite(&(file[k]->position),sizeof(long),1,sfp)==1",
     WRITE},
    {".ZIP", F::TRUNCATED, zip::ENTRY_REST, "fread(buffer,file[k]->size2-46,1,fp)==1", READ},
    {".ZIP", F::READ_ERROR, zip::ENTRY_REST, "fread(buffer,file[k]->size2-46,1,fp)==1", READ},
    {".ZIP", F::SHORT_WRITE, zip::ENTRY_REST, "fwrite(buffer,file[k]->size2-46,1,sfp)==1", WRITE},
    {".ZIP", F::TRUNCATED, zip::END_RECORD_HEAD, "fread(buffer,1,8,fp)==8", READ},
    {".ZIP", F::READ_ERROR, zip::END_RECORD_HEAD, "fread(buffer,1,8,fp)==8", READ},
    {".ZIP", F::SHORT_WRITE, zip::END_RECORD_HEAD, "fwrite(buffer,1,8,sfp)==8", WRITE},
    {".ZIP", F::SHORT_WRITE, zip::END_COUNT, "fwrite(&count2,sizeof(int),1,sfp)==1", WRITE},
    {".ZIP", F::SHORT_WRITE, zip::END_DIRECTORY_SIZE, "fwrite(&dirsize,sizeof(long),1,sfp)==1",
     WRITE},
    {".ZIP", F::SHORT_WRITE, zip::END_DIRECTORY_OFFSET,
     "fwrite(&startdir,sizeof(long),1,sfp)==1", WRITE},
    {".ZIP", F::SHORT_WRITE, zip::END_COMMENT_LENGTH, "fwrite(&fsize2,sizeof(int),1,sfp)==1",
     WRITE},
    {".ZIP", F::TRUNCATED, zip::END_COMMENT, "fread(buffer,1,fsize2,fp)==fsize2", READ},
    {".ZIP", F::READ_ERROR, zip::END_COMMENT, "fread(buffer,1,fsize2,fp)==fsize2", READ},
    {".ZIP", F::SHORT_WRITE, zip::END_COMMENT, "fwrite(buffer,1,fsize2,sfp)==fsize2", WRITE},
};

}  // namespace

void check_format(const char* kind, const formats::Fault& f) {
    if (!f) return;
    for (const FaultCheck& c : FAULT_CHECKS) {
        if (std::strcmp(c.kind, kind) == 0 && c.why == f.why &&
            (c.place == ANY_PLACE || c.place == f.place)) {
            CHECK(false, c.expression, c.message);
        }
    }
    // A fault the table lacks is still a failed check, never a success.
    CHECK(false, "fault", "Internal error\n");
}

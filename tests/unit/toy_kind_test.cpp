// A fifth kind of archive, defined in this file alone and added to the
// list of kinds by this test only, split end to end through the generic
// code as the program splits its own kinds.  It is made in the steps
// HACKING.md gives for adding a kind: its format module (below in
// namespace toy; for a real kind toyformat/toy_format.h and .cpp), its
// kind file (below TOY_KIND; for a real kind splitter/kinds/toy_kind.cpp)
// and its line in the list of kinds (below with_toy(); for a real kind
// ARCHIVE_KIND(TOY) in splitter/kinds/kind_list.h).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "check_rows.h"
#include "le_bytes.h"
#include "formats/fault.h"
#include "formats/member.h"
#include "platform/bytes.h"
#include "platform/stream.h"
#include "run_fixture.h"
#include "scratch_dir.h"
#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check_table.h"
#include "splitter/run.h"
#include "splitter/volumes/writer.h"

// ---- The format module -------------------------------------------------
//
// The toy layout: the magic "TOY1", then records back to back, each
//   0 name length n[2]   2 name[n]   2+n data size d[4]   6+n data[d]
// and the end record: a name length of 0 (its 2 bytes).  Numbers are
// unsigned little-endian.  (In this file's own namespace: only this test
// binary knows it.)
namespace {
namespace toy {

constexpr unsigned char MAGIC[] = {'T', 'O', 'Y', '1'};
constexpr uint32_t MAGIC_LEN = sizeof MAGIC;
constexpr uint32_t END_LEN = 2;           // a volume ends with the end record
constexpr size_t NAME_LEN_BYTES = 2;
constexpr size_t SIZE_BYTES = 4;

// Where the reader finds a fault.
enum Place {
    MAGIC_BYTES,  // the magic is not "TOY1" (or the file fails there)
    RECORD,       // the file ends (or fails) inside a record's name length, name or size
};

// Every fault read_magic and read_member return.
constexpr formats::Fault FAULTS[] = {
    {formats::Fault::BAD_ID, MAGIC_BYTES},
    {formats::Fault::READ_ERROR, MAGIC_BYTES},
    {formats::Fault::TRUNCATED, RECORD},
    {formats::Fault::READ_ERROR, RECORD},
};

// The magic at the stream's position; a file too short for it has none.
formats::Fault read_magic(platform::InStream& s) {
    unsigned char b[MAGIC_LEN] = {};
    if (platform::in_read(s, b, MAGIC_LEN) != MAGIC_LEN && s.error) {
        return formats::cut(s, MAGIC_BYTES);
    }
    if (std::memcmp(b, MAGIC, MAGIC_LEN) != 0) {
        return formats::fault(formats::Fault::BAD_ID, MAGIC_BYTES);
    }
    return {};
}

// The member-by-member reader over a stream just after the magic.
struct Reader {
    platform::InStream* s = nullptr;
};

// The next member, passed over up to the next record; the end at the end
// record (its 2 bytes the end's extent).  The data is not read: a member
// cut inside it is the catalogue's to find.
formats::Fault read_member(Reader& r, formats::Member& m) {
    m = formats::Member{};
    unsigned char b[SIZE_BYTES];
    if (platform::in_read(*r.s, b, NAME_LEN_BYTES) != NAME_LEN_BYTES) {
        return formats::cut(*r.s, RECORD);
    }
    size_t n = platform::get16(b);
    if (n == 0) {
        m.end = true;
        m.extent = END_LEN;
        return {};
    }
    m.name.assign(n, '\0');
    if (platform::in_read(*r.s, m.name.data(), n) != n) return formats::cut(*r.s, RECORD);
    if (platform::in_read(*r.s, b, SIZE_BYTES) != SIZE_BYTES) return formats::cut(*r.s, RECORD);
    uint32_t d = platform::get32(b);
    m.extent = NAME_LEN_BYTES + n + SIZE_BYTES + uint64_t(d);
    platform::in_seek_cur(*r.s, d);
    return {};
}

// Opens a volume: the magic.
bool write_magic(platform::OutStream& out) {
    return platform::out_write(out, MAGIC, MAGIC_LEN) == MAGIC_LEN && !out.error;
}

// The end record that closes a volume.
constexpr unsigned char END[END_LEN] = {0, 0};

// Closes a volume: the end record.
bool write_end(platform::OutStream& out) {
    return platform::out_write(out, END, END_LEN) == END_LEN && !out.error;
}

}  // namespace toy

// ---- The kind file ------------------------------------------------------

using F = formats::Fault;
using R = RunCheck;

const char* const CUT = "TOY file is cut short\n";

// In the order of the catalogue: the magic, then for each member the
// table's room and record, the reader's faults, the name, the extent.
const CheckRow ROWS[] = {
    fault_row(F::BAD_ID, toy::MAGIC_BYTES, "!memcmp(magic,\"TOY1\",4)", "Not a TOY file\n"),
    own_row(R::TABLE_ROOM, "count<MAX_SUB_FILES", "Sorry - Too many files in TOY\n"),
    own_row(R::TABLE_RECORD, "file[count]!=NULL", "Out of memory\n"),
    fault_row(F::READ_ERROR, ANY_PLACE, "!ferror(fp)", "Read error\n"),
    fault_row(F::TRUNCATED, toy::RECORD, "fread(record,1,n,fp)==n", CUT),
    own_row(R::TABLE_NAME, "file[count]->name!=NULL", "Out of memory!\n"),
    own_row(R::MEMBER_4GIB, "srcpos+size<=0x100000000", CUT),
    own_row(R::MEMBER_IN_FILE, "srcpos+size<=filesize", "TOY member runs past the end\n"),
};

const RunCheck CHECKS[] = {R::TABLE_ROOM, R::TABLE_RECORD, R::TABLE_NAME, R::MEMBER_4GIB,
                           R::MEMBER_IN_FILE};

// The magic, then members back to back, each within the file.
void catalogue_toy(RunState& st) {
    check_format(st.kind, toy::read_magic(st.fp));
    st.srcpos = toy::MAGIC_LEN;
    toy::Reader r;
    r.s = &st.fp;
    catalogue_members(st, r, source_length(st));
}

uint64_t toy_overhead(const RunState&) { return toy::MAGIC_LEN + toy::END_LEN; }

void begin_toy_volume(RunState& st, VolumeCopy& c) {
    check_run(toy::write_magic(*c.out), R::VOLUME_WRITE);
    st.outpos += toy::MAGIC_LEN;
}

void end_toy_volume(RunState& st, int, platform::OutStream& out) {
    check_run(toy::write_end(out), R::VOLUME_WRITE);
    st.outpos += toy::END_LEN;
}

// A volume the toy wrote: the magic, its members, the end record last.
bool toy_volume_check(const WrittenVolume& w) {
    return w.volume.size() >= toy::MAGIC_LEN &&
           std::memcmp(w.volume.data(), toy::MAGIC, toy::MAGIC_LEN) == 0 &&
           closes_with(w, toy::END);
}

const ArchiveKindSteps TOY_KIND{
    .extension = ".TOY",
    .catalogue = catalogue_toy,
    .volume_overhead = toy_overhead,
    .begin_volume = begin_toy_volume,
    .end_volume = end_toy_volume,
    .first_member = 0,
    .size_line_end = ".",
    .lead_bytes = toy::MAGIC_LEN,
    .rows = ROWS,
    .faults = toy::FAULTS,
    .checks = CHECKS,
    .volume_check = toy_volume_check,
};

// ---- Its line in the list of kinds --------------------------------------

// The program's kinds and the toy, last in the default-extension trials.
std::span<const ArchiveKindSteps* const> with_toy() {
    static const std::vector<const ArchiveKindSteps*> kinds = [] {
        std::vector<const ArchiveKindSteps*> k(ARCHIVE_KINDS.begin(), ARCHIVE_KINDS.end());
        k.push_back(&TOY_KIND);
        return k;
    }();
    return kinds;
}

// ---- The tests -----------------------------------------------------------

using Bytes = std::vector<unsigned char>;
using Members = std::map<std::string, Bytes>;

Bytes filled(size_t n, int seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 13);
    return b;
}

Bytes toy_archive(const Members& members) {
    Bytes a(toy::MAGIC, toy::MAGIC + toy::MAGIC_LEN);
    for (const auto& [name, data] : members) {
        lebytes::put16(a, static_cast<uint32_t>(name.size()));
        a.insert(a.end(), name.begin(), name.end());
        lebytes::put32(a, static_cast<uint32_t>(data.size()));
        a.insert(a.end(), data.begin(), data.end());
    }
    a.push_back(0);
    a.push_back(0);
    return a;
}

// A volume's members, as the toy's own reader gives them.
Members toy_members(const Bytes& volume) {
    Members got;
    platform::InStream s;
    platform::in_open_memory(s, volume.data(), volume.size());
    EXPECT_FALSE(toy::read_magic(s));
    toy::Reader r{&s};
    uint64_t pos = toy::MAGIC_LEN;
    for (;;) {
        formats::Member m;
        EXPECT_FALSE(toy::read_member(r, m));
        pos += m.extent;
        if (m.end) break;
        size_t data_len = m.extent - 2 - m.name.size() - 4;
        EXPECT_TRUE(got.emplace(m.name, Bytes(volume.begin() + static_cast<long>(pos - data_len),
                                              volume.begin() + static_cast<long>(pos)))
                        .second)
            << m.name << " twice";
    }
    EXPECT_EQ(pos, volume.size()) << "bytes after the end record";
    return got;
}

// kestran run as main runs it, with the toy among the kinds.
struct ToyRun {
    Captured out, err;
    int status = -1;
    explicit ToyRun(const std::vector<std::string>& args) {
        RunState st;
        st.kinds = with_toy();
        st.out = out.f;
        st.err = err.f;
        st.args = args;
        status = kestran_main(st);
    }
};

TEST(ToyKind, HasARowForEachFaultAndCheckItCanFail) { expect_rows_complete(TOY_KIND); }

TEST(ToyKind, SplitsEndToEndThroughTheGenericCode) {
    ScratchDir dir;
    Members members;
    for (int i = 0; i < 9; ++i) {
        std::string name = "M";
        name += std::to_string(i);
        name += ".TXT";
        members[name] = filled(150 + 111 * static_cast<size_t>(i), 7 + i);
    }
    write_file(dir.file("PARTS.TOY"), toy_archive(members));
    const uint32_t limit = 1500;
    // No extension: the toy's is the fifth tried.
    ToyRun run({"kestran", dir.file("PARTS"), std::to_string(limit)});
    ASSERT_EQ(run.status, 0) << run.out.text() << run.err.text();
    EXPECT_NE(run.out.text().find("Opening archive: " + dir.file("PARTS.TOY") + "\n"),
              std::string::npos)
        << run.out.text();

    Members joined;
    int volumes = 0;
    for (int v = 1;; ++v) {
        Bytes volume = read_file(dir.file("PARTS" + std::to_string(v) + ".TOY"));
        if (volume.empty()) break;
        ++volumes;
        EXPECT_LE(volume.size(), limit) << "volume " << v;
        for (auto& [name, data] : toy_members(volume)) {
            EXPECT_TRUE(joined.emplace(name, data).second) << name << " in two volumes";
        }
    }
    EXPECT_GE(volumes, 4);
    EXPECT_EQ(joined, members);
}

// The toy's volume check, on a volume as the toy writes it (an archive is
// the one volume of itself) and on ones that its catalogue takes but that
// the toy never writes.
TEST(ToyKind, ItsVolumeCheckTakesItsOwnFramingOnly) {
    const Bytes good = toy_archive({{"A.TXT", filled(60, 1)}, {"B.TXT", filled(70, 2)}});
    RunFixture src(".TOY");
    src->kinds = with_toy();
    recognise_kind(*src);
    ASSERT_EQ(catalogue_bytes(src, good).expression, "");
    std::vector<const SubFileEntry*> from;
    for (int i = 0; i < src->count; ++i) from.push_back(src->file[static_cast<size_t>(i)]);
    Bytes trailing = good;
    trailing.push_back(0);
    const struct {
        const char* what;
        Bytes volume;
        bool sound;
    } cases[] = {
        {"as written", good, true},
        {"a byte after the end record", trailing, false},
    };
    for (const auto& c : cases) {
        RunFixture vol(".TOY");
        vol->kinds = with_toy();
        recognise_kind(*vol);
        ASSERT_EQ(catalogue_bytes(vol, c.volume).expression, "") << c.what;
        ASSERT_EQ(vol->count, src->count) << c.what;
        EXPECT_EQ(TOY_KIND.volume_check(WrittenVolume{*src, good, *vol, c.volume, from}), c.sound)
            << c.what;
    }
}

TEST(ToyKind, ADamagedArchiveIsRefusedWithItsOwnRowBeforeAnyVolume) {
    const Bytes good = toy_archive({{"A.TXT", filled(600, 1)}, {"B.TXT", filled(700, 2)}});
    Bytes bad_magic = good;
    bad_magic[3] = '2';
    struct Case {
        const char* what;
        Bytes archive;
        const char* expression;
        const char* message;
    };
    const Case cases[] = {
        {"cut inside the last member's data", Bytes(good.begin(), good.end() - 10),
         "srcpos+size<=filesize", "TOY member runs past the end\n"},
        {"cut inside a name", Bytes(good.begin(), good.begin() + 9), "fread(record,1,n,fp)==n",
         CUT},
        {"cut before the end record", Bytes(good.begin(), good.end() - 2),
         "fread(record,1,n,fp)==n", CUT},
        {"another magic", bad_magic, "!memcmp(magic,\"TOY1\",4)", "Not a TOY file\n"},
        {"shorter than the magic", Bytes(good.begin(), good.begin() + 3),
         "!memcmp(magic,\"TOY1\",4)", "Not a TOY file\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir.file("CUT.TOY"), c.archive);
        ToyRun run({"kestran", dir.file("CUT.TOY"), "1000"});
        EXPECT_EQ(run.status, 255) << c.what;
        const std::string report = std::string("\nError ->  ") + c.expression + "\n" + c.message;
        EXPECT_EQ(run.err.text().rfind(report, 0), 0u) << c.what << ": " << run.err.text();
        EXPECT_EQ(dir.names(), std::set<std::string>{"CUT.TOY"}) << c.what;
    }
}

TEST(ToyKind, ANameOfNoKindIsReportedAsTheLastTrial) {
    ScratchDir dir;
    ToyRun run({"kestran", dir.file("NONE"), "1000"});
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.out.text().find("Opening archive: " + dir.file("NONE.TOY") + "\n"),
              std::string::npos)
        << run.out.text();
    EXPECT_EQ(run.err.text().rfind("\nError ->  fp!=NULL\nCould not open source file\n", 0), 0u);
}

}  // namespace

// Every archive the tests know, split in-process once as the stream reads
// it normally and again with every read of the source cut to 1, 3 and 61
// bytes: the member table, the failed check or the volumes must not
// depend on how the reads are split.  The comment tool's walk likewise.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arj_builder.h"
#include "commenter/murvel.h"
#include "lzh_builder.h"
#include "platform/stream_io.h"
#include "run_fixture.h"
#include "scratch_dir.h"
#include "splitter/volumes/planner.h"
#include "splitter/volumes/writer.h"
#include "vek_fixtures.h"
#include "zip_builder.h"

namespace {

// The largest read of the source the replays allow (0: the buffer's size).
const size_t READ_SIZES[] = {1, 3, 61};

struct Archive {
    std::string what;
    std::string kind;  // ".LZH", ".ARJ", ".VEK" or ".ZIP"
    Bytes bytes;
};

// What one split left: the table, the plan, the failed check or the
// ending, what was written to the screen, and the volumes.
struct Outcome {
    std::string report;
    std::vector<Bytes> volumes;
};

// Runs one archive through the whole split: catalogue, plan, then each volume into memory. All
// that can be observed goes into one text, so two runs can be compared as strings. A `read_size`
// of 0 leaves the reads uncut.
Outcome split(const Archive& a, uint32_t limit, size_t read_size) {
    Outcome o;
    std::ostringstream r;
    RunFixture f(a.kind.c_str());
    f->Max_Size = limit;
    // Set before the source is opened, since opening already fixes how the first bytes are read.
    // The limit stays with the stream when the writer's pass opens it again.
    f->fp.refill_limit = read_size;
    f.read_from(a.bytes);
    try {
        catalogue_archive(*f);
        plan_volumes(*f);
        // The writer reads the source afresh, as the program opens it again.
        platform::in_open_memory(f->fp, f.source.data(), f.source.size());
        // Volumes are numbered from 1, and `lastsub` is the number of the last one planned.
        for (int v = 1; v <= f->lastsub; ++v) {
            Bytes vol;
            platform::OutStream out;
            platform::out_open_memory(out, vol);
            write_volume(*f, v, out);
            r << "volume " << v << " outpos " << f->outpos << " closed "
              << platform::out_close(out) << "\n";
            // Taken after out_close, which writes out what the stream still buffers; before that
            // `vol` could be short.
            o.volumes.push_back(vol);
        }
    } catch (const CheckFailure& c) {
        // A failed check or an early end is a result to compare like any other, not a failure of
        // the test. Volumes finished before it stay in the outcome; the one being written is
        // dropped.
        r << "check " << c.expression << " | " << c.message << "\n";
    } catch (const RunEnd& e) {
        r << "end " << e.status << "\n";
    }
    // Written after a failure too, so the state a damaged archive leaves behind must also be the
    // same for every read size.
    r << "count " << f->count << " srcpos " << f->srcpos << " fsize2 " << f->fsize2
      << " endpos " << f->endpos << " lastsub " << f->lastsub << "\n";
    for (int i = 0; i < f->count; ++i) {
        const SubFileEntry* e = f->file[static_cast<size_t>(i)];
        // A slot can be counted but still empty, for example when the catalogue stopped halfway.
        if (e == nullptr) continue;
        // Sending a null character pointer to a stream is undefined, so a missing name is written
        // as "(none)".
        r << e->position << " " << int(e->volume) << " " << e->size << " "
          << (e->name ? e->name : "(none)") << " " << e->size2 << " " << e->dirpos << "\n";
    }
    for (int v = 1; v <= f->lastsub; ++v) r << "subsize " << f->subsize[static_cast<size_t>(v)] << "\n";
    r << "out: " << f.out.text() << "err: " << f.err.text();
    o.report = r.str();
    return o;
}

// The limits each archive is split at: one that gives several volumes
// (or refuses a member too large), and one that takes everything.
std::vector<uint32_t> limits_for(const Bytes& b) {
    // For 3000 bytes the first limit is 1040, about a third of the archive. The 40 keeps it above
    // zero for an empty one.
    return {static_cast<uint32_t>(b.size() / 3 + 40), 0x7FFFFFFFu};
}

void expect_same_splits(const Archive& a) {
    for (uint32_t limit : limits_for(a.bytes)) {
        // The uncut run is the reference. No expected values are written down: the test asks for
        // agreement between runs, not for a particular split.
        Outcome normal = split(a, limit, 0);
        for (size_t n : READ_SIZES) {
            Outcome cut = split(a, limit, n);
            EXPECT_EQ(cut.report, normal.report)
                << a.what << " as " << a.kind << " at " << limit << ", reads of " << n;
            // Compared inside EXPECT_TRUE, so a difference names the archive and the read size
            // without printing the volumes' bytes.
            EXPECT_TRUE(cut.volumes == normal.volumes)
                << a.what << " as " << a.kind << " at " << limit << ", reads of " << n;
        }
    }
}

// The archive, and (for the small ones every, else some of) its first
// bytes alone: the damage each reader meets at every place.
std::vector<Archive> with_cuts(const Archive& a) {
    std::vector<Archive> out{a};
    // The step is greater than size / 400, so a large archive gives at most 400 cuts: 40,000 bytes
    // give a step of 101 and 397 cuts. Up to 1500 bytes, each length has its own.
    size_t step = a.bytes.size() <= 1500 ? 1 : a.bytes.size() / 400 + 1;
    // Starts with the empty file and stops short of the full length, which `out` already holds as
    // its first entry.
    for (size_t len = 0; len < a.bytes.size(); len += step) {
        out.push_back({a.what + " cut to " + std::to_string(len), a.kind,
                       Bytes(a.bytes.begin(), a.bytes.begin() + static_cast<long>(len))});
    }
    return out;
}

std::vector<Archive> lzh_archives() {
    // More than three input buffers of data, so the stream has to refill or seek within a single
    // member even when its reads are not cut.
    Bytes big = lzh1_member("BIG.BIN", filled(3 * platform::IN_BUF_SIZE + 5000, 9), "-lh5-");
    Bytes some;
    // Sizes run from 100 to 507 bytes in steps of 37, so the headers fall at uneven distances. No
    // end marker is added, and the archive simply stops after the last member.
    for (int i = 0; i < 12; ++i) {
        some = concat({some, lzh1_member("M" + std::to_string(i), filled(100 + 37 * i, 3))});
    }
    // The row with the packed size past the end states 5000 bytes in its header but holds 50.
    return {
        {"level 0, 1, 2, 3", ".LZH",
         concat({lzh0_member("ZERO.TXT", filled(300)), lzh1_member("ONE.TXT", filled(200, 2)),
                 lzh2_member("TWO.TXT", filled(400, 4)), lzh3_member("THREE.TXT", filled(250, 5)),
                 Bytes{0}})},
        {"OS-9 header length, level 3 padding", ".LZH",
         concat({lzh2_member("OS9", filled(90), 'K', 2), lzh3_member("PAD", filled(80), 9),
                 Bytes{0}})},
        {"twelve members, no end marker", ".LZH", some},
        {"a member larger than the buffer", ".LZH",
         concat({lzh1_member("A", filled(10)), big, lzh1_member("B", filled(5000)), Bytes{0}})},
        {"packed size past the end", ".LZH", lzh1_member("X", filled(50), "-lh0-", 5000)},
        {"end marker only", ".LZH", Bytes{0}},
    };
}

std::vector<Archive> arj_archives() {
    arjtest::MainHeader mh;
    mh.comment = "the archive's comment";
    mh.ext = {Bytes{1, 2, 3, 4, 5}};
    arjtest::Member with_ext = arjtest::stored("DIR/EXT.TXT", 500, 'e');
    // Longer than the five bytes in the main header's extension, so extended headers of different
    // lengths have to be passed over.
    with_ext.ext = {Bytes(70, 'q')};
    with_ext.comment = "member comment";
    arjtest::Member wide = arjtest::stored("WIDE", 40, 'w');
    wide.first_size = 34;
    std::vector<arjtest::Member> many;
    // Sizes from 200 to 830 bytes. The same eight members serve two rows, once with the end header
    // and once without.
    for (int i = 0; i < 8; ++i) many.push_back(arjtest::stored("F" + std::to_string(i), 200 + 90 * i));
    return {
        {"comments, extended headers, a longer first header", ".ARJ",
         arjtest::archive(mh, {with_ext, wide, arjtest::stored("A/B/C", 0)})},
        {"eight members", ".ARJ", arjtest::archive(arjtest::MainHeader{}, many)},
        {"a member larger than the buffer", ".ARJ",
         arjtest::archive(mh, {arjtest::stored("BIG", 3 * platform::IN_BUF_SIZE + 77),
                               arjtest::stored("SMALL", 10)})},
        {"no end header", ".ARJ", arjtest::archive(mh, many, false)},
    };
}

std::vector<Archive> zip_archives() {
    ziptest::Builder plain;
    for (int i = 0; i < 6; ++i) plain.add("P" + std::to_string(i), std::string(150 + 60 * i, 'p'));
    plain.comment = "zip comment";
    ziptest::Builder extras;
    ziptest::Member m;
    m.name = "dir/EXTRA.TXT";
    m.data = std::string(700, 'x');
    // The local and the central extra field differ in length, 12 bytes against 9. A reader that
    // took one length for the other would be 3 bytes off where the data starts.
    m.local_extra = std::string(12, 'L');
    m.central_extra = std::string(9, 'C');
    m.comment = "entry comment";
    extras.add(m).add("SECOND", std::string(300, 's')).add("EMPTY", "");
    ziptest::Builder big;
    big.add("BIG", std::string(3 * platform::IN_BUF_SIZE + 999, 'b')).add("S", "small");
    // The list given to bytes() names each of the six members once, in the order the directory
    // lists them, so the directory does not follow the order of the data.
    return {
        {"six members and a comment", ".ZIP", plain.bytes()},
        {"directory out of order", ".ZIP", plain.bytes({3, 1, 0, 5, 2, 4})},
        {"extra fields and an entry comment", ".ZIP", extras.bytes()},
        {"a member larger than the buffer", ".ZIP", big.bytes()},
    };
}

std::vector<Archive> vek_archives() {
    using fixtures::cat;
    Bytes members = cat(fixtures::vek_member("ONE.TXT", 2 * platform::IN_BUF_SIZE + 100, "-lh5-", 0, 1),
                        fixtures::vek_member("TWO", 0, "-lh0-", 0, 2));
    // Sizes 0, 120 and so on up to 600: with TWO above, two members in a row have no data, and
    // their headers directly follow each other.
    for (int i = 0; i < 6; ++i) {
        members = cat(members, fixtures::vek_member("N" + std::to_string(i), 120 * i, "-lh1-", 0,
                                                    static_cast<unsigned>(3 + i)));
    }
    Bytes damaged = cat(fixtures::worked_example(), fixtures::text("a comment"));
    // One bit of a name byte is flipped and the header's sum left as it was, so the sum no longer
    // fits.
    damaged[vek::OFF_NAME + 2] ^= 0x20;
    // The long comment exceeds the comment buffer by 100 bytes, so loading it must stop at the
    // same place however the reads are cut.
    return {
        {"worked example", ".VEK", fixtures::worked_example()},
        {"worked example with a comment", ".VEK",
         cat(fixtures::worked_example(), fixtures::text("a comment"))},
        {"members and a long comment", ".VEK",
         cat(cat(members, {0}), fixtures::filled(vek::COMMENT_BUF + 100))},
        {"a header sum wrong", ".VEK", damaged},
        {"end marker only", ".VEK", {0}},
    };
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code given, a folder that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name[0] != '.') names.push_back(name);
    }
    // The order in which a folder is listed is unspecified; sorting makes the runs and their
    // messages repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// The fuzz targets' kept inputs, as the kind their target reads: each
// kind's catalogue target (fuzz_lzh_catalogue for .LZH), and murvel's walk.
std::vector<Archive> fuzz_inputs() {
    std::vector<std::pair<std::string, std::string>> targets;
    for (const ArchiveKindSteps* k : ARCHIVE_KINDS) {
        std::string name = "fuzz_";
        // Starts behind the dot and lowers each letter: ".LZH" gives "fuzz_lzh", and the line
        // below makes it "fuzz_lzh_catalogue".
        for (const char* c = k->extension + 1; *c != '\0'; ++c) name += platform::lower_ascii(*c);
        targets.push_back({name + "_catalogue", k->extension});
    }
    targets.push_back({"fuzz_murvel_walk", ".VEK"});
    std::vector<Archive> out;
    for (const auto& t : targets) {
        std::string dir = std::string(TEST_DATA_DIR) + "/fuzz/" + t.first;
        for (const std::string& name : files_in(dir)) {
            out.push_back({t.first + "/" + name, t.second, read_file(dir + "/" + name)});
        }
    }
    return out;
}

TEST(Replay, TheReadLimitCutsEveryRead) {
    Bytes source = filled(5 * platform::IN_BUF_SIZE + 11, 5);
    for (size_t n : READ_SIZES) {
        platform::InStream s;
        s.refill_limit = n;
        platform::in_open_memory(s, source.data(), source.size());
        EXPECT_EQ(platform::in_getc(s), source[0]);
        // One byte was asked for, yet the buffer holds n: the limit cuts the refill, not the
        // caller's request.
        EXPECT_EQ(s.buf_len, n);
        // A read that would pass the buffer by comes in pieces too.
        Bytes got(source.size() + 10);
        // Asks for nine bytes more than the source has. One byte is already taken, so size - 1
        // arrive, and the shortfall sets the end-of-file flag. Without the loop inside in_read the
        // first cut piece would be all it returned.
        EXPECT_EQ(platform::in_read(s, got.data() + 1, got.size() - 1), source.size() - 1);
        EXPECT_TRUE(s.eof);
        got[0] = source[0];
        got.resize(source.size());
        EXPECT_EQ(got, source) << n;
        unsigned char piece[100];
        // read_at makes a single read and returns what it got. Even the largest limit, 61, is
        // below the 100 bytes asked for, so the result is the limit itself.
        EXPECT_EQ(platform::read_at(s, piece, sizeof piece, 7), static_cast<long long>(n));
    }
}

TEST(Replay, BuiltArchivesSplitAlikeInReadsOfAnySize) {
    for (auto archives : {lzh_archives(), arj_archives(), zip_archives(), vek_archives()}) {
        for (const Archive& a : archives) {
            // Each cut is split at two limits with four read sizes, eight splits in all, which is
            // why with_cuts bounds the number of cuts for large archives.
            for (const Archive& c : with_cuts(a)) expect_same_splits(c);
        }
    }
}

TEST(Replay, FuzzInputsSplitAlikeInReadsOfAnySize) {
    std::vector<Archive> inputs = fuzz_inputs();
    // Missing folders give no inputs and no error, so without this line the loop would pass having
    // tested nothing.
    ASSERT_FALSE(inputs.empty());
    for (const Archive& a : inputs) expect_same_splits(a);
}

TEST(Replay, CorpusSplitsAlikeInReadsOfAnySize) {
    const std::string corpus = std::string(TEST_DATA_DIR) + "/../../../shared/corpus";
    std::ifstream manifest(corpus + "/MANIFEST.tsv");
    if (!manifest) GTEST_SKIP() << "no corpus at " << corpus;
    std::string line;
    std::getline(manifest, line);  // the column names
    int files = 0;
    while (std::getline(manifest, line)) {
        std::vector<std::string> cols;
        std::stringstream row(line);
        for (std::string col; std::getline(row, col, '\t');) cols.push_back(col);
        // Blank or short lines are passed over, since the fourth column is needed below.
        if (cols.size() < 4) continue;
        // The first column is the path within the corpus, the fourth the kind without its dot:
        // "LZH" becomes ".LZH".
        Archive a{cols[0], "." + cols[3], read_file(corpus + "/" + cols[0])};
        // An empty result would otherwise split alike at every read size and hide a listed file
        // that could not be read.
        ASSERT_FALSE(a.bytes.empty()) << cols[0];
        expect_same_splits(a);
        ++files;
    }
    // A manifest with nothing but its column names must not count as a pass.
    EXPECT_GT(files, 0);
}

// What the comment tool's walk found: the comment's presence, the headers
// on the way, the comment, and the rewrite of the members.
std::string walk(const Bytes& archive, size_t read_size) {
    static const unsigned char none = 0;
    std::ostringstream r;
    auto st = std::make_unique<MurvelState>();
    st->arc.refill_limit = read_size;
    platform::in_open_memory(st->arc, archive.empty() ? &none : archive.data(), archive.size());
    Bytes back;
    try {
        // The operands of << are evaluated from left to right since C++17, so the position and the
        // end marker are those has_comment left behind.
        r << "present " << has_comment(*st) << " at " << st->arc.pos << " end marker "
          << st->end_marker_at << "\n";
        // has_comment has returned to the start, so this goes over the headers a second time and
        // records the position after each.
        while (read_vek_header(*st)) {
            r << "header " << st->arc.pos << " packsize " << st->packsize << "\n";
            skip_member(*st);
        }
        size_t n = load_comment(*st, st->arc);
        r << "comment " << n << " " << std::string(st->data, st->data + n) << "\n";
        platform::out_open_memory(st->rewrite.out, back);
        // Called here after the comment has been read, whereas a rewrite calls it directly after
        // has_comment.
        copy_members(*st);
        r << "closed " << platform::out_close(st->rewrite.out) << "\n";
    } catch (const MurvelFailure& f) {
        // The steps after the failure are skipped, closing included, so `back` holds what had
        // reached it by then.
        r << "failed " << f.message << "\n";
    }
    // The stream's flags belong to the result: cut reads must not leave an end of file or an error
    // that the uncut run does not have.
    r << "eof " << st->arc.eof << " error " << st->arc.error << "\n";
    r << "rewrite " << std::string(back.begin(), back.end());
    return r.str();
}

TEST(Replay, TheCommentWalkIsAlikeInReadsOfAnySize) {
    std::vector<Archive> all;
    for (const Archive& a : vek_archives()) {
        for (const Archive& c : with_cuts(a)) all.push_back(c);
    }
    for (const Archive& a : fuzz_inputs()) {
        // Lets in the inputs of two targets, the .VEK catalogue's and the walk's own, since both
        // are read as this kind.
        if (a.kind == ".VEK") all.push_back(a);
    }
    for (const Archive& a : all) {
        std::string normal = walk(a.bytes, 0);
        for (size_t n : READ_SIZES) EXPECT_EQ(walk(a.bytes, n), normal) << a.what << ", reads of " << n;
    }
}

}  // namespace
